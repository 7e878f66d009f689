#include "framework/servant/tcpturn/turn_query.h"

#include "common/config_values.h"
#include "kelvo/config_manager.h"
#include "networking/net_turn/service_json.h"

namespace kelvo::core {
namespace {

constexpr const char* kQueryV1Path = "/v1/queryturn";
constexpr const char* kQueryV2Path = "/v2/queryturn";

MasterInfoInternal MasterBehind(const TurnInfo& signal, const TurnInfo& stream) {
  SocketUtils::IpAddress address(kChannelTurn, signal.ip, signal.port, signal.turn_id);
  address.set_tls_flag(signal.tls);

  MasterInfoInternal master;
  master.set_master_type(kKelvoMasterWan);
  master.AddIpAddress(address);
  master.set_master_code(signal.master_code);
  master.set_master_info(signal.master_info);
  master.set_uuid(signal.uuid);
  master.set_wanid(signal.turn_id);
  master.set_stream_turn_id(stream.turn_id);
  master.set_stream_turn_ip(stream.ip);
  master.set_stream_turn_port(static_cast<uint16_t>(stream.port));
  return master;
}

}  // namespace

TurnQuery::TurnQuery(ConfigManager& config, LoggerPtr logger, std::string name, std::string turn_id)
    : config_(config),
      logger_(std::move(logger)),
      name_(std::move(name)),
      turn_id_(std::move(turn_id)),
      appid_(TurnAppId(config.lan())),
      base_url_(GetRegionUrl(*config.Lock())) {
  KELVO_LOG(logger_, kLogInfo, "[{}] Start query turn , wanid = {}, url = {}", name_, turn_id_,
            base_url_ + kQueryV2Path);
}

std::optional<MasterInfoInternal> TurnQuery::Run(const std::stop_token& stop) {
  if (turn_id_.empty()) {
    KELVO_LOG(logger_, kLogWarning, "[{}] turnid is empty", name_);
    return std::nullopt;
  }
  std::vector<TurnInfo> relays = QueryTurnV2(stop);
  if (relays.empty()) relays = QueryBothV1(stop);
  if (relays.empty()) return std::nullopt;
  return MasterBehind(relays.front(), relays.back());
}

std::vector<TurnInfo> TurnQuery::QueryTurnV2(const std::stop_token& stop) {
  const std::string url = base_url_ + kQueryV2Path;
  const HttpResponse response = Post(url, turn_id_, stop);
  KELVO_LOG(logger_, kLogDetail,
            "[{}] ParseTurnInfoV2: url = {}, realurl = {}, status = {}, rtext = {}", name_, url,
            response.url, response.status, response.text);
  std::vector<TurnInfo> relays;
  ParseTurnInfoV2(response, turn_id_, relays);
  return relays;
}

// A master that has registered no stream relay takes its streams through the signalling one.
std::vector<TurnInfo> TurnQuery::QueryBothV1(const std::stop_token& stop) {
  TurnInfo signal;
  if (QueryTurnV1(signal, turn_id_, stop) != kQueryOk) return {};
  TurnInfo stream;
  switch (QueryTurnV1(stream, turn_id_ + kStreamTurnIdSuffix, stop)) {
    case kQueryOk:
      return {signal, stream};
    case kQueryUnknownId:
      return {signal, signal};
    default:
      return {};
  }
}

int TurnQuery::QueryTurnV1(TurnInfo& out, const std::string& turn_id, const std::stop_token& stop) {
  const std::string url = base_url_ + kQueryV1Path;
  const HttpResponse response = Post(url, turn_id, stop);
  KELVO_LOG(logger_, kLogDetail,
            "[{}] ParseTurnInfoV1: url = {}, realurl = {}, turnid = {}, status = {}, rtext = {}",
            name_, url, response.url, turn_id, response.status, response.text);
  return ParseTurnInfoV1(response, turn_id, config_.wan().prefer_tls(), out);
}

// Each request gets half of the time to connect, so that the fallback fits in as well.
HttpResponse TurnQuery::Post(const std::string& url, const std::string& turn_id,
                             const std::stop_token& stop) {
  return http_.Perform({.url = url,
                        .body = ServiceRequestBody({{"appid", appid_}, {"turnid", turn_id}}),
                        .timeout = std::chrono::milliseconds(ConnectTimeout(config_.remote())) / 2},
                       stop);
}

}  // namespace kelvo::core
