#pragma once

#include <gmock/gmock.h>

#include "support/node.h"

namespace kelvo::test {

// A master and two servants that have not joined it yet.
class RoomTest : public testing::Test {
 protected:
  Lan lan_;
  MasterNode master_{lan_.AddHost("10.0.0.1/24")};
  ServantNode alice_{lan_.AddHost("10.0.0.2/24")};
  ServantNode bob_{lan_.AddHost("10.0.0.3/24")};
};

// Nobody has this address, so a dial lasts until its time is up.
inline constexpr const char* kSilentAddress = "0|0:10.0.0.250:22000:0:";

// Waits until the servant has tried to reach the silent address.
[[nodiscard]] inline bool DialsInVain(const Node& servant) {
  return WaitUntil([&] { return !servant.host().Shell("ip neighbour show 10.0.0.250").empty(); });
}

// Waits until the servant's listeners have heard all that was queued for them, and tells whether
// no connection has ended or failed that the test has not taken yet. It leaves the session.
[[nodiscard]] inline bool HasNoFurtherEnding(ServantNode& servant) {
  servant.api().ServantConnect("not an address", "");
  return servant.failed.Take() == Report{"", kErrorBadAddress} && servant.closed.size() == 0;
}

}  // namespace kelvo::test
