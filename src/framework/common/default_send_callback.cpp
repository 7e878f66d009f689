#include "framework/common/default_send_callback.h"

#include <vector>

#include "modules/modules_manager.h"

namespace kelvo::core {
namespace {

std::vector<const char*> CStrings(const std::set<std::string>& texts) {
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  return pointers;
}

}  // namespace

void DefaultSendCallback::OnTaskSendProgress(int64_t sid,
                                             const std::map<std::string, int64_t>& progress,
                                             int64_t total) {
  modules_.OnTaskSendProgress(sid, progress, total);
  std::vector<const char*> uids;
  std::vector<int64_t> bytes;
  for (const auto& [uid, count] : progress) {
    uids.push_back(uid.c_str());
    bytes.push_back(count);
  }
  application_.OnSendProgress(sid, uids.data(), bytes.data(), uids.size(), total);
}

void DefaultSendCallback::OnTaskSendException(int64_t sid, const std::string& uid, int error,
                                              const std::string& message) {
  modules_.OnTaskSendException(sid, uid, error, message);
  application_.OnSendException(sid, uid.c_str(), error, message.c_str());
}

void DefaultSendCallback::OnTaskSendComplete(int64_t sid, const std::string& uid) {
  modules_.OnTaskSendComplete(sid, uid);
  application_.OnSendComplete(sid, uid.c_str());
}

void DefaultSendCallback::OnTaskSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                                                const std::set<std::string>& failed,
                                                int /*error*/) {
  modules_.OnTaskSendCompleteAll(sid, receivers, failed);
  application_.OnSendCompleteAll(sid, CStrings(receivers).data(), receivers.size(),
                                 CStrings(failed).data(), failed.size());
}

}  // namespace kelvo::core
