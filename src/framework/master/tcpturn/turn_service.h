#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "framework/master/tcpturn/turn_host.h"
#include "framework/master/tcpturn/turnsrv_info.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_turn/http_client.h"

namespace kelvo::core {

class Config;
class WanConfig;

// A master's requests to the relay service. Each blocks its caller until the answer has come,
// `kTimeout` has passed or `stop` is requested.
//
// An immutable value that keeps the service and the ids it was made with. The tokens are not kept,
// since a host renews them: they come with each request, in `wan`.
class TurnService {
 public:
  static constexpr std::chrono::seconds kTimeout{6};

  // Results of an allocation, besides an HTTP status and those of reading the answer.
  static constexpr int kNoAnswer = -1;
  static constexpr int kTransportFailed = -2;

  struct Allocation {
    int result = kNoAnswer;
    // With result 0: the signalling relay and the stream relay.
    std::vector<TurnsrvInfo> relays{};
    // With a 403: its text, and whether that blames the token, so that asking again is futile.
    std::optional<std::string> refusal{};
    bool token_refused = false;
  };

  TurnService(const Config& config, LoggerPtr logger);

  const std::string& turnid() const { return turnid_; }
  std::string allocation_url() const;

  Allocation RequestTurnSrvInfoV2(const MasterIdentity& master, const WanConfig& wan,
                                  const std::stop_token& stop) const;
  // Allocates one relay for `turnid` on the service's first version, which takes no token.
  int RequestTurnSrvInfoV1(TurnsrvInfo& out, const std::string& turnid,
                           const MasterIdentity& master, const std::stop_token& stop) const;
  // Gives the turn id back, on the first version too if the second fails and `wan` asks for that.
  // Returns whether the second confirmed it.
  bool Release(const std::string& uuid, const WanConfig& wan, const std::stop_token& stop) const;

 private:
  HttpRequest AllocationRequest(const char* path, const std::string& turnid,
                                const MasterIdentity& master) const;
  Allocation Refused(const std::string& text) const;

  const LoggerPtr logger_;
  const std::string base_url_;
  const std::string turnid_;
  const std::string appid_;
  // The service expects the broadcast port in a release even where an application id is fixed.
  const std::string release_appid_;
};

}  // namespace kelvo::core
