// Creating, controlling and stopping the objects.
#include <filesystem>

#include "common/rudp/zqrudp.h"
#include "fixture.h"
#include "kelvo/zq_nat.h"

namespace kelvo::test {
namespace {

// No test here has anything listen on this port, so connecting to it runs into the timeout.
constexpr uint32_t kSilentPort = 9;

using TransferLifecycleTest = TransferTest;

TEST_F(TransferLifecycleTest, UnusableOptionsCreateNothing) {
  Owner accepting;
  // Holds port 7000 for the whole test, so that a receiver and a second acceptor on the same host
  // fail to bind it. 70000 is beyond the highest port, 65535.
  accepting.StartAcceptor(receiving_host_, "listen_port:7000");
  EXPECT_EQ(zqft_acceptor_get_listen_port(accepting.acceptor), 7000u);
  for (const char* options :
       {"file_save_path:", "has_nat:1", "listen_port:7000", "listen_port:70000"}) {
    StartReceiver(options);
    EXPECT_EQ(receiving_.receiver, nullptr) << options;
  }
  // With a NAT the receiver has to be the chooser and the sender must not be. The receiver above
  // lacks the option and this sender has it, so neither is created.
  sending_.StartSender(sending_host_, "has_nat:1\nnat_is_chooser:1");
  EXPECT_EQ(sending_.sender, nullptr);
  receiving_.StartAcceptor(receiving_host_, "listen_port:7000");
  EXPECT_EQ(receiving_.acceptor, nullptr);
}

TEST_F(TransferLifecycleTest, NullHandlesAreHarmless) {
  EXPECT_EQ(zqft_sender_ctrl(nullptr, ZQFT_CTRL_PAUSE), -1);
  EXPECT_EQ(zqft_sender_setopt(nullptr, "option:set_rate_limit"), -1);
  EXPECT_EQ(zqft_sender_add_task(nullptr, kEndTask), -1);
  zqft_sender_put_nat_cmd(nullptr, "");
  zqft_recver_put_nat_cmd(nullptr, "");
  // Owner::Destroy relies on this, since it makes these calls for all three kinds of object
  // whichever it holds.
  zqft_sender_stop(nullptr);
  zqft_sender_wait(nullptr);
  zqft_sender_destroy(nullptr);
  zqft_recver_stop(nullptr);
  zqft_recver_wait(nullptr);
  zqft_recver_destroy(nullptr);
  zqft_acceptor_stop(nullptr);
  zqft_acceptor_wait(nullptr);
  zqft_acceptor_destroy(nullptr);
  EXPECT_FALSE(zqft_sender_get_user_data(nullptr) || zqft_sender_get_kvcfg(nullptr) ||
               zqft_sender_get_nat_kvcfg(nullptr));
  EXPECT_FALSE(zqft_recver_get_user_data(nullptr) || zqft_recver_get_kvcfg(nullptr) ||
               zqft_recver_get_nat_kvcfg(nullptr) || zqft_recver_get_listen_port(nullptr));
  EXPECT_FALSE(zqft_acceptor_get_user_data(nullptr) || zqft_acceptor_get_kvcfg(nullptr) ||
               zqft_acceptor_get_listen_port(nullptr));
}

TEST_F(TransferLifecycleTest, ControlsAreChecked) {
  sending_.StartSender(sending_host_, DialOption(kSilentPort));
  zqft_sender* sender = sending_.sender;
  EXPECT_EQ(zqft_sender_ctrl(sender, 3), -1);
  // 50 is accepted, while 0 and 100 lie just outside the range. A text that names no option is
  // refused even with a good value.
  EXPECT_EQ(zqft_sender_setopt(sender, "option:set_rudp_friendly\nfriendly:50"), 0);
  for (const char* text : {"option:set_rudp_friendly\nfriendly:0",
                           "option:set_rudp_friendly\nfriendly:100", "friendly:50"}) {
    EXPECT_EQ(zqft_sender_setopt(sender, text), -1) << text;
  }
  EXPECT_EQ(zqft_sender_get_nat_kvcfg(sender), nullptr);
  sending_.Add(kEndTask);
  // A stop closes the queue at once, before the object has ended. The task added earlier is never
  // reached, because the connection was not made.
  zqft_sender_stop(sender);
  EXPECT_EQ(zqft_sender_add_task(sender, kEndTask), -1);
  EXPECT_EQ(sending_.Finish().Outline(), "1 2:-100 12");
}

TEST_F(TransferLifecycleTest, ConnectingAndAcceptingGiveUp) {
  const Stopwatch watch;
  StartReceiver("accept_timeout_sec:1");
  sending_.StartSender(sending_host_, "remote_addr:no colon");
  EXPECT_EQ(sending_.Finish().Outline(), "1 2:-105 12");
  for (const char* timeout : {"connect_timeout_sec:0", "connect_timeout_sec:1"}) {
    sending_.StartSender(sending_host_, DialOption(kSilentPort) + timeout);
    EXPECT_EQ(sending_.Finish().Outline(), "1 2:-103 12");
  }
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2:-103 12");
  // The receiver's second passes while the senders are trying, so the three seconds must come from
  // the attempts to connect. A timeout of 0 therefore does not mean giving up at once.
  EXPECT_GE(watch.elapsed(), 3s);
  EXPECT_LT(watch.elapsed(), kPatience);
}

TEST_F(TransferLifecycleTest, ATraversalEndsByTimeoutOrStop) {
  // Nobody carries the commands between the two, so neither finds a path. The receiver runs into
  // its limit of two seconds, and the sender is stopped before any limit of its own, which gives
  // different errors.
  StartReceiver("has_nat:1\nnat_is_chooser:1\nnat_total_max_timeout_sec:2");
  sending_.StartSender(sending_host_, "has_nat:1");
  // Raised as soon as the NAT thread runs, often before the object has been handed out.
  EXPECT_EQ(sending_.Await(ZQNAT_MSG_SEND_CMD).Text("nat_cmd"), "exchange_addr");
  EXPECT_EQ(zqft_sender_setopt(sending_.sender, "option:set_rate_limit"), -1);
  zqft_sender_stop(sending_.sender);
  EXPECT_EQ(sending_.Finish().Outline(), "1 2:-100 12");
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2:-107 12");
}

TEST_F(TransferLifecycleTest, AStopEndsEveryWait) {
  const Stopwatch watch;
  StartReceiver();
  zqft_recver_stop(receiving_.receiver);
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2:-103 12");

  // An idle sender notices that its receiver has gone.
  StartBoth();
  // Takes the authentication event out of the story, which is why the outline below goes from 3
  // straight to 12.
  sending_.Await(ZQFT_MSG_AUTH);
  zqft_recver_stop(receiving_.receiver);
  EXPECT_EQ(sending_.Finish().Outline(), "1 2 3 12");
  receiving_.Finish();

  const std::string task = FileTask(files_.Write("out/film", Noise(100000)));
  StartBoth("send_pause_cmd:1");
  // The pause is set before the task is added, so the sender is sure to be held with the file
  // unfinished when the stop comes.
  zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_PAUSE);
  sending_.Add(task);
  sending_.Await(ZQFT_MSG_PAUSE);
  zqft_sender_stop(sending_.sender);
  EXPECT_NE(sending_.Finish().All(ZQFT_MSG_TASK_END).at(0).error, 0);
  EXPECT_EQ(receiving_.Finish().All(ZQFT_MSG_TASK_END).at(0).error, ZQFT_ERROR_NETWORK);

  // The stop is called on the sender's own thread here, so it may only ask for the end and must
  // not wait for it.
  sending_.hook = [&](int message, zq_kvlist*) {
    if (message == ZQFT_MSG_TASK_PROGRESS) zqft_sender_stop(sending_.sender);
  };
  StartBoth();
  sending_.Add(task);
  EXPECT_EQ(sending_.Finish().Outline(), "1 2 3 4 5 6 7:-103 12");
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2 3 4 5 6 7:-103 12");
  // The part of the file that had arrived is removed when the transfer fails.
  EXPECT_TRUE(std::filesystem::is_empty(files_ / "in"));
  EXPECT_LT(watch.elapsed(), kPatience);
}

TEST_F(TransferLifecycleTest, AQuietPauseHoldsTheNextTaskAndIsNotPassedOn) {
  StartBoth();
  zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_PAUSE);
  // The end of the queue waits behind the pause as a file would. Await takes the pause out of the
  // sender's story and leaves the resume in it, while the receiver's story shows neither.
  sending_.Add(kEndTask);
  sending_.Await(ZQFT_MSG_PAUSE);
  zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_RESUME);
  EXPECT_EQ(sending_.Finish().Outline(), "1 2 3 4 9 10 12");
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2 3 4 10 12");
}

TEST_F(TransferLifecycleTest, ASenderConnectsAndClosesTheSocketItIsGiven) {
  // Bound to port 6000 so that the receiver can tell this socket by its remote address.
  const zqrudp_socket_t socket = sending_host_.Run([] { return zqrudp_socket(0, 6000, -1, 0); });
  StartBoth("rudp_raw_socket:" + std::to_string(core::rudp::HandleToNumber(socket)));
  receiving_.Await(ZQFT_MSG_CONNECT);
  EXPECT_EQ(zqft_kvlist_get(zqft_recver_get_kvcfg(receiving_.receiver), "out_remote_addr", ""),
            sending_host_.ip() + ":6000");
  sending_.Add(kEndTask);
  EXPECT_EQ(sending_.Finish().Outline(), "1 2 3 4 10 12");
  // The sender closed the socket when it was destroyed, so closing it again has to fail.
  EXPECT_EQ(zqrudp_close(socket), -1);
}

TEST_F(TransferLifecycleTest, TheLogStartsOnlyWithALevel) {
  for (const std::string level : {"0", "1"}) {
    const std::string log = files_ / (level + ".log");
    // The fixture has initialised the library already, so this call nests inside that one and
    // needs its own zqft_uninit.
    ASSERT_EQ(zqft_init2(("rudp_log_fn:" + log + "\nrudp_log_level:" + level).c_str()), 0);
    EXPECT_EQ(std::filesystem::exists(log), level == "1");
    EXPECT_EQ(zqft_uninit(), 0);
  }
  zqrudp_init_log(0, 0, nullptr);
}

}  // namespace
}  // namespace kelvo::test
