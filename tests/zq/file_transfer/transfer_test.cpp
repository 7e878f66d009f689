// A real sender and a real receiver, on different hosts.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "common/rudp/zqrudp.h"
#include "fixture.h"
#include "kelvo/zq_nat.h"
#include "support/nat_network.h"
#include "support/process.h"
#include "zq/file_transfer/progress.h"
#include "zq/packet.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// The outline on either side when one file and then the end of the queue succeed; 5 6 7 belong to
// the file.
constexpr char kOneFile[] = "1 2 3 4 5 6 7 10 12";
constexpr char kResumable[] = "file_enable_breakpoint:1\n";
constexpr size_t kMegabyte = 1000000;

// Piece by piece, since holding it all in memory takes seconds under a sanitizer.
void WriteNoise(const std::string& path, size_t size) {
  // Repeats one fixed period, cut short at the end. The bytes differ from those of Noise(size),
  // which are seeded with the size, so compare against the written file and not against Noise.
  const std::string period = Noise(kNoisePeriod);
  std::ofstream file(path, std::ios::binary);
  for (size_t done = 0; done < size; done += period.size()) {
    file << std::string_view(period).substr(0, size - done);
  }
}

// Whether `text` holds only whole UTF-8 characters of one or two bytes.
bool IsWholeCharacters(const std::string& text) {
  constexpr unsigned char kLeadMask = 0xE0, kLead = 0xC0, kFollowMask = 0xC0, kFollow = 0x80;
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < kFollow) continue;
    // Moves on to the second byte only after a valid lead. Reaching the end there means that the
    // character was cut in half.
    if ((byte & kLeadMask) != kLead || ++at == text.size()) return false;
    if ((static_cast<unsigned char>(text[at]) & kFollowMask) != kFollow) return false;
  }
  return true;
}

// A file system of a megabyte at `path`, for as long as this lasts.
class SmallDisk {
 public:
  explicit SmallDisk(std::string path) : path_(std::move(path)) {
    fs::create_directories(path_);
    // Mounting needs the rights for it. The objects that write here must be finished before the
    // destructor unmounts the disk, since open files would keep it busy.
    Shell("mount -t tmpfs -o size=1m tmpfs " + path_);
  }
  ~SmallDisk() { Shell("umount " + path_); }

  // Leaves no room at all, or takes back what that took.
  void Fill(bool full) const {
    // Two megabytes never fit, so head is bound to fail once the disk is full; "|| true" keeps
    // that expected failure from counting as one of the command.
    Shell(full ? "head -c 2M /dev/zero >" + filler() + " 2>/dev/null || true"
               : "rm -f " + filler());
  }

 private:
  std::string filler() const { return path_ + "/filler"; }

  const std::string path_;
};

class FileTransferTest : public TransferTest {
 protected:
  // An empty file, a large one, a directory and the end, over a connection that is under way.
  void ExpectAWholeQueueToArrive() {
    // The permissions checked at the end depend on the mask of the process, so it is fixed here.
    umask(022);
    constexpr size_t kLargeSize = 50 * kMegabyte;
    const std::string source = files_ / "out/large.bin";
    sending_.Add(FileTask(files_.Write("out/empty", "")));
    // The large file is written while the queue is already running, and its task is added only
    // once it is complete.
    WriteNoise(source, kLargeSize);
    sending_.Add(FileTask(source, "short_path:a\\b\ntask_token:t2\nX_UIFP_class:7b\nprivate:yes"));
    sending_.Add("method:mkdir\ndir_path:\\made/here");
    sending_.Add(kEndTask);

    const Story sent = sending_.Finish();
    const Story received = receiving_.Finish();
    for (const Story& story : {sent, received}) {
      // The directory shows as "5 7", without progress, between the large file and the end. The
      // empty file does report progress.
      ASSERT_EQ(story.Outline(), "1 2 3 4 5 6 7 5 6 7 5 7 10 12");
      // Index 1 is the large file: the empty one ended before it and the directory after it.
      const Event large = story.All(ZQFT_MSG_TASK_END)[1];
      EXPECT_EQ(large.Text("task_token") + large.Text("X_UIFP_class"), "t27b");
      EXPECT_EQ(large.Number("out_file_size"), kLargeSize);
      EXPECT_EQ(large.Number("out_file_curr_pos"), kLargeSize);
    }
    EXPECT_EQ(sent.All(ZQFT_MSG_TASK_END)[1].Number("out_file_curr_ack_pos"), kLargeSize);
    const Event large = received.All(ZQFT_MSG_TASK_END)[1];
    // The receiver gets task_token and the X_UIFP_ fields, but other fields stay with the sender.
    EXPECT_EQ(large.Text("private"), "");
    EXPECT_EQ(large.Text("out_save_file_name"), files_ / "in/a/b/large.bin");
    EXPECT_FALSE(fs::exists(large.Text("out_save_file_name_tmp")));

    // cmp compares the 50 megabytes without loading them into the test, and "equal" is printed
    // only if it succeeds.
    EXPECT_EQ(Shell("cmp " + source + " " + files_ / "in/a/b/large.bin" + " && echo equal"),
              "equal\n");
    EXPECT_EQ(fs::file_size(files_ / "in/empty"), 0u);
    EXPECT_EQ(fs::status(files_ / "in/a/b/large.bin").permissions(), fs::perms{0640});
    EXPECT_EQ(fs::status(files_ / "in/made/here").permissions(), fs::perms{0755});
  }

  // Carries the NAT commands between the two until both have a path, and returns its address.
  std::string Traverse(NatNetwork& net, const std::string& receiver_options) {
    const std::string common = "has_nat:1\n" + net.coturn().StunOptions();
    for (Owner* owner : {&sending_, &receiving_}) {
      // What the receiver raises is meant for the sender and the other way round, so `to_sender`
      // is true in the receiver's hook.
      owner->hook = [this, to_sender = owner == &receiving_](int message, zq_kvlist* list) {
        // An empty text marks a result, and the loop below ends when both sides have pushed one.
        if (message == ZQNAT_MSG_RESULT) commands_.Push({to_sender, ""});
        if (message != ZQNAT_MSG_SEND_CMD) return;
        commands_.Push({to_sender, core::KvListText(list)});
      };
    }
    receiving_.StartReceiver(net.left().host(),
                             SaveOption() + common + "nat_is_chooser:1\n" + receiver_options);
    sending_.StartSender(net.right().host(), common);
    for (int results = 0; results < 2;) {
      // The commands are handed over on the test's thread, not inside the callbacks. If none comes
      // in time, value() throws and the test fails.
      const auto [to_sender, text] = commands_.Take(2 * kPatience).value();
      if (text.empty()) {
        ++results;
      } else if (to_sender) {
        zqft_sender_put_nat_cmd(sending_.sender, text.c_str());
      } else {
        zqft_recver_put_nat_cmd(receiving_.receiver, text.c_str());
      }
    }
    // The hook runs before its event is recorded, so the result may not be in the inbox yet and
    // has to be awaited.
    return sending_.Await(ZQNAT_MSG_RESULT).Text("nat_out_3parts_addr_list");
  }

  // Sends one file and the end, and returns the sender's and the receiver's story.
  std::pair<Story, Story> Transfer(const std::string& task, const std::string& options = "") {
    StartBoth("", options);
    // One task and then the end, so both objects finish by themselves. The sender is collected
    // first, and the receiver's events wait in its own inbox.
    sending_.Add(task);
    sending_.Add(kEndTask);
    return {sending_.Finish(), receiving_.Finish()};
  }

  // Where the receiver collects the file at `source`.
  static std::string TemporaryName(const std::string& source) {
    // The name depends on the path, size and modification time of the source. An unchanged file
    // finds its leftover again and a changed one does not, so call this after the source has been
    // written. Very long names are shortened by the product but not here.
    struct stat status {};
    stat(source.c_str(), &status);
    const std::string facts =
        source + "|" + std::to_string(status.st_size) + "|" + std::to_string(status.st_mtime);
    char digest[33];
    core::ft_md5_buf(facts.data(), facts.size(), digest);
    return "in/" + fs::path(source).filename().string() + "_" + digest + ".tmp";
  }

  void LimitRate(size_t bytes_a_second) { LimitRate(sending_, bytes_a_second); }
  static void LimitRate(const Owner& sending, size_t bytes_a_second) {
    const std::string text = "option:set_rate_limit\nmax_rate:" + std::to_string(bytes_a_second);
    ASSERT_EQ(zqft_sender_setopt(sending.sender, text.c_str()), 0);
  }

  void AwaitSize(const std::string& name, size_t size) {
    // Existence is awaited first, because file_size throws for a file that is not there. A failed
    // assertion leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(files_ / name); }));
    ASSERT_TRUE(WaitUntil([&] { return fs::file_size(files_ / name) >= size; }));
  }

  // Pauses the sender as soon as some of its file has left, once.
  void PauseOnceUnderWay() {
    // Runs on the sender's thread. Reports go on after a resume, and `paused` keeps them from
    // pausing the sender a second time.
    sending_.hook = [this, paused = false](int message, zq_kvlist* task) mutable {
      if (message != ZQFT_MSG_TASK_PROGRESS) return;
      // The first report can come at position 0, before any byte has left. The std::string makes
      // this compare the text and not the pointers.
      const bool under_way = zqft_kvlist_get(task, "out_file_curr_pos", "") != std::string("0");
      if (under_way && !std::exchange(paused, true)) {
        zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_PAUSE);
      }
    };
  }

  // Whether it is for the sender, and a NAT command; an empty one stands for a result.
  Inbox<std::pair<bool, std::string>> commands_;
};

TEST_F(FileTransferTest, AQueueArrivesThroughAnAcceptorDespiteLoss) {
  sending_host_.LoseIncoming(5);
  receiving_host_.LoseIncoming(5);
  Owner accepting;
  accepting.StartAcceptor(receiving_host_, "");
  sending_.StartSender(
      sending_host_, DialOption(zqft_acceptor_get_listen_port(accepting.acceptor)) + "auth_msg:a");
  const Event accepted = accepting.Await(ZQFT_MSG_ACCEPT);
  EXPECT_TRUE(accepted.Text("out_remote_addr").starts_with(sending_host_.ip() + ":"));
  // The acceptor is gone before the receiver starts, so the accepted socket must outlive it. Until
  // then the sender waits for an answer to its authentication.
  zqft_acceptor_stop(accepting.acceptor);
  // Await has taken the accept event, so the exit is all that is left.
  EXPECT_EQ(accepting.Finish().Outline(), "12");

  // The receiver is given the accepted connection by number instead of listening on a port of its
  // own.
  StartReceiver("auth_msg:a\nrudp_raw_socket:" + accepted.Text("out_rudp_socket"));
  ExpectAWholeQueueToArrive();
}

TEST_F(FileTransferTest, AQueueArrivesThroughAPunchedHole) {
  NatNetwork net;
  // The sender sees the other side at the public address of the left NAT, with the port that the
  // receiver was told to bind. The entry ends in 2 here and in 4 on the relayed path below.
  EXPECT_EQ(Traverse(net, "nat_bind_port:4000"), net.left().public_ip() + ":4000:2");
  const zq_kvlist* nat_options = zqft_recver_get_nat_kvcfg(receiving_.receiver);
  EXPECT_STREQ(zqft_kvlist_get(nat_options, "nat_out_bind_port", ""), "4000");
  ExpectAWholeQueueToArrive();
}

TEST_F(FileTransferTest, AQueueArrivesThroughARelay) {
  NatNetwork net;
  // Without a direct path the relay is the only way left. Its options go to the receiver alone.
  net.BlockDirectPath();
  EXPECT_TRUE(Traverse(net, net.coturn().TurnOptions()).ends_with(":4"));
  ExpectAWholeQueueToArrive();
  // A refresh with a lifetime of 0 is how a TURN client gives its allocation back, so this shows
  // that the relay is released and not left to expire.
  EXPECT_TRUE(net.coturn().process().WaitForOutput("lifetime=0"));
}

TEST_F(FileTransferTest, AWrongAuthenticationTextEndsBothSides) {
  // One text is the beginning of the other, so a comparison that stops at the shorter one would
  // let them pass.
  StartBoth("auth_msg:open", "auth_msg:open sesame");
  EXPECT_EQ(sending_.Finish().Outline(), "1 2 3 4:-104 12");
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2 3 4:-104 12");
}

TEST_F(FileTransferTest, ATransferCutOffHalfWayResumes) {
  const std::string content = Noise(4 * kMegabyte);
  const std::string source = files_.Write("out/film", content);
  // Both sides notice the cut after three seconds of silence, which keeps the test short.
  const std::string impatient = "rudp_max_heartbeat_tmo_sec:3";
  StartBoth(impatient, impatient);
  // Four megabytes take about four seconds at this rate, which leaves time to cut the link after
  // the first.
  LimitRate(kMegabyte);
  receiving_.Await(ZQFT_MSG_AUTH);
  sending_.Add(FileTask(source, kResumable));
  AwaitSize(TemporaryName(source), kMegabyte);
  // The pause keeps the file from being finished before the link is cut.
  zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_PAUSE);
  receiving_host_.DropIncoming();
  zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_RESUME);
  EXPECT_NE(sending_.Finish().All(ZQFT_MSG_TASK_END).at(0).error, 0);
  // The 4 is absent because the authentication event was awaited above.
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2 3 5 6 7:-103 12");
  EXPECT_FALSE(fs::exists(files_ / "in/film"));
  // Read after the receiver has finished, when the leftover no longer grows.
  const uint64_t kept = fs::file_size(files_ / TemporaryName(source));
  receiving_host_.Heal();

  const auto [sent, received] = Transfer(FileTask(source, kResumable));
  for (const Story& story : {sent, received}) {
    ASSERT_EQ(story.Outline(), kOneFile);
    const Event end = story.All(ZQFT_MSG_TASK_END)[0];
    EXPECT_EQ(end.Number("out_file_start_pos"), kept);
    // The current position counts from where this transfer started. With 1500000 bytes kept, it
    // ends at 2500000, not at 4000000.
    EXPECT_EQ(end.Number("out_file_curr_pos"), content.size() - kept);
  }
  EXPECT_TRUE(files_.Read("in/film") == content);
}

TEST_F(FileTransferTest, ARetryWithoutResumeOutlivesTheTransferThatItReplaces) {
  // A port known beforehand lets the drop rule below hit this sender alone, while the retry gets
  // through from another port.
  constexpr uint32_t kFirstPort = 6000;
  const std::string content = Noise(2 * kMegabyte);
  const std::string source = files_.Write("out/film", content);
  const zqrudp_socket_t first =
      sending_host_.Run([] { return zqrudp_socket(0, kFirstPort, -1, 0); });
  // The first receiver gives up on a silent sender after three seconds.
  StartBoth("rudp_raw_socket:" + std::to_string(core::rudp::HandleToNumber(first)),
            "rudp_max_heartbeat_tmo_sec:3");
  LimitRate(kMegabyte);
  sending_.Add(FileTask(source));
  // At a megabyte a second the file takes about two seconds, so a quarter of a megabyte is well
  // before its end.
  AwaitSize(TemporaryName(source), kMegabyte / 4);
  // The sender is gone without a word.
  receiving_host_.DropIncoming("udp sport " + std::to_string(kFirstPort));
  // The sender's goodbye is dropped with its other packets, so the first receiver still believes
  // in the connection and has not let go of its temporary file.
  zqft_sender_stop(sending_.sender);
  sending_.Finish();

  // The source has not changed, so the retry arrives at the same temporary name as the transfer
  // that is still dying.
  Owner retrying_sender;
  Owner retrying_receiver;
  retrying_receiver.StartReceiver(receiving_host_, SaveOption());
  retrying_sender.StartSender(sending_host_,
                              DialOption(zqft_recver_get_listen_port(retrying_receiver.receiver)));
  // Slow enough to be under way still when the first receiver gives up.
  LimitRate(retrying_sender, kMegabyte / 2);
  retrying_sender.Add(FileTask(source));
  retrying_sender.Add(kEndTask);
  EXPECT_EQ(retrying_sender.Finish().Outline(), kOneFile);
  EXPECT_EQ(retrying_receiver.Finish().Outline(), kOneFile);
  // This receiver fails while or after the retry writes, and its clean-up must not take away what
  // belongs to the retry.
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2 3 4 5 6 7:-103 12");
  EXPECT_TRUE(files_.Read("in/film") == content);
  EXPECT_FALSE(fs::exists(files_ / TemporaryName(source)));
}

TEST_F(FileTransferTest, ARetryWaitingForItsTurnEndsWhenItsSenderGoes) {
  const std::string content = Noise(kMegabyte);
  const std::string source = files_.Write("out/film", content);
  // Set before StartBoth, since the hook may be changed only while there is no object.
  PauseOnceUnderWay();
  StartBoth();
  sending_.Add(FileTask(source));
  sending_.Add(kEndTask);
  // Paused with part of the file written, the first transfer holds it for as long as it likes.
  sending_.Await(ZQFT_MSG_PAUSE);

  Owner retrying_sender;
  Owner retrying_receiver;
  // The short heartbeat limit is there for the retry, which has to notice that its sender is gone
  // while it waits for the file.
  retrying_receiver.StartReceiver(receiving_host_, SaveOption() + "rudp_max_heartbeat_tmo_sec:3");
  retrying_sender.StartSender(sending_host_,
                              DialOption(zqft_recver_get_listen_port(retrying_receiver.receiver)));
  retrying_sender.Add(FileTask(source));
  // The task has begun but cannot go on, as the first transfer holds the same temporary file.
  retrying_receiver.Await(ZQFT_MSG_TASK_BEGIN);
  zqft_sender_stop(retrying_sender.sender);
  retrying_sender.Finish();
  EXPECT_EQ(retrying_receiver.Await(ZQFT_MSG_TASK_END).error, ZQFT_ERROR_NETWORK);
  // Begin and end were awaited and are not listed. That no progress shows means that the retry
  // never got its turn.
  EXPECT_EQ(retrying_receiver.Finish().Outline(), "1 2 3 4 12");

  // The first transfer must be untouched by the retry that came and went, and it completes from
  // where it was paused.
  EXPECT_EQ(zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_RESUME), 0);
  EXPECT_EQ(sending_.Finish().All(ZQFT_MSG_TASK_END).at(0).error, 0);
  EXPECT_EQ(receiving_.Finish().Outline(), kOneFile);
  EXPECT_TRUE(files_.Read("in/film") == content);
}

TEST_F(FileTransferTest, ANameAsLongAsTheFileSystemTakesArrivesAndResumes) {
  // A temporary name adds 37 bytes: an underscore, 32 digits and ".tmp". With a limit of 255 bytes
  // for a name, 218 still fit and 219 is the first length that has to be shortened.
  for (const size_t length : {219, 240, 255}) {
    SCOPED_TRACE(length);
    // Its characters take two bytes each, so that a cut may fall inside one.
    std::string name = "n";
    while (name.size() + 2 <= length) name += "\u00fc";
    // One byte and then pairs give odd lengths, so 219 and 255 are met exactly. For 240 the loop
    // stops at 239 and this adds one more "n".
    name.resize(length, 'n');
    const std::string content = Noise(kMegabyte);
    const std::string source = files_.Write("out/" + name, content);

    StartBoth();
    LimitRate(kMegabyte);
    sending_.Add(FileTask(source, kResumable));
    // The name is taken from the event, because TemporaryName does not shorten it.
    const std::string temporary =
        receiving_.Await(ZQFT_MSG_TASK_PROGRESS).Text("out_save_file_name_tmp");
    ASSERT_TRUE(WaitUntil([&] { return fs::file_size(temporary) > 0; }));
    // The owner is handed the name as text, which a cut character would spoil.
    EXPECT_TRUE(IsWholeCharacters(temporary)) << temporary;
    // The whole megabyte needs about a second at this rate, so the stop falls within the file and
    // leaves a part to resume.
    zqft_recver_stop(receiving_.receiver);
    sending_.Finish();
    receiving_.Finish();
    const uint64_t kept = fs::file_size(temporary);

    const auto [sent, received] = Transfer(FileTask(source, kResumable));
    EXPECT_EQ(sent.Outline(), kOneFile);
    EXPECT_EQ(received.Outline(), kOneFile);
    EXPECT_EQ(received.All(ZQFT_MSG_TASK_END).at(0).Number("out_file_start_pos"), kept);
    EXPECT_TRUE(files_.Read("in/" + name) == content);
    EXPECT_FALSE(fs::exists(temporary));
  }
}

TEST_F(FileTransferTest, ALeftoverThatCannotBeContinuedIsStartedOver) {
  // The first two leftovers are longer than their files, so there is nothing to continue. The
  // third is short enough, but resuming was not asked for, and continuing it would leave "xx" at
  // the start.
  const struct {
    std::string content, leftover, options;
  } cases[] = {{"short", "much longer", kResumable},
               {"", "longer than nothing", kResumable},
               {"not resumable", "xx", ""}};
  for (const auto& [content, leftover, options] : cases) {
    SCOPED_TRACE(leftover);
    const std::string source = files_.Write("out/note", content);
    // Written after the source, whose size and time are part of this name.
    const std::string temporary = files_.Write(TemporaryName(source), leftover);
    const auto [sent, received] = Transfer(FileTask(source, options));
    EXPECT_EQ(sent.Outline(), kOneFile);
    EXPECT_EQ(received.Outline(), kOneFile);
    EXPECT_EQ(files_.Read("in/note"), content);
    EXPECT_FALSE(fs::exists(temporary));
  }
}

TEST_F(FileTransferTest, AnExistingFileIsReplacedOrKeptAsAsked) {
  files_.Write("in/report.txt", "old");
  files_.Write("in/v1.0/data", "old");
  const std::string report = FileTask(files_.Write("out/report.txt", "new"));
  const std::string data = FileTask(files_.Write("out/data", "new"), "short_path:v1.0");
  // The same report is sent twice to get the copies 1 and 2. For "v1.0/data" the only dot is in
  // the folder's name, so the number has to go at the end of the file's name.
  for (const std::string& task : {report, report, data}) Transfer(task, "what_if_file_exists:1");
  for (const char* name : {"in/report(1).txt", "in/report(2).txt", "in/v1.0/data(1)"}) {
    EXPECT_EQ(files_.Read(name), "new") << name;
  }
  EXPECT_EQ(files_.Read("in/report.txt"), "old");

  // Without the option the existing file is replaced.
  Transfer(report);
  EXPECT_EQ(files_.Read("in/report.txt"), "new");

  // Past nine copies a timestamp joins the number.
  for (int copy = 3; copy <= 9; ++copy) {
    // Copies 1 and 2 exist from above, so this takes up all the numbers to 9 and the next copy
    // becomes "report(10_", digits and ").txt".
    files_.Write("in/report(" + std::to_string(copy) + ").txt", "");
  }
  const Story received = Transfer(report, "what_if_file_exists:1").second;
  const std::string stored =
      fs::path(received.All(ZQFT_MSG_TASK_END).at(0).Text("out_save_file_name")).filename();
  EXPECT_TRUE(std::regex_match(stored, std::regex(R"(report\(10_[0-9]+\)\.txt)"))) << stored;
  EXPECT_EQ(files_.Read("in/" + stored), "new");
}

TEST_F(FileTransferTest, AFileThatAppearsDuringTheTransferIsKeptToo) {
  receiving_.hook = [&](int message, zq_kvlist*) {
    // By now the transfer is under way and the name was free when it began, so the receiver has to
    // look again when it puts the file in place.
    if (message == ZQFT_MSG_TASK_PROGRESS) files_.Write("in/essay.txt", "anna's");
  };
  const auto [sent, received] =
      Transfer(FileTask(files_.Write("out/essay.txt", "ben's")), "what_if_file_exists:1");
  EXPECT_EQ(files_.Read("in/essay.txt"), "anna's");
  EXPECT_EQ(files_.Read("in/essay(1).txt"), "ben's");
  // The name in the last event is the one finally used, not the one planned at the start.
  EXPECT_EQ(received.All(ZQFT_MSG_TASK_END).at(0).Text("out_save_file_name"),
            files_ / "in/essay(1).txt");
}

TEST_F(FileTransferTest, TheReceiversOwnerMayRedirectATask) {
  receiving_.hook = [&](int message, zq_kvlist* task) {
    if (message != ZQFT_MSG_TASK_BEGIN) return;
    // The hook gets the receiver's own list, so the change takes effect before the file is opened.
    // The owner may name a folder outside the save path, which a sender may not.
    zqft_kvlist_set(task, "file_save_path", (files_ / "elsewhere").c_str());
  };
  Transfer(FileTask(files_.Write("out/note", "text")));
  EXPECT_EQ(files_.Read("elsewhere/note"), "text");
}

TEST_F(FileTransferTest, AFailedWriteIsNoSuccessForTheSender) {
  const SmallDisk disk(files_ / "in");
  files_.Write("in/note", "old");
  // The small file has left by the time the write fails; the large one is still being sent.
  for (const auto& [size, error] : {std::pair{size_t{3}, "-1"}, {30 * kMegabyte, "-103"}}) {
    const std::string source = files_.Write("out/note", Noise(size));
    // The small file fails only on a disk that is already full. The large one cannot fit in a
    // megabyte anyway, so the filler is removed and its first blocks do get written.
    disk.Fill(size < kMegabyte);
    const auto [sent, received] = Transfer(FileTask(source));
    EXPECT_EQ(sent.Outline(), std::string("1 2 3 4 5 6 7:") + error + " 12");
    EXPECT_EQ(received.Outline(), "1 2 3 4 5 6 7:-101 12");
    // The old file is untouched, since the new content goes to a temporary file first.
    EXPECT_EQ(files_.Read("in/note"), "old");
    EXPECT_FALSE(fs::exists(files_ / TemporaryName(source)));
  }
}

TEST_F(FileTransferTest, AFailedRenameIsNoSuccessForTheSender) {
  files_.Write("in/note", "old");
  receiving_.hook = [](int message, zq_kvlist* task) {
    if (message != ZQFT_MSG_TASK_PROGRESS) return;
    // Deletes the temporary file while the receiver is still writing to it. The writes go on, and
    // only the move to the final name finds nothing there.
    fs::remove(zqft_kvlist_get(task, "out_save_file_name_tmp", ""));
  };
  const auto [sent, received] = Transfer(FileTask(files_.Write("out/note", "new")));
  EXPECT_EQ(sent.Outline(), "1 2 3 4 5 6 7:-1 12");
  EXPECT_EQ(received.Outline(), "1 2 3 4 5 6 7:-109 12");
  EXPECT_EQ(files_.Read("in/note"), "old");
}

TEST_F(FileTransferTest, TheFirstFailedTaskEndsBothSides) {
  files_.Write("in/taken", "by a file");
  // "taken" can now be opened as a relative path, so the third case shows that such a path is
  // refused although the file exists.
  fs::current_path(files_ / "in");
  const struct {
    std::string task, sent, received;
  } cases[] = {{FileTask(""), "5 7:-1 ", ""},
               {FileTask(files_ / "missing"), "5 7:-101 ", ""},
               {FileTask("taken"), "5 7:-105 ", ""},
               {"method:mkdir\ndir_path:taken/below", "5 7:-103 ", "5 7:-102 "},
               {"method:dance", "", ""}};
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.task);
    const auto [sent, received] = Transfer(expected.task);
    EXPECT_EQ(sent.Outline(), "1 2 3 4 " + expected.sent + "12");
    EXPECT_EQ(received.Outline(), "1 2 3 4 " + expected.received + "12");
  }
  // Leaves the scratch folder, so that no later test runs inside it.
  fs::current_path("/");
}

TEST_F(FileTransferTest, KeepsToARateLimit) {
  constexpr size_t kRate = 300000;
  constexpr Duration kExpected = 5s;
  constexpr Duration kTolerance = kExpected / 10;
  // 300000 bytes a second for five seconds make a file of 1500000 bytes.
  const std::string source = files_.Write("out/film", Noise(kRate * (kExpected / 1s)));
  StartBoth();
  LimitRate(kRate);
  // Waits for the connection to be ready, so that only the transfer is timed.
  receiving_.Await(ZQFT_MSG_AUTH);
  const Stopwatch watch;
  sending_.Add(FileTask(source, "file_update_time_msec:200"));
  EXPECT_EQ(receiving_.Await(ZQFT_MSG_TASK_END).error, 0);
  EXPECT_NEAR(watch.elapsed().count(), kExpected.count(), kTolerance.count());

  sending_.Add(kEndTask);
  const auto progress = sending_.Finish().All(ZQFT_MSG_TASK_PROGRESS);
  // A report every 200 ms for five seconds makes about 25; the bounds leave room for a slow
  // machine.
  ASSERT_GT(progress.size(), 4u);
  EXPECT_LT(progress.size(), 35u);
  const Event& halfway = progress[progress.size() / 2];
  EXPECT_GT(halfway.Number("out_file_curr_ack_pos"), 0u);
  // Half way through, some of what was sent is still unconfirmed, so the confirmed position has to
  // lag behind the sent one.
  EXPECT_LT(halfway.Number("out_file_curr_ack_pos"), halfway.Number("out_file_curr_pos"));
  EXPECT_GT(halfway.Number("out_file_ack_rate"), 0u);
}

TEST_F(FileTransferTest, APauseIsAnnouncedOnceAndHoldsTheFile) {
  const std::string content = Noise(kMegabyte);
  const std::string source = files_.Write("out/film", content);
  PauseOnceUnderWay();
  std::vector<uint64_t> sizes;
  receiving_.hook = [&](int message, zq_kvlist*) {
    if (message != ZQFT_MSG_PAUSE && message != ZQFT_MSG_RESUME) return;
    // Runs on the receiver's thread, at the pause and again at the resume. The test reads `sizes`
    // after Finish, when that thread has ended.
    sizes.push_back(fs::file_size(files_ / TemporaryName(source)));
  };
  // 100 is below the smallest block size and is raised to 1024, as the sizes at the end show.
  StartBoth("send_pause_cmd:1\nfile_block_size:100");
  sending_.Add(FileTask(source));
  sending_.Add(kEndTask);
  sending_.Await(ZQFT_MSG_PAUSE);
  receiving_.Await(ZQFT_MSG_PAUSE);
  // Time for many blocks, had the pause not held them back: the file must not grow meanwhile, as
  // the sizes taken at the pause and at the resume show.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(zqft_sender_ctrl(sending_.sender, ZQFT_CTRL_RESUME), 0);

  for (const Story& story : {sending_.Finish(), receiving_.Finish()}) {
    // The one pause of each side was awaited above, so a second would still be listed here. The
    // resume was not awaited and shows once.
    EXPECT_EQ(story.All(ZQFT_MSG_PAUSE).size(), 0u);
    EXPECT_EQ(story.All(ZQFT_MSG_RESUME).size(), 1u);
  }
  // The pause came after one block, of the smallest size there is.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{1024, 1024}));
  EXPECT_TRUE(files_.Read("in/film") == content);
}

TEST(AcknowledgedPositionTest, NeverClaimsMoreThanHasArrived) {
  using core::ft::AcknowledgedPosition;
  // The third argument is what the peer has confirmed, counted in bytes on the wire, where a block
  // of 4096 takes 4104 with its header. Nothing confirmed gives 0.
  EXPECT_EQ(AcknowledgedPosition(4096, 4104, 0, 4096), 0u);
  EXPECT_EQ(AcknowledgedPosition(100, 108, 0, 4096), 0u);
  // Of three blocks sent, 4104 bytes are confirmed. That is one whole packet, so the position is
  // 4096 without its eight header bytes.
  EXPECT_EQ(AcknowledgedPosition(3 * 4096, 3 * 4104, 4104, 4096), 4096u);
  // Sixteen more bytes are confirmed than the file's packets had, and the result still stops at
  // the 4096 that were sent.
  EXPECT_EQ(AcknowledgedPosition(4096, 4104, 4104 + 16, 4096), 4096u);
}

}  // namespace
}  // namespace kelvo::test
