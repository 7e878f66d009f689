#include "networking/net_adaptors/net_adaptor_manager.h"

#include <gmock/gmock.h>

#include "support/network.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;

std::vector<std::string> Refreshed(core::NetAdaptorManager& manager) {
  std::vector<std::string> rows;
  manager.GetAllNetworkAdaptors().ForEach([&](const auto& adaptor) {
    rows.push_back(adaptor->uuid() + "/" + adaptor->mask() + (adaptor->alive() ? "" : " gone"));
  });
  return rows;
}

TEST(NetAdaptorManager, ShowsAVanishedAddressOnceMoreAndThenForgetsIt) {
  core::NetAdaptorManager manager;
  EXPECT_THAT(Refreshed(manager), ElementsAre()) << "loopback is no adaptor";

  Lan lan;
  const Host& host = lan.AddHost("10.0.0.5/24");
  const auto visit = host.Enter();
  host.Shell("ip address add 192.168.1.7/16 dev eth0");
  EXPECT_THAT(Refreshed(manager), ElementsAre("10.0.0.5/255.255.255.0", "192.168.1.7/255.255.0.0"));
  const auto held = manager.GetAllNetworkAdaptors().Find("192.168.1.7");

  host.Shell("ip address del 192.168.1.7/16 dev eth0");
  EXPECT_THAT(Refreshed(manager),
              ElementsAre("10.0.0.5/255.255.255.0", "192.168.1.7/255.255.0.0 gone"));

  host.Shell("ip address add 192.168.1.7/8 dev eth0 && ip address del 10.0.0.5/24 dev eth0");
  EXPECT_THAT(Refreshed(manager),
              ElementsAre("10.0.0.5/255.255.255.0 gone", "192.168.1.7/255.0.0.0"));
  EXPECT_TRUE(held->alive() && held->mask() == "255.0.0.0") << "it came back as the same object";
  EXPECT_THAT(Refreshed(manager), ElementsAre("192.168.1.7/255.0.0.0"));
}

}  // namespace
}  // namespace kelvo::test
