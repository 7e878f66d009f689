#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kelvo/c_api.h"
#include "support/process.h"
#include "support/resources.h"
#include "system/room.h"

namespace {

// The child of a fork holds a copy of the parent's memory, which only the stacks of the threads
// that it did not inherit kept reachable. A leak check there would report all of it.
bool forked_child = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return forked_child ? 1 : 0;
}

namespace kelvo::test {
namespace {

using core::KelvoApi;
using testing::UnorderedElementsAre;

// Well below the five seconds of a dial, with room for a busy machine.
constexpr Duration kPromptly = 3s;

enum class Ending { kStop, kStopFromThreeThreads, kDestroy };

class ShutdownTest : public testing::TestWithParam<Ending> {
 protected:
  // A joined thread stays in the process's list for a moment longer.
  void ExpectNothingLeft() {
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads_; }, 2s)) << ThreadCount();
    EXPECT_EQ(DescriptorCount(), descriptors_);
  }

  void End(Node& node) {
    const Stopwatch watch;
    if (GetParam() == Ending::kDestroy) node.Destroy();
    if (GetParam() == Ending::kStop) {
      EXPECT_EQ(node.api().Stop(), 0);
    }
    if (GetParam() == Ending::kStopFromThreeThreads) {
      EXPECT_THAT(StopFromThreeThreads(node.api()),
                  UnorderedElementsAre(0, kErrorInvalidState, kErrorInvalidState));
    }
    EXPECT_LT(watch.elapsed(), kPromptly);
  }

  static std::vector<int> StopFromThreeThreads(KelvoApi& api) {
    std::vector<int> results(3);
    std::latch together(3);
    std::vector<std::jthread> threads;
    for (int& result : results) {
      threads.emplace_back([&] {
        together.arrive_and_wait();
        result = api.Stop();
      });
    }
    threads.clear();
    return results;
  }

  Lan lan_;
  Host& teacher_ = lan_.AddHost("10.0.0.1/24");
  Host& student_ = lan_.AddHost("10.0.0.2/24");
  const size_t threads_ = ThreadCount();
  const size_t descriptors_ = DescriptorCount();
};

// Answers each command with a new one, so that traffic lasts as long as both ends do.
template <typename Listener>
struct Rally : Listener {
  void OnCmdArrive(int64_t, const char* from, const char* cmd, uint32_t len) override {
    api->SendCmd(api->CreateSessionID(), &from, 1, cmd, len, 60);
  }
  KelvoApi* api = nullptr;
};

struct AcceptingListener : core::KelvoServantCallbackV2 {
  int OnConnectionAvailable(const char*, KelvoConnectionType) override { return 0; }
};

TEST_P(ShutdownTest, DuringADial) {
  ServantNode servant(student_);
  servant.api().ServantConnect(kSilentAddress, "");
  ASSERT_TRUE(DialsInVain(servant));
  End(servant);
  // A stop lets go of the listener first; a destroy keeps it and cuts the dial short.
  const std::vector<Report> heard = servant.failed.TakeAll();
  if (GetParam() == Ending::kDestroy) {
    EXPECT_THAT(heard, testing::ElementsAre(Report{"", kErrorStopped}));
  } else {
    EXPECT_THAT(heard, testing::IsEmpty());
  }
  EXPECT_EQ(servant.closed.size(), 0u);
  ExpectNothingLeft();
}

TEST_P(ShutdownTest, DuringTraffic) {
  for (const bool master_first : {true, false}) {
    Rally<core::KelvoMasterCallback> masters_rally;
    Rally<AcceptingListener> servants_rally;
    MasterNode master(teacher_);
    ServantNode servant(student_);
    (masters_rally.api = &master.api())->AddMasterCallback(&masters_rally);
    (servants_rally.api = &servant.api())->AddServantCallback(&servants_rally);
    servant.Join(master);
    for (int i = 0; i < 20; ++i) servant.Send({""}, std::string(5000, 'x'));
    ASSERT_GE(servant.commands.TakeAll(100).size(), 100u);

    End(master_first ? static_cast<Node&>(master) : servant);
    End(master_first ? static_cast<Node&>(servant) : master);
    ExpectNothingLeft();
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ShutdownTest,
                         testing::Values(Ending::kStop, Ending::kStopFromThreeThreads,
                                         Ending::kDestroy));

// Holds the "callback" thread in the servant's first news of its session, which comes just ahead
// of the report of its connection, until the master has seen the servant go.
struct HoldingListener : AcceptingListener {
  void OnServantConnected(const char*, const char*, KelvoConnectionType, bool self, bool) override {
    if (!self) return;
    entered.Push(true);
    EXPECT_TRUE(master_saw_the_end());
  }
  Inbox<bool> entered;
  std::function<bool()> master_saw_the_end;
};

TEST(DestroyWhileJoiningTest, HostHearsOfNoConnectionThatItsDestroyOvertook) {
  HoldingListener holder;
  Lan lan;
  MasterNode master(lan.AddHost("10.0.0.1/24"));
  ServantNode servant(lan.AddHost("10.0.0.2/24"));
  holder.master_saw_the_end = [&] { return master.departures.Take().has_value(); };
  servant.api().AddServantCallback(&holder);
  ASSERT_EQ(servant.api().ServantConnect(master.address().c_str(), ""), 0);
  ASSERT_TRUE(holder.entered.Take());

  servant.Destroy();
  EXPECT_EQ(servant.available.size(), 0u);
  EXPECT_EQ(servant.closed.size(), 0u);
  // The attempt ends as one that the host cut short.
  const std::vector<Report> failures = servant.failed.TakeAll();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].value, kErrorStopped);
}

// What a listener heard of the servant's connections, each with the code that came with it.
struct Heard {
  void Available(int type) {
    available.Push(type);
    in_order.Push("available");
  }
  void Failed(int error) {
    failed.Push(error);
    in_order.Push("failed " + std::to_string(error));
  }
  void Closed(int error) {
    closed.Push(error);
    in_order.Push("closed " + std::to_string(error));
  }

  Inbox<int> available;
  Inbox<int> failed;
  Inbox<int> closed;
  // All three, in the order in which they came: "available", "failed -48", "closed -48".
  Inbox<std::string> in_order;
};

struct RecordingListener : core::KelvoServantCallbackV2 {
  int OnConnectionAvailable(const char*, KelvoConnectionType type) override {
    heard.Available(type);
    return 0;
  }
  void OnConnectionFailed(const char*, int error) override { heard.Failed(error); }
  void OnConnectionClosed(const char*, int error) override { heard.Closed(error); }
  Heard heard;
};

// Holds the "callback" thread in its news of the connection until the master has seen the servant
// go, which the end of the mode or of the handle brings about.
struct HoldingJoinListener : RecordingListener {
  int OnConnectionAvailable(const char* uuid, KelvoConnectionType type) override {
    entered.Push(true);
    EXPECT_TRUE(master_saw_the_end());
    return RecordingListener::OnConnectionAvailable(uuid, type);
  }
  Inbox<bool> entered;
  std::function<bool()> master_saw_the_end;
};

// Who hears through the C interface; the C callbacks are the process's own.
Heard* c_host = nullptr;

void SetCServantCallbacks(bool on) {
  KelvoCoreSetCallback_OnConnectionAvailable(
      nullptr,
      on ? +[](const char*, KelvoConnectionType type) { c_host->Available(type); } : nullptr);
  KelvoCoreSetCallback_OnConnectionFailed(
      nullptr, on ? +[](const char*, int error) { c_host->Failed(error); } : nullptr);
  KelvoCoreSetCallback_OnConnectionClosed(
      nullptr, on ? +[](const char*, int error) { c_host->Closed(error); } : nullptr);
}

// Sets the C callbacks for the life of a test, so that a test that fails early leaves none behind
// that points at its records.
class CServantCallbacks {
 public:
  explicit CServantCallbacks(Heard& heard) {
    c_host = &heard;
    SetCServantCallbacks(true);
  }
  ~CServantCallbacks() { SetCServantCallbacks(false); }
  CServantCallbacks(const CServantCallbacks&) = delete;
  CServantCallbacks& operator=(const CServantCallbacks&) = delete;
};

enum class LaterListener { kCpp, kC };

std::string NameOfEndAndListener(
    const testing::TestParamInfo<std::tuple<Ending, LaterListener>>& info) {
  const auto [ending, kind] = info.param;
  return std::string(ending == Ending::kStop ? "Stop" : "Destroy") +
         (kind == LaterListener::kCpp ? "WithListener" : "WithCCallbacks");
}

class EndDuringJoinTest : public testing::TestWithParam<std::tuple<Ending, LaterListener>> {};

TEST_P(EndDuringJoinTest, ListenersAfterTheOneInsideTheNewsOfAJoinHearOnlyThatItFailed) {
  const auto [ending, kind] = GetParam();
  Lan lan;
  MasterNode master(lan.AddHost("10.0.0.1/24"));
  const Host::Visit visit(lan.AddHost("10.0.0.2/24"));
  HoldingJoinListener first;
  first.master_saw_the_end = [&] { return master.departures.Take().has_value(); };
  RecordingListener later;
  std::optional<CServantCallbacks> c_callbacks;
  auto servant = std::make_unique<KelvoApi>();
  servant->AddServantCallback(&first);
  if (kind == LaterListener::kCpp) {
    servant->AddServantCallback(&later);
    ASSERT_EQ(servant->StartServant(), 0);
  } else {
    c_callbacks.emplace(later.heard);
    ASSERT_EQ(KelvoCoreStartServant(servant.get()), 0);
  }
  ASSERT_EQ(servant->ServantConnect(master.address().c_str(), ""), 0);
  ASSERT_TRUE(first.entered.Take());

  if (ending == Ending::kStop) {
    EXPECT_EQ(servant->Stop(), 0);
  }
  servant.reset();
  EXPECT_EQ(later.heard.available.size(), 0u);
  EXPECT_EQ(later.heard.closed.size(), 0u);
  EXPECT_EQ(first.heard.failed.size(), 0u);
  // A stop has let go of the listeners before the connection ends.
  const std::vector<int> no_news;
  const std::vector<int> stopped{kErrorStopped};
  const bool told = ending == Ending::kDestroy;
  EXPECT_EQ(first.heard.closed.TakeAll(), told ? stopped : no_news);
  EXPECT_EQ(later.heard.failed.TakeAll(), told ? stopped : no_news);
}

INSTANTIATE_TEST_SUITE_P(EndingsAndListeners, EndDuringJoinTest,
                         testing::Combine(testing::Values(Ending::kStop, Ending::kDestroy),
                                          testing::Values(LaterListener::kCpp, LaterListener::kC)),
                         NameOfEndAndListener);

enum class HandleKind { kCpp, kC };

// Destroys the handle at once after a join has begun, as a host that gives up straight away does.
// So soon, the destroy mostly finds the dial still queued, and "joined" counts the trials that got
// further; a dial under way and news of a join on its way have tests of their own.
class DestroyAfterConnectTest : public testing::TestWithParam<HandleKind> {
 protected:
  using ServantHandle = std::unique_ptr<KelvoApi, void (*)(KelvoApi*)>;

  // Starts a servant on the calling thread's host. Its listener, or for the C handle the C
  // callbacks, tell `listener`'s record of its connections.
  ServantHandle Start(RecordingListener& listener, std::optional<CServantCallbacks>& c_callbacks) {
    if (GetParam() == HandleKind::kC) {
      c_callbacks.emplace(listener.heard);
      ServantHandle handle(KelvoCoreGetInstance(), [](KelvoApi*) { KelvoCoreDestroyInstance(); });
      EXPECT_EQ(KelvoCoreStartServant(handle.get()), 0);
      return handle;
    }
    ServantHandle handle(new KelvoApi, [](KelvoApi* api) { delete api; });
    handle->AddServantCallback(&listener);
    EXPECT_EQ(handle->StartServant(), 0);
    return handle;
  }

  int Connect(KelvoApi& handle, const std::string& address) {
    if (GetParam() == HandleKind::kC) return KelvoCoreServantConnect(&handle, address.c_str(), "");
    return handle.ServantConnect(address.c_str(), "");
  }
};

TEST_P(DestroyAfterConnectTest, EveryJoinThatConnectBeganEndsBeforeTheDestroyReturns) {
  constexpr int kTrials = 40;
  constexpr std::chrono::microseconds kLatestDestroy{500};
  Lan lan;
  MasterNode master(lan.AddHost("10.0.0.1/24"));
  const std::string address = master.address();
  const Host::Visit visit(lan.AddHost("10.0.0.2/24"));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int64_t> pause(0, kLatestDestroy.count());
  const std::vector<std::string> joined_then_stopped{"available", "closed -48"};
  const std::vector<std::string> stopped_first{"failed -48"};

  std::vector<std::string> not_one_end;
  int joined = 0;
  Duration longest_destroy{0};
  for (int trial = 0; trial < kTrials; ++trial) {
    RecordingListener listener;
    std::optional<CServantCallbacks> c_callbacks;
    ServantHandle servant = Start(listener, c_callbacks);
    const std::chrono::microseconds delay(pause(random));
    ASSERT_EQ(Connect(*servant, address), 0);
    // A sleep this short would last the scheduler's slack instead.
    for (const auto begun = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - begun < delay;) {
    }
    const Stopwatch watch;
    servant.reset();
    const Duration destroy_time = watch.elapsed();
    longest_destroy = std::max(longest_destroy, destroy_time);
    EXPECT_LT(destroy_time, kPromptly);

    const std::vector<std::string> heard = listener.heard.in_order.TakeAll();
    if (heard == joined_then_stopped) ++joined;
    if (heard != joined_then_stopped && heard != stopped_first) {
      not_one_end.push_back(std::to_string(delay.count()) +
                            " us: " + testing::PrintToString(heard));
    }
  }
  RecordProperty("joined", joined);
  RecordProperty("longest_destroy_ms", static_cast<int>(longest_destroy.count()));
  EXPECT_THAT(not_one_end, testing::IsEmpty())
      << not_one_end.size() << " of " << kTrials << " trials";
}

// Once the host has heard of the join, the destroy closes the connection instead.
TEST_P(DestroyAfterConnectTest, AJoinThatTheHostHeardOfEndsInItsCloseBeforeTheDestroyReturns) {
  Lan lan;
  MasterNode master(lan.AddHost("10.0.0.1/24"));
  const Host::Visit visit(lan.AddHost("10.0.0.2/24"));
  // Each trial waits out the master's goodbye, so a few show it.
  constexpr int kTrials = 3;
  Duration longest_destroy{0};
  for (int trial = 0; trial < kTrials; ++trial) {
    RecordingListener listener;
    std::optional<CServantCallbacks> c_callbacks;
    ServantHandle servant = Start(listener, c_callbacks);
    ASSERT_EQ(Connect(*servant, master.address()), 0);
    ASSERT_TRUE(WaitUntil([&] { return listener.heard.available.size() == 1; }));
    const Stopwatch watch;
    servant.reset();
    longest_destroy = std::max(longest_destroy, watch.elapsed());
    EXPECT_THAT(listener.heard.in_order.TakeAll(), testing::ElementsAre("available", "closed -48"));
  }
  EXPECT_LT(longest_destroy, kPromptly);
  RecordProperty("longest_destroy_ms", static_cast<int>(longest_destroy.count()));
}

INSTANTIATE_TEST_SUITE_P(Handles, DestroyAfterConnectTest,
                         testing::Values(HandleKind::kCpp, HandleKind::kC),
                         [](const testing::TestParamInfo<HandleKind>& info) {
                           return info.param == HandleKind::kCpp ? "WithListener"
                                                                 : "WithCCallbacks";
                         });

// Runs `action` inside a callback when a connection fails.
struct ActingListener : AcceptingListener {
  void OnConnectionFailed(const char*, int) override { action(); }
  std::function<void()> action;
};

TEST(OwnThreadTest, ListenerCannotStartStopOrDestroyItsHandle) {
  KelvoApi& api = *KelvoApi::GetInstance("own thread");
  Inbox<std::vector<int>> results;
  ActingListener listener;
  listener.action = [&] {
    KelvoApi::DestroyInstance("own thread");
    results.Push({api.Stop(), api.StartMaster(), api.StartServant()});
  };
  api.AddServantCallback(&listener);
  ASSERT_EQ(api.StartServant(), 0);

  api.ServantConnect("not an address", "");
  EXPECT_THAT(results.Take().value(), testing::Each(kErrorInvalidState));
  EXPECT_EQ(api.Stop(), 0);
  KelvoApi::DestroyInstance("own thread");
}

TEST(OwnThreadTest, NoCallOfAListenerWaitsForTheStopThatWaitsForIt) {
  for (const bool destroy : {false, true}) {
    KelvoApi& api = *KelvoApi::GetInstance("stopping");
    Inbox<bool> entered;
    ActingListener listener;
    listener.action = [&] {
      entered.Push(true);
      EXPECT_TRUE(WaitUntil([&] { return api.GetApiEx() == nullptr; }));
      EXPECT_EQ(api.Stop(), kErrorInvalidState);
      EXPECT_EQ(api.StopLogger(), kErrorInvalidState);
      EXPECT_EQ(api.implement()->LoadModule(kKelvoModuleTimeSync, nullptr), kErrorNotStarted);
      api.ServantConnect(kSilentAddress, "");
      api.ServantClose();
      api.SetLanBroadcastPort(1234);
      EXPECT_NE(KelvoApi::GetInstance("bystander"), nullptr);
    };
    api.AddServantCallback(&listener);
    ASSERT_EQ(api.StartServant(), 0);
    api.ServantConnect("not an address", "");
    ASSERT_TRUE(entered.Take());

    if (!destroy) api.Stop();
    KelvoApi::DestroyInstance("stopping");
    KelvoApi::DestroyInstance("bystander");
  }
}

// What the child of a fork destroys as it exits, as a host's exit handler would.
std::vector<Node*> inherited_nodes;

TEST(ForkTest, AChildLeavesItsCopiesOfRunningHandlesAndTheSessionAlone) {
  Lan lan;
  MasterNode master(lan.AddHost("10.0.0.1/24"));
  ServantNode servant(lan.AddHost("10.0.0.2/24"));
  servant.Join(master);
  // The library's default handle, as a C host would have it.
  const Host& bystander = lan.AddHost("10.0.0.3/24");
  ASSERT_EQ(bystander.Run([] { return KelvoCoreStartServant(KelvoCoreGetInstance()); }), 0);
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed at exit" : "left");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      forked_child = true;
      if (destroy) {
        inherited_nodes = {&master, &servant};
        std::atexit([] {
          for (Node* node : inherited_nodes) node->Destroy();
          KelvoCoreDestroyInstance();
        });
      }
      // A stop would join threads that the child does not have.
      std::exit(master.api().Stop() == kErrorInvalidState ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    ASSERT_GT(child, 0);
    const std::optional<int> status = AwaitForkedChild(child, kPromptly);
    ASSERT_TRUE(status) << "the child hangs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == EXIT_SUCCESS) << *status;

    EXPECT_TRUE(servant.Confirmed(servant.Send({""}, "still there?")));
    EXPECT_TRUE(master.Confirmed(master.Send({servant.id()}, "and you?")));
    EXPECT_EQ(servant.closed.size(), 0u);
    EXPECT_EQ(master.departures.size(), 0u);
    EXPECT_NE(KelvoCoreGetInstance()->GetApiEx(), nullptr);
  }
  KelvoCoreDestroyInstance();
}

}  // namespace
}  // namespace kelvo::test
