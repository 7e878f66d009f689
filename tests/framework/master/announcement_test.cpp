#include "master_fixture.h"

namespace kelvo::test {
namespace {

TEST_F(MasterTest, PassesBroadcastDataOnToItsServantsWhenTheRelaySwitchIsOn) {
  EXPECT_EQ(master_.SetBroadCastData("too early"), kErrorSendRefused);
  Start(R"({"lan_config": {"broadcast_relay_enable": true}})");
  WirePeer& servant = Join("uuid_a");
  EXPECT_EQ(master_.SetBroadCastData("notice"), kErrorNone);

  const auto announcement = PayloadOf<BroadCastNotify>(servant.Await(Cmd::kBroadcastRelay));
  EXPECT_EQ(announcement.data(), "notice");
  EXPECT_EQ(announcement.master_uuid(), kMasterId);
}

}  // namespace
}  // namespace kelvo::test
