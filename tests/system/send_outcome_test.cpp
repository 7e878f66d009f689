#include "kelvo/c_api.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using core::KelvoApi;
using testing::UnorderedElementsAre;

// A master whose servants hear nothing more, so that its sends wait for them.
class MasterGoneTest : public testing::Test {
 protected:
  // Joins both servants to the master at `address`, then cuts them off.
  void JoinAndSilence(const std::string& address) {
    for (ServantNode* servant : {&alice_, &bob_}) {
      servant->Join(address);
      servant->host().DropIncoming();
    }
  }

  Lan lan_;
  Host& teacher_ = lan_.AddHost("10.0.0.1/24");
  ServantNode alice_{lan_.AddHost("10.0.0.2/24")};
  ServantNode bob_{lan_.AddHost("10.0.0.3/24")};
};

TEST_F(MasterGoneTest, DestroyingTheHandleEndsEachOpenSendAsStopped) {
  MasterNode master(teacher_);
  JoinAndSilence(master.address());
  const std::string alice = alice_.id();
  const std::string bob = bob_.id();
  const int64_t to_both = master.Send({alice, bob}, "one");
  const int64_t to_alice = master.Send({alice}, "two");
  // A receiver that does leave is told apart.
  bob_.api().ServantClose();
  EXPECT_EQ(master.outcomes.Take(), (Outcome{to_both, bob, kErrorConnectionClosed}));

  // The handle has joined its threads by now, so every event has come.
  master.Destroy();
  EXPECT_THAT(master.outcomes.TakeAll(),
              UnorderedElementsAre(Outcome{to_both, alice, kErrorStopped},
                                   Outcome{to_alice, alice, kErrorStopped}));
  const std::vector<SendEnd> ends = master.ends.TakeAll();
  ASSERT_EQ(ends.size(), 2u);
  for (const SendEnd& end : ends) EXPECT_EQ(end.failed, end.receivers);
}

Inbox<Outcome> c_outcomes;

TEST_F(MasterGoneTest, DestroyingTheCHandleEndsEachOpenSendAsStopped) {
  const KelvoHandle handle = KelvoCoreGetInstance();
  KelvoCoreSetMasterCB_OnSendException(handle,
                                       [](int64_t sid, const char* uid, int error, const char*) {
                                         c_outcomes.Push({sid, uid, error});
                                       });
  KelvoCoreSetMasterCB_OnSendComplete(handle, [](int64_t sid, const char* uid) {
    c_outcomes.Push({sid, uid, kErrorNone});
  });
  ASSERT_EQ(teacher_.Run([&] { return KelvoCoreStartMaster(handle); }), 0);
  KelvoMasterInfo self;
  ASSERT_TRUE(WaitUntil([&] {
    handle->GetSelfMasterInfo(self);
    return handle->DecodeMasterAddr(self.addresses.c_str(), nullptr, nullptr, nullptr, 0) > 0;
  }));
  JoinAndSilence(self.addresses.c_str());
  const std::string alice = alice_.id();
  const std::string bob = bob_.id();
  const int64_t to_alice =
      KelvoCoreSendCmd(handle, KelvoCoreCreateSessionId(handle), alice.c_str(), "one", 60);
  const int64_t to_bob =
      KelvoCoreSendCmd(handle, KelvoCoreCreateSessionId(handle), bob.c_str(), "two", 60);
  ASSERT_GT(to_alice, 0);
  ASSERT_GT(to_bob, 0);

  KelvoCoreDestroyInstance();
  EXPECT_THAT(c_outcomes.TakeAll(), UnorderedElementsAre(Outcome{to_alice, alice, kErrorStopped},
                                                         Outcome{to_bob, bob, kErrorStopped}));
  KelvoCoreSetMasterCB_OnSendException(nullptr, nullptr);
  KelvoCoreSetMasterCB_OnSendComplete(nullptr, nullptr);
}

}  // namespace
}  // namespace kelvo::test
