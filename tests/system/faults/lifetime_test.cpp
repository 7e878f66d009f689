// Handles that come and go on many threads, and hosts that exit without stopping.
#include <gmock/gmock.h>

#include <random>

#include "support/node.h"
#include "support/process.h"
#include "support/relay/relay_platform.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using core::KelvoApi;

constexpr Duration kChurnTime = 4s;
const std::string kDirectConnect = R"(,"remote_config":{"direct_connect":true}})";

// `config` with the setting that moves direct links to reliable UDP.
std::string WithUdp(const std::string& config) {
  return config.substr(0, config.size() - 1) + kDirectConnect;
}

// Runs each job over and over on a thread of its own.
class Churn {
 public:
  using Job = std::function<void(std::mt19937&)>;

  void Add(Job job) {
    threads_.emplace_back([job = std::move(job)] {
      std::mt19937 random(std::random_device{}());
      const Stopwatch watch;
      do {
        job(random);
      } while (watch.elapsed() < kChurnTime);
    });
  }

 private:
  std::vector<std::jthread> threads_;
};

// Mostly short, so that the end often falls into a start, a dial or a handshake.
Duration Moment(std::mt19937& random) { return Duration(random() % (1 << random() % 9)); }

void Ask(KelvoApi& api) {
  KelvoMasterInfo master;
  KelvoConnectionInfo participants[4];
  api.GetSelfMasterInfo(master);
  api.GetAvailableMasterInfos(&master, 1);
  api.GetConnectionInfos(participants, std::size(participants));
  api.GetCurrentMilliSeconds();
  const char* receiver = api.GetMasterUUID();
  api.SendCmd(api.CreateSessionID(), &receiver, 1, "hello", 5, 10);
}

class ChurnTest : public testing::Test {
 protected:
  ChurnTest() {
    master_.api().SetWanId("room");
    EXPECT_EQ(master_.turn_results.TakeAll(2).size(), 2u);
  }

  void ExpectNothingLeft() {
    ServantNode servant(wan_.home, config_);
    servant.Join("TURNID:room");
    EXPECT_TRUE(servant.Confirmed(servant.Send({""}, "still there?")));
    servant.Destroy();
    master_.Destroy();
    EXPECT_EQ(baseline_.Leftovers(), "");
  }

  Wan wan_;
  Host& classroom_ = wan_.AddSchoolHost();
  const ResourceBaseline baseline_;
  const std::string config_ = WithUdp(wan_.platform.Config());
  MasterNode master_{wan_.school, config_};
  const std::string address_ = master_.address();
};

TEST_F(ChurnTest, ThreadsMakeUseAndDestroyHandlesOfTheirOwn) {
  const auto visit = [&](const Host& host, const std::string& address) {
    return [&, address](std::mt19937& random) {
      ServantNode servant(host, config_);
      servant.api().ServantConnect(address.c_str(), "");
      if (random() % 2 == 0) {
        ASSERT_TRUE(servant.available.Take());
        EXPECT_TRUE(servant.Confirmed(servant.Send({""}, "hello")));
      }
      std::this_thread::sleep_for(Moment(random));
      Ask(servant.api());
    };
  };
  {
    Churn churn;
    churn.Add(visit(classroom_, address_));
    churn.Add(visit(classroom_, address_));
    churn.Add(visit(wan_.home, "TURNID:room"));
    // A session of its own, whose master goes first.
    churn.Add([&](std::mt19937& random) {
      ServantNode servant(wan_.school, config_);
      MasterNode master(classroom_, config_);
      master.api().SetWanId("next door");
      servant.Join(master);
      servant.Send({""}, "hello");
      std::this_thread::sleep_for(Moment(random));
    });
    for (const char* name : {"one", "two"}) {
      churn.Add([&, name](std::mt19937& random) {
        const auto here = classroom_.Enter();
        KelvoApi& api = *KelvoApi::GetInstance(name);
        api.AddConfig(config_.c_str());
        api.SetWanId(name);
        EXPECT_EQ(random() % 2 == 0 ? api.StartMaster() : api.StartServant(), 0);
        std::this_thread::sleep_for(Moment(random));
        Ask(api);
        KelvoApi::DestroyInstance(name);
      });
    }
  }
  ExpectNothingLeft();
}

TEST_F(ChurnTest, ThreadsStartUseAndStopOneHandle) {
  {
    KelvoApi api;
    api.AddConfig(config_.c_str());
    const std::vector<std::function<void()>> switches = {
        [&] { EXPECT_EQ(api.StartMaster(), 0); },
        [&] { EXPECT_EQ(api.StartServant(), 0); },
        [&] { api.Stop(); },
    };
    const std::vector<std::function<void()>> uses = {
        [&] { api.ServantConnect(address_.c_str(), ""); },
        [&] { api.ServantConnect("TURNID:room", ""); },
        [&] { api.EnableAutoConnect(kKelvoMasterLan); },
        [&] { api.ServantClose(); },
        [&] { api.SetWanId("next door"); },
        [&] { api.SetMasterInfo("7", "next door"); },
        [&] { api.SetLanBroadcastPort(21001); },
        [&] { api.SetLanBroadcastPort(21000); },
        [&] { api.AddConfig(R"({"lan_config":{"heartbeat_interval":1}})"); },
        [&] { api.KickServant("u_nobody", -1); },
    };
    Churn churn;
    for (const auto* actions : {&switches, &switches, &uses, &uses, &uses}) {
      churn.Add([&, actions](std::mt19937& random) {
        classroom_.Run((*actions)[random() % actions->size()]);
        Ask(api);
        std::this_thread::sleep_for(Moment(random) * (actions == &switches ? 4 : 1));
      });
    }
  }
  ExpectNothingLeft();
}

enum class Road { kTcp, kRelay, kUdp };

class ExitTest : public testing::TestWithParam<Road> {
 protected:
  // See exiting_host.cpp.
  static constexpr const char* kWays[] = {"default", "static", "leaked", "listener"};

  bool relayed() const { return GetParam() == Road::kRelay; }

  std::string Config(const std::string& wan_id = "") const {
    const std::string config = wan_.platform.Config(R"(,"wan_id":")" + wan_id + '"');
    return GetParam() == Road::kUdp ? WithUdp(config) : config;
  }

  // The host returns each command, so traffic goes on for as long as it does.
  void ExpectCleanExitAmidTraffic(Process& host, Node& peer, const std::string& host_id) {
    if (GetParam() == Road::kUdp) {
      ASSERT_TRUE(WaitUntil([&] { return pupil_.Shell("ss -Htn state established").empty(); }));
    }
    const std::jthread traffic([&](std::stop_token stop) {
      for (; !stop.stop_requested(); std::this_thread::sleep_for(10ms)) {
        peer.Send({host_id}, std::string(5000, 'x'));
      }
    });
    ASSERT_TRUE(peer.commands.TakeIf([&](const Command& got) { return got.from == host_id; }));
    host.CloseInput();
    EXPECT_EQ(host.Wait(), EXIT_SUCCESS) << host.output();
    EXPECT_THAT(host.output(), testing::MatchesRegex("(address [^;]*;\n|relayed\n|exited\n)*"));
    EXPECT_THAT(host.output(), testing::HasSubstr("exited"));
  }

  Wan wan_;
  Host& pupil_ = relayed() ? wan_.home : wan_.AddSchoolHost();
};

TEST_P(ExitTest, WithAMasterRunning) {
  for (const std::string way : kWays) {
    SCOPED_TRACE(way);
    const auto visit = wan_.school.Enter();
    Process master({EXITING_HOST, way, Config(relayed() ? way : "")});
    ASSERT_TRUE(master.WaitForOutput(relayed() ? "relayed\nrelayed\n" : ";")) << master.output();
    ServantNode servant(pupil_, Config());
    servant.Join(relayed() ? "TURNID:" + way : Printed(master, "address"));
    ExpectCleanExitAmidTraffic(master, servant, servant.api().GetMasterUUID());
  }
}

TEST_P(ExitTest, WithAServantRunning) {
  MasterNode master(wan_.school, Config(relayed() ? "room" : ""));
  if (relayed()) {
    ASSERT_EQ(master.turn_results.TakeAll(2).size(), 2u);
  }
  for (const std::string way : kWays) {
    SCOPED_TRACE(way);
    const auto visit = pupil_.Enter();
    Process servant({EXITING_HOST, way, Config(), relayed() ? "TURNID:room" : master.address()});
    const auto arrival = master.arrivals.TakeIf([](const Participant& p) { return !p.self; });
    ASSERT_TRUE(arrival) << servant.output();
    ExpectCleanExitAmidTraffic(servant, master, arrival->uuid);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ExitTest, testing::Values(Road::kTcp, Road::kRelay, Road::kUdp));

}  // namespace
}  // namespace kelvo::test
