#include "framework/servant/tcpturn/turn_query_reply.h"

#include "common/ip_address.h"
#include "common/json_utils.h"

namespace kelvo::core {
namespace {

using JsonUtils::FindArray;
using JsonUtils::FindInt;
using JsonUtils::FindString;

int ReadErrcode(const std::string& text, rapidjson::Document& reply) {
  if (!JsonUtils::Parse(text, reply) || !reply.IsObject()) return kQueryNotAnObject;
  return FindInt(reply, "errcode").value_or(kQueryNoErrcode);
}

TurnInfo RelayAt(const std::string& address, bool tls, const rapidjson::Value& reply,
                 const std::string& turn_id) {
  const auto parsed = SocketUtils::IpAddress::ParseAddress(address);
  return {.ip = parsed.ip(),
          .port = parsed.port(),
          .uuid = JsonUtils::GetStringMember(reply, "uuid"),
          .master_code = JsonUtils::GetStringMember(reply, "mastercode"),
          .master_info = JsonUtils::GetStringMember(reply, "masterinfo"),
          .turn_id = FindString(reply, "turnid").value_or(turn_id),
          .tls = tls};
}

std::optional<std::string> FirstTlsAddress(const rapidjson::Value& entries) {
  for (const rapidjson::Value& entry : entries.GetArray()) {
    if (auto address = FindString(entry, "tls_addr")) return address;
  }
  return std::nullopt;
}

}  // namespace

int ParseTurnInfoV2(const HttpResponse& response, const std::string& turn_id,
                    std::vector<TurnInfo>& out) {
  if (response.status != kHttpOk) return kQueryBadStatus;
  rapidjson::Document reply;
  if (const int errcode = ReadErrcode(response.text, reply); errcode != kQueryOk) return errcode;

  const rapidjson::Value* stream_entries = FindArray(reply, "addrs");
  if (stream_entries == nullptr) return kQueryNoAddrs;
  const rapidjson::Value* signal_entries = FindArray(reply, "signal_addrs");
  if (signal_entries == nullptr) return kQueryNoSignalAddrs;

  const auto signal = FirstTlsAddress(*signal_entries);
  const auto stream = FirstTlsAddress(*stream_entries);
  if (!signal || !stream) return kQueryNoUsableAddress;
  out = {RelayAt(*signal, /*tls=*/true, reply, turn_id),
         RelayAt(*stream, /*tls=*/true, reply, turn_id)};
  return kQueryOk;
}

// This version's "errcode" counts whatever the status is.
int ParseTurnInfoV1(const HttpResponse& response, const std::string& turn_id, bool prefer_tls,
                    TurnInfo& out) {
  rapidjson::Document reply;
  if (const int errcode = ReadErrcode(response.text, reply); errcode != kQueryOk) return errcode;
  if (response.status != kHttpOk) return kQueryBadStatus;

  if (const auto address = FindString(reply, "tls_addr"); address && prefer_tls) {
    out = RelayAt(*address, /*tls=*/true, reply, turn_id);
    return kQueryOk;
  }
  const rapidjson::Value* plain = FindArray(reply, "addrs");
  if (plain == nullptr || plain->Empty() || !plain->Begin()->IsString()) {
    return kQueryNoUsableAddress;
  }
  out = RelayAt(plain->Begin()->GetString(), /*tls=*/false, reply, turn_id);
  return kQueryOk;
}

}  // namespace kelvo::core
