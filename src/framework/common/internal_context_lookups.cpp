// What the host and the modules read from the shared context's tables.
#include <algorithm>

#include "framework/common/c_string.h"
#include "framework/common/internal_context.h"

namespace kelvo::core {
namespace {

template <typename Record>
int CopyOut(const std::list<Record>& records, Record* array, uint32_t capacity) {
  const size_t count = array == nullptr ? 0 : std::min<size_t>(records.size(), capacity);
  std::copy_n(records.begin(), count, array);
  return static_cast<int>(count);
}

}  // namespace

int KelvoInternalContext::GetConnectionInfo(const char* uuid, KelvoConnectionInfo& out) const {
  // A copy, since `uuid` may point into `out`.
  const std::string key = CopyText(uuid);
  out = connection_info_manager_.Get(key);
  if (!out.ip.empty()) return kErrorNone;
  KELVO_LOG(logger_, kLogWarning, "GetConnectionInfo not exists, uuid = {}", key);
  return kErrorConnectionNotFound;
}

int KelvoInternalContext::GetConnectionExtraInfo(const char* uuid,
                                                 KelvoConnectionExtraInfo& out) const {
  const std::string key = CopyText(uuid);
  out = connection_info_manager_.GetExtra(key);
  if (!out.adaptor_uuid.empty()) return kErrorNone;
  KELVO_LOG(logger_, kLogWarning, "GetConnectionExtraInfo not exists, uuid = {}", key);
  return kErrorConnectionNotFound;
}

int KelvoInternalContext::GetSelfConnectionInfo(KelvoConnectionInfo& out) const {
  return GetConnectionInfo(connection_info_manager_.uuid_self().c_str(), out);
}

int KelvoInternalContext::GetMasterConnectionInfo(KelvoConnectionInfo& out) const {
  out = connection_info_manager_.Get(master_id());
  return kErrorNone;
}

std::list<KelvoConnectionInfo> KelvoInternalContext::GetAvailableConenctionInfos() const {
  return connection_info_manager_.GetAll();
}

std::list<KelvoMasterInfo> KelvoInternalContext::GetAvailableMasterInfos() const {
  std::list<KelvoMasterInfo> masters;
  for (const auto& [age, master] : master_info_manager_.GetAll()) masters.push_back(master);
  return masters;
}

int KelvoInternalContext::GetConnectionInfos(KelvoConnectionInfo* infos, uint32_t capacity) const {
  return CopyOut(GetAvailableConenctionInfos(), infos, capacity);
}

int KelvoInternalContext::GetAvailableMasterInfos(KelvoMasterInfo* infos, uint32_t capacity) const {
  return CopyOut(GetAvailableMasterInfos(), infos, capacity);
}

KelvoString<20480> KelvoInternalContext::GetAllMasterInfosEncoded() {
  auto list = master_info_manager_.GetAllMasterInfosEncoded();
  KELVO_LOG(logger_, kLogInfo,
            "===================== GetAllMasterInfosEncoded ======================");
  master_info_manager_.Dump();
  KELVO_LOG(logger_, kLogInfo,
            "===================== ======================== ======================\r\n INFOS={}",
            list.view());
  return list;
}

int KelvoInternalContext::PutEncodedMasterInfos(const char* text, int len) {
  const auto dump_table = [this] {
    master_info_manager_.Dump();
    KELVO_LOG(logger_, kLogInfo,
              "===================== ============================ ======================");
  };
  KELVO_LOG(
      logger_, kLogInfo,
      "===================== before PutEncodedMasterInfos ======================\r\n INFOS={}",
      CopyBytes(text, std::max(len, 0)));
  dump_table();
  const int result = master_info_manager_.PutEncodedMasterInfos(text, len);
  KELVO_LOG(logger_, kLogInfo,
            "===================== after PutEncodedMasterInfos ======================");
  dump_table();
  return result;
}

}  // namespace kelvo::core
