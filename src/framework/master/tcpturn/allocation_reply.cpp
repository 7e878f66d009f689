#include "framework/master/tcpturn/allocation_reply.h"

#include <optional>

#include "common/ip_address.h"
#include "common/json_utils.h"

namespace kelvo::core {
namespace {

using JsonUtils::FindArray;
using JsonUtils::FindInt;
using JsonUtils::FindString;

constexpr const char* kStreamList = "addrs";
constexpr const char* kSignalList = "signal_addrs";

// One answer of the service's version `version`, which logs what is wrong with it.
class Reply {
 public:
  enum class Addresses { kTlsOnly, kTlsOrPlain };

  Reply(int version, const std::string& json, const LoggerPtr& logger)
      : version_(version), json_(json), logger_(logger) {}

  // The shape is judged before the "errcode", so a refusal without the lists counts as malformed.
  int Read() {
    if (!JsonUtils::Parse(json_, root_) || !root_.IsObject()) {
      return Reject("err=" + std::to_string(root_.GetParseError()), kReplyNotAnObject);
    }
    const std::optional<int> errcode = FindInt(root_, "errcode");
    if (!errcode) return Reject("no integer errcode", kReplyNoErrcode);
    if (!FindArray(root_, kStreamList)) return Reject("no addrs array", kReplyNoAddrs);
    if (version_ > 1 && !FindArray(root_, kSignalList)) {
      return Reject("no signal_addrs array", kReplyNoSignalAddrs);
    }
    if (*errcode != kReplyOk) {
      KELVO_LOG(logger_, kLogWarning, "v{} get errorcode, errcode={}", version_, *errcode);
    }
    return *errcode;
  }

  std::optional<TurnsrvInfo> FirstRelay(const char* list, Addresses addresses,
                                        const TurnsrvInfo& own) const {
    for (const rapidjson::Value& entry : FindArray(root_, list)->GetArray()) {
      if (entry.IsObject()) return RelayOf(entry, addresses, own);
    }
    return std::nullopt;
  }

  int Reject(const std::string& reason, ReplyResult result) const {
    KELVO_LOG(logger_, kLogWarning, "v{} parse json failed, {}, json={}", version_, reason, json_);
    return result;
  }

 private:
  TurnsrvInfo RelayOf(const rapidjson::Value& entry, Addresses addresses,
                      const TurnsrvInfo& own) const {
    std::optional<std::string> text = FindString(entry, "tls_addr");
    TurnsrvInfo relay{.srvtype = FindInt(entry, "srvtype").value_or(kTurnServiceType),
                      .turnid = FindString(root_, "turnid").value_or(own.turnid),
                      .uuid = own.uuid,
                      .tls = text.has_value()};
    if (!text && addresses == Addresses::kTlsOrPlain) text = FindString(entry, "addr");
    if (text) {
      const auto address = SocketUtils::IpAddress::ParseAddress(*text);
      relay.ip = address.ip();
      relay.port = std::to_string(address.port());
    }
    return relay;
  }

  const int version_;
  const std::string& json_;
  const LoggerPtr& logger_;
  rapidjson::Document root_;
};

}  // namespace

int ParseTurnsrvInfoV2(const std::string& json, const TurnsrvInfo& own,
                       std::vector<TurnsrvInfo>& out, const LoggerPtr& logger) {
  Reply reply(/*version=*/2, json, logger);
  if (const int result = reply.Read(); result != kReplyOk) return result;

  const auto signal = reply.FirstRelay(kSignalList, Reply::Addresses::kTlsOnly, own);
  if (!signal) return reply.Reject("parse addrs failed", kReplyNoFirstRelay);
  out.push_back(*signal);
  const auto stream = reply.FirstRelay(kStreamList, Reply::Addresses::kTlsOrPlain, own);
  if (!stream) return reply.Reject("parse stream addrs failed", kReplyNoStreamRelay);
  out.push_back(*stream);
  return kReplyOk;
}

int ParseTurnsrvInfo(const std::string& json, const TurnsrvInfo& own, TurnsrvInfo& out,
                     const LoggerPtr& logger) {
  Reply reply(/*version=*/1, json, logger);
  if (const int result = reply.Read(); result != kReplyOk) return result;

  const auto relay = reply.FirstRelay(kStreamList, Reply::Addresses::kTlsOrPlain, own);
  if (!relay) return reply.Reject("parse addrs failed", kReplyNoFirstRelay);
  out = *relay;
  return kReplyOk;
}

}  // namespace kelvo::core
