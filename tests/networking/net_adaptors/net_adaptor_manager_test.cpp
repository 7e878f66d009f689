#include "networking/net_adaptors/net_adaptor_manager.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include "networking/net_monitor/net_reach.h"
#include "support/network.h"
#include "support/waiting.h"

namespace kelvo::test {
namespace {

using testing::Each;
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

TEST(NetAdaptorManager, KeepsItsAdaptorsWhenNoDescriptorIsLeftToLookThemUp) {
  core::NetAdaptorManager manager;
  Lan lan;
  const Host& host = lan.AddHost("10.0.0.5/24");
  const auto visit = host.Enter();
  ASSERT_THAT(Refreshed(manager), ElementsAre("10.0.0.5/255.255.255.0"));

  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  const int lowest_free = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  close(lowest_free);
  rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  setrlimit(RLIMIT_NOFILE, &none);
  // Twice, since an adaptor that is missed once only looks gone.
  std::vector<std::vector<std::string>> refreshes = {Refreshed(manager), Refreshed(manager)};
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_THAT(refreshes, Each(ElementsAre("10.0.0.5/255.255.255.0")));
  EXPECT_TRUE(manager.GetAllNetworkAdaptors().Find("10.0.0.5")->alive());
}

TEST(NetReach, LooksUpEveryInterfaceThatIsUp) {
  using core::QRVNetReach;
  Lan lan;
  const Host& host = lan.AddHost("10.0.0.5/24");
  const auto visit = host.Enter();
  host.Shell(
      "ip link add pdp_ip0 address 02:1a:2b:3c:4d:5e type veth peer name unplugged && "
      "ip address add 169.254.3.4/16 broadcast + dev pdp_ip0 && ip link set pdp_ip0 up");
  const QRVNetReach::Record cellular{
      {"name", "pdp_ip0"}, {"ip", "169.254.3.4"},        {"mask", "255.255.0.0"},
      {"isRun", "0"},      {"mac", "02.1A.2B.3C.4D.5E"}, {"boraderCast", "169.254.255.255"}};
  EXPECT_EQ(QRVNetReach::getAllIPAddresses().size(), 3u) << "loopback counts here";
  EXPECT_TRUE(WaitUntil([&] { return QRVNetReach::ipInfoForCellular() == cellular; }));
  EXPECT_EQ(QRVNetReach::ipInfoForBadName("eth0").value().at("ip"), "10.0.0.5");
  EXPECT_EQ(QRVNetReach::ipForEn0(), "10.0.0.5");
  EXPECT_EQ(QRVNetReach::getCurrentIp(), "127.0.0.1");
  EXPECT_EQ(QRVNetReach::getMacAddressWithBasName("pdp_ip0"), cellular.at("mac"));
  EXPECT_EQ(QRVNetReach::getMacAddressWithBasName("absent"), std::nullopt);

  host.Shell("ip link set lo down && ip link set eth0 down");
  EXPECT_EQ(QRVNetReach::ipInfoForEn(), std::nullopt);
  EXPECT_EQ(QRVNetReach::getCurrentIp(), "169.254.3.4") << "the last, though it has no carrier";
}

}  // namespace
}  // namespace kelvo::test
