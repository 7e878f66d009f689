#include <gmock/gmock.h>

#include "kelvo/zq_nat.h"
#include "support/network.h"
#include "support/resources.h"
#include "udp_peer.h"
#include "zq/kvlist.h"
#include "zq/nat/candidate_list.h"
#include "zq/nat/keys.h"
#include "zq/nat/punch_cipher.h"
#include "zq/nat/punch_socket.h"
#include "zq/nat/success_list.h"

extern "C" int BoundPortSeenFromC(const char* options);

namespace kelvo::test {
namespace {

using namespace core;
using nat::PunchMessage;
using testing::ElementsAre;

std::string Encoded(const PunchMessage& message) {
  nat::DatagramBuffer buffer;
  const auto bytes = message.Encode(buffer);
  return {bytes.begin(), bytes.end()};
}

std::string Command(const std::string& name, const std::string& addresses) {
  return "nat_cmd:" + name + "\rnat_out_3parts_addr_list:" + addresses + "\r";
}

// A NAT object on 10.0.0.2:4000, whose peer on 10.0.0.3 the test plays.
class NatObjectTest : public testing::Test {
 protected:
  ~NatObjectTest() override {
    zqnat_stop(nat_);
    zqnat_destroy(nat_);
  }

  void Create(const std::string& options) {
    const auto visit = host_.Enter();
    const std::string text = "nat_bind_port:4000\nnat_auto_exchange_inner_addr:0\n" + options;
    nat_ = zqnat_create_ex(text.c_str(), this, OnEvent);
  }
  void Start(const std::string& options) {
    Create(options);
    Run();
  }
  void Run() {
    const auto visit = host_.Enter();
    ASSERT_EQ(zqnat_run(nat_), 0);
  }
  void Put(const std::string& name, const std::string& addresses) {
    zqnat_put_cmd(nat_, Command(name, addresses).c_str());
  }
  void Send(const PunchMessage& message) { peer_.Send(Encoded(message), Address("10.0.0.2:4000")); }

  PunchMessage Await(PacketType type) {
    for (;;) {
      const std::string bytes = peer_.Receive().value();
      const auto message =
          PunchMessage::Decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      if (message.value().type == type) return *message;
    }
  }

  // Has the chooser probe the peer, and returns the token that answers must carry.
  std::string DrawProbe() {
    Put("exchange_addr", peer_address_ + ":1");
    return Await(PacketType::kPunchProbe).token;
  }

  std::vector<std::string> EventsToTheEnd() {
    zqnat_wait(nat_);
    return events_.TakeAll();
  }

  static void OnEvent(void* handle, int type, int message, int error, zq_kvlist* list, zq_kvlist*) {
    EXPECT_EQ(type, 11);
    auto* test = static_cast<NatObjectTest*>(zqnat_get_user_data(static_cast<zq_nat*>(handle)));
    if (message == ZQNAT_MSG_RESULT && error == 0) {
      test->handed_out_ = zemba::Descriptor(zq_kvlist_get_u32(list, nat::kRawSocketKey, -1));
      zq_kvlist_remove(list, nat::kRawSocketKey);
    }
    test->events_.Push(std::to_string(message) + " " + std::to_string(error) + " " +
                       KvListText(list));
  }

  static std::string Success(const std::string& entry) {
    return "53 0 nat_out_3parts_addr_list:" + entry + "\r";
  }

  Lan lan_;
  Host& host_ = lan_.AddHost("10.0.0.2/24");
  const UdpPeer peer_ = lan_.AddHost("10.0.0.3/24").Run([] { return UdpPeer(); });
  const std::string peer_address_ = "10.0.0.3:" + peer_.port();
  Inbox<std::string> events_;
  zemba::Descriptor handed_out_;
  zq_nat* nat_ = nullptr;
};

TEST_F(NatObjectTest, AnnouncesItselfAndEndsOnceWhenStopped) {
  const size_t descriptors = DescriptorCount();
  Start("nat_auto_exchange_inner_addr:1\nnat_total_max_timeout_sec:600");
  EXPECT_EQ(events_.Take(), "52 0 " + Command("exchange_addr", "10.0.0.2:4000:1"));
  EXPECT_EQ(zqnat_run(nat_), 0);
  zqnat_stop(nat_);
  zqnat_stop(nat_);
  EXPECT_THAT(EventsToTheEnd(), ElementsAre("53 -100 ", "54 0 "));
  zqnat_destroy(std::exchange(nat_, nullptr));
  EXPECT_EQ(DescriptorCount(), descriptors);
}

TEST_F(NatObjectTest, AnswersOnlyAuthenticProbesAndThenProbesTheirSource) {
  Start("nat_my_auth_msg:mine\nnat_peer_auth_msg:yours");
  Send({PacketType::kPunchProbe, "wrong", "1", "1", ""});
  Send({PacketType::kPunchProbe, "mine", "2", "0", ""});
  Send({PacketType::kTask, "mine", "3", "3", ""});
  Send({PacketType::kPunchProbe, "mine", "007x", "+42 ", ""});

  const std::string text =
      "nat_peer_auth_msg:yours\rnat_timestamp:007x\rnat_punch_token:+42 \rnat_punch_to_addr:" +
      peer_address_ + "\r";
  const std::string header{0, 0, 0, char(8 + text.size()), 52, 0, 0, char(text.size())};
  EXPECT_EQ(peer_.Receive(), header + text);
  EXPECT_EQ(Await(PacketType::kPunchProbe).destination, peer_address_);
}

TEST_F(NatObjectTest, TheChooserNamesItsOwnAddressAsTheRightAnswerSawIt) {
  Start("nat_is_chooser:1");
  Put("choose_addr", "10.9.9.9:1:1");
  const std::string token = DrawProbe();
  Send({PacketType::kPunchAnswer, "", "1", token + "0", "10.8.8.8:1"});
  Send({PacketType::kPunchAnswer, "", "1", token, "unreadable"});
  Send({PacketType::kPunchAnswer, "", "1", token, "localhost:77"});
  Send({PacketType::kPunchAnswer, "", "1", token, "203.0.113.5:77"});
  EXPECT_THAT(EventsToTheEnd(), ElementsAre("52 0 " + Command("choose_addr", "203.0.113.5:77:2"),
                                            Success("203.0.113.5:77:2"), "54 0 "));
  zqnat_destroy(std::exchange(nat_, nullptr));
  EXPECT_EQ(BoundPort(handed_out_.get()), 4000);
}

TEST_F(NatObjectTest, DuringTheMinimumWaitOnlyAnInnerAddressIsChosen) {
  Start("nat_is_chooser:1\nnat_total_min_timeout_sec:600\nnat_total_max_timeout_sec:600");
  const std::string token = DrawProbe();
  Send({PacketType::kPunchAnswer, "", "1", token, "203.0.113.5:77"});
  Send({PacketType::kPunchAnswer, "", "1", token, "10.0.0.2:4000"});
  EXPECT_THAT(EventsToTheEnd(), testing::Contains(Success("10.0.0.2:4000:1")));
}

TEST_F(NatObjectTest, TheFollowerTakesWhatItIsToldAndNothingElse) {
  Start("nat_total_min_timeout_sec:600\nnat_total_max_timeout_sec:600");
  Send({PacketType::kPunchAnswer, "", "1", DrawProbe(), "10.8.8.8:1"});
  Send({PacketType::kPunchProbe, "", "1", "1", ""});
  Await(PacketType::kPunchAnswer);
  Put("unknown", "10.9.9.9:1:1");
  Put("choose_addr", "");
  Put("choose_addr", "203.0.113.5:77:4");
  EXPECT_THAT(EventsToTheEnd(), ElementsAre(Success("203.0.113.5:77:4"), "54 0 "));
  EXPECT_EQ(BoundPort(handed_out_.get()), 4000);
}

TEST_F(NatObjectTest, WithASessionKeyAStrangersClearProbeIsNotAnswered) {
  crypto::peerkey_s key{.session_key = {1, 2, 3}};
  Create("nat_is_chooser:1\nnat_total_max_timeout_sec:0");
  nat::EncipherPunches(nat_, &key);
  Send({PacketType::kPunchProbe, "", "1", "1", ""});
  const Stopwatch watch;
  Run();
  EXPECT_THAT(EventsToTheEnd(), ElementsAre("53 -107 ", "54 0 "));
  EXPECT_GE(watch.elapsed(), 2s);
  EXPECT_EQ(peer_.Receive(0s), std::nullopt);
}

TEST(NatApi, BindsThePortItIsGivenOrFails) {
  const UdpPeer occupant;
  EXPECT_GT(BoundPortSeenFromC(nullptr), 0);
  EXPECT_EQ(BoundPortSeenFromC("nat_bind_port:4000"), 4000);
  EXPECT_EQ(BoundPortSeenFromC("nat_bind_port:69536"), -1);

  const std::string taken = "nat_bind_port:" + occupant.port();
  zq_rudpnat_param_s param{.option_text = taken.c_str()};
  EXPECT_EQ(zqrudpnat_create_nat(&param, 1), -1);
  EXPECT_EQ(param.record, nullptr);
  zqrudpnat_destroy_nat(&param);
}

TEST(NatApi, IgnoresNullHandles) {
  EXPECT_EQ(zqnat_run(nullptr), 0);
  zqnat_put_cmd(nullptr, "");
  zqnat_stop(nullptr);
  zqnat_wait(nullptr);
  zqnat_turn_destroy(nullptr);
  zqnat_turn_handle_refresh(nullptr, 0);
  zqnat_turn_handle_before_close(nullptr, 0);
  EXPECT_EQ(zqnat_get_turn(nullptr), nullptr);
  EXPECT_EQ(zqnat_turn_add_ref(nullptr), 0u);
  EXPECT_EQ(zqnat_turn_send_close_allocation(nullptr), 0);
  EXPECT_EQ(zqnat_turn_handle_before_send(nullptr, "", 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(zqnat_turn_handle_after_recv(nullptr, "", 0, nullptr, nullptr, nullptr), -1);
}

TEST(CandidateList, ProbesOnItsSchedule) {
  nat::CandidateList list(UINT64_MAX);
  EXPECT_EQ(list.Add(Address("10.0.0.3:1")), 1u);
  EXPECT_EQ(list.Add(Address("10.0.0.3:1")), 1u);
  zemba::TimePoint now{};
  for (const int pause : {500, 1000, 500, 1000, 500, 1000, 1000, 2000, 2000, 2000}) {
    EXPECT_EQ(list.TakeDue(now).size(), 1u);
    now += Duration(pause);
    EXPECT_EQ(list.TakeDue(now).size(), 0u);
    now += 1ms;
  }
}

TEST(CandidateList, ProbesSixteenAtATime) {
  nat::CandidateList list(0);
  for (int port = 1; port <= 20; ++port) list.Add(Address("10.0.0.3:" + std::to_string(port)));
  EXPECT_EQ(list.TakeDue({}).size(), 16u);
  EXPECT_EQ(list.TakeDue({}).size(), 4u);
}

TEST(SuccessList, PrefersTheLowestClassAndThenTheEarliest) {
  nat::SuccessList list;
  for (const auto& [port, address_class] : {std::pair{":1", 4}, {":2", 2}, {":3", 2}, {":1", 1}}) {
    list.Add({Address(port), address_class});
  }
  EXPECT_EQ(AddressText(list.Best().value().address), "0.0.0.0:2");
}

}  // namespace
}  // namespace kelvo::test
