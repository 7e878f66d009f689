#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "framework/common/master_info_internal.h"
#include "framework/servant/tcpturn/turn_query_reply.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_turn/http_client.h"

namespace kelvo::core {

class ConfigManager;

// Asks the relay service for the master that has registered under one WAN id. It has no thread of
// its own and needs no running context; one thread uses it at a time. To ask once:
//
//   const auto master = TurnQuery(config, logger, TurnQuery::kOneShot, wan_id).Run(stop);
class TurnQuery {
 public:
  // The name in the log of a query that is made once.
  static constexpr const char* kOneShot = "TMPQUERY";

  // Reads the service's URL and the application id now.
  TurnQuery(ConfigManager& config, LoggerPtr logger, std::string name, std::string turn_id);

  // Blocks while it asks the service's second version and, failing that, its first. Gives a WAN
  // record with the master's uuid, code and info, one relay address and the stream relay. Gives
  // nothing when the service does not know, for an empty id, and as soon as `stop` is requested.
  std::optional<MasterInfoInternal> Run(const std::stop_token& stop);
  // Closes the connection that is kept for the next `Run`.
  void Disconnect() { http_.Disconnect(); }

  const std::string& turn_id() const { return turn_id_; }

 private:
  // These two give the signalling and the stream relay, or neither.
  std::vector<TurnInfo> QueryTurnV2(const std::stop_token& stop);
  std::vector<TurnInfo> QueryBothV1(const std::stop_token& stop);
  int QueryTurnV1(TurnInfo& out, const std::string& turn_id, const std::stop_token& stop);
  HttpResponse Post(const std::string& url, const std::string& turn_id,
                    const std::stop_token& stop);

  ConfigManager& config_;
  const LoggerPtr logger_;
  const std::string name_;
  const std::string turn_id_;
  const std::string appid_;
  const std::string base_url_;
  HttpClient http_;
};

}  // namespace kelvo::core
