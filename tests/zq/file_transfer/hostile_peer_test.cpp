// A real receiver against a scripted sender, and a real sender against a scripted receiver.
#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "common/rudp/zqrudp.h"
#include "fixture.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using core::rudp::UniqueSocket;
using namespace std::string_literals;

constexpr int kPatienceMs = static_cast<int>(kPatience.count());

// Spelled out here, so that the wire format is checked against more than itself.
std::string Packet(char type, const std::string& text = "", const std::string& payload = "") {
  // The total counts the eight header bytes as well, and both lengths are written high byte first.
  // Packet(1, "auth_msg:\r") has ten bytes of text, so it starts with 0 0 0 18 1 0 0 10.
  const size_t total = 8 + text.size() + payload.size();
  return std::string{0,    0, char(total >> 8),       char(total),
                     type, 0, char(text.size() >> 8), char(text.size())} +
         text + payload;
}

const std::string kHello = Packet(1, "auth_msg:\r");
const std::string kGoodbye = Packet(41, "method:taskque_end\r");

// Later fields replace earlier ones.
std::string Offer(const std::string& fields) {
  // The size of 4 fits the payloads "good" and "evil", so an offer that is wrongly accepted would
  // be completed by the data sent after it and leave a file to be found.
  return Packet(11, "method:sendfile\rfile_name:f\rfile_uuid:id\rfile_size:4\r" + fields);
}

std::string Data(const std::string& bytes) { return Packet(31, "", bytes); }

// Writes all of `script` at once, and returns what the peer says until it hangs up.
std::string Play(zqrudp_socket_t socket, const std::string& script) {
  // Nothing is read before the whole script is out, so the peer gets packets that a real sender
  // would hold back until it had an answer.
  EXPECT_EQ(zqrudp_send(socket, script.data(), int(script.size()), kPatienceMs, 0),
            int(script.size()));
  std::string heard;
  char buffer[1024];
  for (int count; (count = zqrudp_recv(socket, buffer, sizeof(buffer), kPatienceMs, 0)) > 0;) {
    heard.append(buffer, count);
  }
  return heard;
}

// One side of each connection is a real object and the other a fixed script. What the real side
// sent back is kept in `heard_`, for tests that check the answers too.
class HostilePeerTest : public TransferTest {
 protected:
  // The receiver's outline from authentication on.
  std::string Receive(const std::string& script) {
    StartReceiver();
    // The dialled socket is a temporary that lives to the end of this statement, so the connection
    // stays open while Play listens and is given up before Finish waits for the receiver.
    heard_ = Play(Dial(zqft_recver_get_listen_port(receiving_.receiver)).get(), script);
    // The steps before authentication are the same in these runs and are cut off. An outline
    // shorter than that prefix makes substr throw, which fails the test.
    return receiving_.Finish().Outline().substr("1 2 3 "s.size());
  }

  // A connection from the sending host to `port` on the receiving host.
  UniqueSocket Dial(uint32_t port) const {
    // The socket is made inside Run so that it belongs to the sending host. inet_addr yields
    // network byte order, while the connect call is given the address in host order, hence the
    // ntohl.
    UniqueSocket socket(sending_host_.Run([] { return zqrudp_socket(0, 0, -1, 0); }));
    EXPECT_EQ(zqrudp_connect(socket.get(), ntohl(inet_addr(receiving_host_.ip().c_str())), port,
                             kPatienceMs),
              0);
    return socket;
  }

  // The sender's outline from authentication on.
  std::string Send(const std::string& options, const std::vector<std::string>& tasks,
                   const std::string& script) {
    // A new port for each call keeps a listener clear of the one before it.
    const UniqueSocket listener(
        receiving_host_.Run([] { return zqrudp_socket(0, ++port_, -1, 1); }));
    // Listening starts before the sender does, so its first attempt to connect finds the port
    // open.
    zqrudp_listen(listener.get());
    sending_.StartSender(sending_host_, DialOption(port_) + options);
    for (const std::string& task : tasks) sending_.Add(task);
    // The tasks are queued before the connection is accepted. They wait in the sender until the
    // script has answered its authentication.
    sending_.Add(kEndTask);
    zqrudp_socket_t accepted = nullptr;
    EXPECT_EQ(zqrudp_accept(listener.get(), &accepted, kPatienceMs), 0);
    heard_ = Play(UniqueSocket(accepted).get(), script);
    return sending_.Finish().Outline().substr("1 2 3 "s.size());
  }

  // Directories are listed as well as files. The iterator does not descend into links to
  // directories, so a link shows by its own name and the content behind it does not.
  std::set<std::string> Tree() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(files_.path())) {
      names.insert(entry.path().lexically_relative(files_.path()));
    }
    return names;
  }

  // Static, so that the numbers go on rising from one test to the next within the process.
  static inline uint32_t port_ = 5000;
  std::string heard_;
};

TEST_F(HostilePeerTest, NoPathLeadsOutOfTheSavePath) {
  const std::string in = files_ / "in";
  std::vector<std::string> tasks;
  // Neither a uuid nor a file name may be empty or lead elsewhere, and a backslash counts as a
  // separator just as a slash does.
  for (const char* fields : {"file_uuid:/../../x", "file_uuid:a\\b", "file_uuid:", "file_name:..",
                             "file_name:../f", "file_name:..\\f", "file_name:", "short_path:..",
                             "short_path:a/../../b", "short_path:a\\..\\..\\b"}) {
    tasks.push_back(Offer(fields));
  }
  // The second path ends in "inbox": it begins with the same text as the save path but is a folder
  // beside it, so comparing the text alone would let it pass. The last one is relative.
  for (const std::string& path : {files_.path(), in + "box", in + "/../x", in + "\\..\\x", "in"s}) {
    tasks.push_back(Offer("file_save_path:" + path));
    tasks.push_back(Packet(11, "method:mkdir\rdir_path:d\rfile_save_path:" + path));
  }
  tasks.push_back(Packet(11, "method:mkdir\rdir_path:../d"));
  tasks.push_back(Packet(11, "method:mkdir\rdir_path:\\..\\d"));

  for (const std::string& task : tasks) {
    // Skips the eight header bytes, so that the trace shows the readable fields.
    SCOPED_TRACE(task.substr(8));
    EXPECT_EQ(Receive(kHello + task + Data("evil")), "4 5 7:-105 12");
    // Not even the save folder may have been created for a task that is refused.
    EXPECT_EQ(Tree(), std::set<std::string>{});
  }
}

TEST_F(HostilePeerTest, PathsInsideTheSavePathAreHonoured) {
  // The second file's four bytes come in two packets. Its short path begins with a slash and has
  // two dots inside a name, and neither makes it leave the folder.
  const std::string script = kHello + Offer("short_path:box\rX_UIFP_a:1\r") + Data("good") +
                             Offer("short_path:/a..b\rfile_save_path:" + files_ / "in/sub") +
                             Data("go") + Data("od") + kGoodbye;
  EXPECT_EQ(Receive(script), "4 5 6 7 5 6 7 10 12");
  EXPECT_EQ(Tree(), (std::set<std::string>{"in", "in/box", "in/box/f", "in/sub", "in/sub/a..b",
                                           "in/sub/a..b/f"}));
  // The X_UIFP_ field comes back in the answer to its own task and not in the next one. Each file
  // is confirmed once, however many data packets it took.
  EXPECT_EQ(heard_, Packet(2) + Packet(12, "start_pos:0\rX_UIFP_a:1\r") + Packet(13) +
                        Packet(12, "start_pos:0\r") + Packet(13) + Packet(42));
}

TEST_F(HostilePeerTest, NoLinkBelowTheSavePathIsFollowed) {
  const std::string in = files_ / "in";
  const std::string victim = files_.Write("elsewhere/victim", "precious");
  fs::create_directories(in);
  fs::create_directory_symlink(files_ / "elsewhere", in + "/dlink");
  // The receiver collects a file under its name, an underscore, the uuid and ".tmp". These links
  // therefore lie exactly where the offers below, with the uuids id, named and hard, would be
  // written.
  fs::create_symlink(victim, in + "/f_id.tmp");
  fs::create_symlink(victim, in + "/f_named.tmp");
  fs::create_hard_link(victim, in + "/f_hard.tmp");
  const std::string resumable = "file_enable_breakpoint:1\r";
  const std::string tasks[] = {Offer("short_path:dlink"),
                               Offer("short_path:/dlink/deeper"),
                               Offer("file_save_path:" + in + "/dlink"),
                               Offer(""),
                               Offer(resumable),
                               Offer("file_uuid:named\r" + resumable),
                               Offer("file_uuid:hard\r"),
                               Offer("file_uuid:hard\r" + resumable),
                               Packet(11, "method:mkdir\rdir_path:dlink/newdir"),
                               Packet(11, "method:mkdir\rdir_path:dlink")};
  // Taken after the links are in place, so that the comparison shows both added and removed
  // entries.
  const std::set<std::string> before = Tree();
  for (const std::string& task : tasks) {
    SCOPED_TRACE(task.substr(8));
    EXPECT_EQ(Receive(kHello + task + Data("evil")), "4 5 7:-105 12");
    EXPECT_EQ(files_.Read("elsewhere/victim"), "precious");
    EXPECT_EQ(Tree(), before);
  }
}

TEST_F(HostilePeerTest, TheSavePathMayBeALinkAndALinkAtTheTargetIsReplaced) {
  const std::string victim = files_.Write("elsewhere/victim", "precious");
  fs::create_directories(files_ / "real");
  // The save path is the receiver's own choice and may be a link, unlike the folders below it. The
  // link at the target name must give way to a new file instead of being written through.
  fs::create_directory_symlink(files_ / "real", files_ / "in");
  fs::create_symlink(victim, files_ / "real/f");
  EXPECT_EQ(Receive(kHello + Offer("") + Data("good") + kGoodbye), "4 5 6 7 10 12");
  EXPECT_EQ(files_.Read("real/f"), "good");
  EXPECT_FALSE(fs::is_symlink(files_ / "real/f"));
  EXPECT_EQ(files_.Read("elsewhere/victim"), "precious");
}

TEST_F(HostilePeerTest, ASizeMustBeANumberThatAFileCanHave) {
  const std::string without_size = Packet(11, "method:sendfile\rfile_name:f\rfile_uuid:id\r");
  // The last two sizes are 2^63, one more than a signed 64-bit number holds, and 2^64, which would
  // wrap to 0 in an unsigned one. Signs, blanks and trailing letters are refused too, as is having
  // no size.
  std::vector<std::string> tasks = {without_size};
  for (const char* size :
       {"", "four", "-5", "4x", " 4", "+4", "9223372036854775808", "18446744073709551616"}) {
    tasks.push_back(Offer("file_size:"s + size));
  }
  for (const std::string& task : tasks) {
    SCOPED_TRACE(task.substr(8));
    EXPECT_EQ(Receive(kHello + task + Data("evil")), "4 5 7:-105 12");
    EXPECT_EQ(Tree(), std::set<std::string>{});
  }
  // A large size is taken, since a disk that fills up shows as a failed write.
  EXPECT_EQ(Receive(kHello + Offer("file_size:1000000000000000000") + Data("evil") + Packet(20)),
            "4 5 6 7:-103 12");
}

TEST_F(HostilePeerTest, TheOwnerIsNeverHandedAPathThatTheSenderMadeUp) {
  // Both tasks carry forged names. The second has an empty file name and is refused before the
  // receiver works out names of its own, so whatever the hook found under these keys would have
  // come from the sender.
  receiving_.hook = [](int, zq_kvlist* task) {
    for (const char* key : {"out_save_file_name", "out_save_file_name_tmp"}) {
      EXPECT_STREQ(zqft_kvlist_get(task, key, ""), "");
    }
  };
  const std::string forged = "out_save_file_name:/etc/a\rout_save_file_name_tmp:/etc/b\r";
  EXPECT_EQ(Receive(kHello + Packet(11, "method:mkdir\r" + forged) + Offer(forged + "file_name:")),
            "4 5 7 5 7:-105 12");
}

TEST_F(HostilePeerTest, SendersThatNeverAuthenticateAreLetGo) {
  constexpr int kPeers = 200;
  constexpr Duration kLimit = 3s;
  std::vector<Owner> receivers(kPeers);
  std::atomic<int> accepted = 0;
  std::atomic<int> started = 0;
  Owner accepting;
  accepting.hook = [&](int message, zq_kvlist* connection) {
    if (message != ZQFT_MSG_ACCEPT) return;
    const std::string socket = zqft_kvlist_get(connection, "out_rudp_socket", "");
    // `accepted` picks the receiver and `started` counts it once it exists. The test thread leaves
    // the receivers alone until `started` reaches kPeers, since this hook runs on the acceptor's
    // thread.
    receivers.at(accepted++)
        .StartReceiver(receiving_host_,
                       SaveOption() + "accept_timeout_sec:3\nrudp_raw_socket:" + socket);
    ++started;
  };
  accepting.StartAcceptor(receiving_host_, "");
  // Counted with the acceptor running and no receiver yet, so the count must come back down to
  // this while the acceptor still lives.
  const size_t threads = ThreadCount();
  const Stopwatch watch;
  std::vector<UniqueSocket> peers;
  for (int peer = 0; peer < kPeers; ++peer) {
    peers.push_back(Dial(zqft_acceptor_get_listen_port(accepting.acceptor)));
  }
  ASSERT_TRUE(WaitUntil([&] { return started == kPeers; }));
  for (Owner& receiver : receivers) EXPECT_EQ(receiver.Finish().Outline(), "1 2 3 4:-103 12");
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }, 1s)) << ThreadCount();
  EXPECT_GE(watch.elapsed(), kLimit);
  // The receivers have to time out side by side: one after the other, 200 waits of three seconds
  // would take ten minutes.
  EXPECT_LT(watch.elapsed(), kLimit + 15s);
}

TEST_F(HostilePeerTest, ByDefaultASenderHasThirtySecondsToAuthenticate) {
  StartReceiver();
  // Stays in scope to the end of the test, so the connection is open but silent and the receiver's
  // own limit has to end it.
  const UniqueSocket silent = Dial(zqft_recver_get_listen_port(receiving_.receiver));
  const Stopwatch watch;
  EXPECT_EQ(receiving_.Finish().Outline(), "1 2 3 4:-103 12");
  EXPECT_GE(watch.elapsed(), 29s);
  EXPECT_LT(watch.elapsed(), 35s);
}

TEST_F(HostilePeerTest, BrokenPacketsEndTheReceiverAndLeaveNoFile) {
  const std::string resumable = Offer("file_enable_breakpoint:1");
  // A total of 3 is less than the header itself. 32769 is 0x8001. The third case is all header and
  // still claims one byte of text. The surplus cases send five bytes for a file of four.
  const struct {
    const char* name;
    std::string script, outline;
  } cases[] = {{"total length 3", "\0\0\0\3\1\0\0\0"s, "4:-103 12"},
               {"total length 32769", "\0\0\x80\1\1\0\0\0"s, "4:-103 12"},
               {"text beyond the packet", "\0\0\0\x08\1\0\0\1"s, "4:-103 12"},
               {"no authentication", Offer("") + Data("evil"), "4:-108 12"},
               {"data without a task", kHello + Data("evil"), "4 12"},
               {"surplus data", kHello + Offer("") + Data("ab") + Data("cde"), "4 5 6 7:-106 12"},
               {"surplus resumable data", kHello + resumable + Data("abcde"), "4 5 6 7:-106 12"},
               {"unknown type", kHello + Offer("") + Data("ab") + Packet(20), "4 5 6 7:-103 12"},
               {"late restart", kHello + Offer("") + Data("ab") + Packet(32), "4 5 6 7:-101 12"}};
  // With the folder there from the start, the expected tree is the same for scripts that fail
  // before and after a task begins.
  fs::create_directory(files_ / "in");
  for (const auto& [name, script, outline] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Receive(script), outline);
    EXPECT_EQ(Tree(), std::set<std::string>{"in"});
  }

  // Eight bytes already lie under the temporary name of a four-byte file, so there is no position
  // to resume from. The leftover has to go as well.
  files_.Write("in/f_id.tmp", "too long");
  EXPECT_EQ(Receive(kHello + resumable + Packet(14)), "4 5 6 7:-106 12");
  EXPECT_EQ(Tree(), std::set<std::string>{"in"});
}

TEST_F(HostilePeerTest, TheSenderRefusesWrongAnswers) {
  const std::string task = FileTask(files_.Write("out/f", "text"));
  // The file holds four bytes, so a start position of 5 lies beyond its end.
  const struct {
    std::string script, outline;
  } cases[] = {{"\0\0\0\3\2\0\0\0"s, "4:-103 12"},
               {Packet(13), "4:-104 12"},
               {Packet(2) + Packet(13), "4 5 7:-103 12"},
               {Packet(2) + Packet(12, "start_pos:5"), "4 5 7:-106 12"},
               {Packet(2) + Packet(12) + Packet(42), "4 5 6 7:-103 12"}};
  for (const auto& [script, outline] : cases) EXPECT_EQ(Send("", {task}, script), outline);
}

TEST_F(HostilePeerTest, TheSenderSpeaksTheWireFormat) {
  const std::string content = Noise(40000);
  const std::string task =
      FileTask(files_.Write("out/f", content), "task_token:t\nX_UIFP_b:2\nshort_path:a\\b");
  const std::string mkdir = "method:mkdir\ndir_path:c\\d\ntask_token:u\nX_UIFP_c:3\nprivate:4";
  // The block size asked for is larger than what is sent: a packet carries 31744 bytes at most
  // here. Starting at 10, the first covers 10 to 31753 and the second the last 8246 of the 40000.
  EXPECT_EQ(Send("auth_msg:word\nX_UIFP_a:1\nfile_block_size:65536", {task, mkdir},
                 Packet(2) + Packet(12, "start_pos:10\r") + Packet(13) + Packet(13) + Packet(42)),
            "4 5 6 7 5 7 10 12");
  // The sender makes up the uuid, so its 32 characters are taken from what was heard and put into
  // the expected text.
  const std::string id = heard_.substr(heard_.find("file_uuid:") + "file_uuid:"s.size(), 32);
  // Fields starting with X_UIFP_ are passed on, while "private" must not show up anywhere.
  // Comparing inside EXPECT_TRUE keeps the binary content out of a failure message.
  EXPECT_TRUE(heard_ == Packet(1, "auth_msg:word\rX_UIFP_a:1\r") +
                            Packet(11,
                                   "method:sendfile\rtask_token:t\rfile_name:f\rshort_path:a\\b\r"
                                   "file_size:40000\rfile_uuid:" +
                                       id + "\rfile_enable_breakpoint:\rX_UIFP_b:2\r") +
                            Data(content.substr(10, 31744)) + Data(content.substr(31754)) +
                            Packet(11, "method:mkdir\rtask_token:u\rdir_path:c\\d\rX_UIFP_c:3\r") +
                            Packet(41, "method:taskque_end\rtask_token:\r"));
}

}  // namespace
}  // namespace kelvo::test
