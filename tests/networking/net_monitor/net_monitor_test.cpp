#include "kelvo/net_monitor.h"

#include <gmock/gmock.h>

#include "support/network.h"
#include "support/resources.h"
#include "support/waiting.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;
using Record = std::map<std::string, std::string>;

struct Listener : INicChangeInterface {
  ~Listener() override { qrvsdk::IosNet().SetNetworkStatusMonitorCallback(nullptr); }

  void OnNicEnabled(bool enabled) override {
    if (leaves) qrvsdk::IosNet().SetNetworkStatusMonitorCallback(nullptr);
    calls.Push(enabled ? "up" : "down");
    if (throws) throw std::runtime_error("host");
  }
  void OnNicIpChanged(const std::string& old_ip, const std::string& new_ip) override {
    calls.Push(old_ip + ">" + new_ip);
  }

  bool leaves = false;
  bool throws = false;
  Inbox<std::string> calls;
};

class NetMonitor : public testing::Test {
 protected:
  Lan lan;
  Host& host = lan.AddHost("10.0.0.5/24");
  const Host::Visit visit = host.Enter();
  qrvsdk::IosNet net;
};

TEST_F(NetMonitor, ListsTheUsableAddressesOfTheInterfacesThatAreUp) {
  lan.Attach(host, "169.254.3.4/16");
  lan.Attach(host, "10.9.9.9/8");
  host.Shell(
      "ip link set eth0 address 02:1a:2b:3c:4d:5e && ip link set eth2 down && "
      "ip address add 192.168.1.7/16 dev eth0 label eth0:1");
  const auto record = [](const char* name, const char* ip, const char* mask) {
    return Record{{"name", name}, {"ip", ip}, {"mask", mask}, {"mac", "02.1A.2B.3C.4D.5E"}};
  };
  EXPECT_THAT(qrvGetAllIp(), ElementsAre(record("eth0", "10.0.0.5", "255.255.255.0"),
                                         record("eth0:1", "192.168.1.7", "255.255.0.0")));

  EXPECT_STREQ(qrvRechgetDeviceIpAddresses(), "169.254.3.4");
  host.Shell("ip link set eth1 down");
  EXPECT_STREQ(qrvRechgetDeviceIpAddresses(), "10.0.0.5");
  host.Shell("ip link set eth0 down && ip link set lo down");
  EXPECT_EQ(qrvRechgetDeviceIpAddresses(), nullptr);
}

TEST_F(NetMonitor, KnowsTheCurrentAddressWithoutAListenerOrAThread) {
  const size_t descriptors = DescriptorCount();
  host.SetDefaultRoute("10.0.0.1");
  EXPECT_EQ(qrvNetWorkCCenter()->ipaddr(), "10.0.0.5");
  EXPECT_EQ(DescriptorCount(), descriptors);

  std::string ip, mask;
  EXPECT_TRUE(net.GetLocalIp(ip, mask));
  EXPECT_EQ(ip + "/" + mask, "10.0.0.5/255.255.255.0");
  EXPECT_TRUE(net.GetMaskByIp(ip, mask));

  host.Shell("ip route del default");
  EXPECT_FALSE(net.GetLocalIp(ip, mask = "untouched"));
  EXPECT_EQ(mask, "untouched");
  EXPECT_FALSE(net.GetMaskByIp(ip, mask));
  EXPECT_EQ(mask, "255.255.255.0");
}

TEST_F(NetMonitor, TellsTheListenerOfRouteAndAddressChanges) {
  host.SetDefaultRoute("10.0.0.1");
  Listener listener;
  net.SetNetworkStatusMonitorCallback(&listener);

  host.Shell("ip route add 172.16.0.0/16 dev eth0 && ip route del default");
  EXPECT_EQ(listener.calls.Take(), "down");
  host.SetDefaultRoute("10.0.0.1");
  EXPECT_THAT(listener.calls.TakeAll(2), ElementsAre("up", ">10.0.0.5"));
  EXPECT_TRUE(qrvNetWorkCCenter()->netReachable());

  host.Shell("ip address add 10.1.0.6/8 dev eth0 && ip address del 10.0.0.5/24 dev eth0");
  EXPECT_THAT(listener.calls.TakeAll(2), ElementsAre("up", "10.0.0.5>10.1.0.6"));

  // The kernel drops the route without a notice of its own.
  host.Shell("ip link set eth0 down");
  EXPECT_EQ(listener.calls.Take(), "down");

  const size_t threads = ThreadCount();
  net.SetNetworkStatusMonitorCallback(nullptr);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() < threads; }));
}

TEST_F(NetMonitor, AListenerThatThrowsStillHearsTheRest) {
  Listener listener;
  listener.throws = true;
  net.SetNetworkStatusMonitorCallback(&listener);
  host.SetDefaultRoute("10.0.0.1");
  EXPECT_THAT(listener.calls.TakeAll(2), ElementsAre("up", "10.0.0.5>10.0.0.5"));
}

TEST_F(NetMonitor, AListenerMayRemoveItself) {
  Listener listener;
  listener.leaves = true;
  net.SetNetworkStatusMonitorCallback(&listener);
  host.SetDefaultRoute("10.0.0.1");
  EXPECT_EQ(listener.calls.Take(), "up");
  net.SetNetworkStatusMonitorCallback(nullptr);
  EXPECT_EQ(listener.calls.size(), 0u);
}

}  // namespace
}  // namespace kelvo::test
