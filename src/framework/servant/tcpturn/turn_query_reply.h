#pragma once

#include <string>
#include <vector>

#include "networking/net_turn/http_client.h"

// Reads the relay service's answers to a query. Each function returns 0, the service's own
// "errcode", or a QueryResult.
namespace kelvo::core {

// One relay that leads to a master, and what the master has registered about itself.
struct TurnInfo {
  std::string ip{};
  int port = 0;
  std::string uuid{};
  std::string master_code{};
  std::string master_info{};
  std::string turn_id{};
  bool tls = false;
};

enum QueryResult : int {
  kQueryOk = 0,
  kQueryBadStatus = -3,
  kQueryNotAnObject = -4,
  kQueryNoErrcode = -5,
  kQueryNoAddrs = -6,
  kQueryNoSignalAddrs = -7,
  kQueryNoUsableAddress = -9,
  // The service's "errcode" for an id under which nobody has registered.
  kQueryUnknownId = -20,
};

// On success `out` becomes the signalling and the stream relay. `turn_id` is the id that was asked
// for, and stands in when the answer names none.
int ParseTurnInfoV2(const HttpResponse& response, const std::string& turn_id,
                    std::vector<TurnInfo>& out);
int ParseTurnInfoV1(const HttpResponse& response, const std::string& turn_id, bool prefer_tls,
                    TurnInfo& out);

}  // namespace kelvo::core
