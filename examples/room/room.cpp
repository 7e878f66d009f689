// A chat for the devices of one room: one runs `room master`, the others `room servant`.

#include <kelvo/api.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kelvo::core;

constexpr const char* kUsage = R"(Usage: room master|servant [LOG_FOLDER]

Start one master and any number of servants on the same network; they find each other. Every line
typed goes to all the others, and each of them confirms it. Ctrl-C leaves the room.

With LOG_FOLDER, the library writes its log there.
)";

constexpr uint32_t kSendTimeoutSeconds = 10;

// Why an attempt to join failed, for a newcomer who wonders why nothing happens. The servant keeps
// trying by itself.
const char* WhyJoiningFailed(int error) {
  switch (error) {
    case kErrorMasterUnreachable:
      return "no address of the master answered: check it, and its firewall";
    case kErrorTimeout:
      return "the dials were used up, or the master kept closing the link";
    case kErrorNotEstablished:
      return "the master did not finish the handshake: it is stalled, or that is not its port";
    case kErrorConnectRefused:
      return "the master is stopping, or took this servant for another";
    case kErrorBadPackage:
    case kErrorBadHandshake:
    case kErrorBadConnectRequest:
      return "the other side is no master of this kind, or something alters the traffic";
    case kErrorStopped:
      return "this servant gave the attempt up, or was told to join elsewhere";
    default:
      return "see the library's error codes";
  }
}

// Prints what happens in the room and keeps track of who is in it. The library calls it on a thread
// of its own, so the list of the others has a lock. `Listener` is that of a master or a servant.
template <typename Listener>
class Room : public Listener {
 public:
  explicit Room(KelvoApi& api) : api_(api) {}

  void Say(const std::string& line) {
    const std::set<std::string> others = Others();
    if (others.empty()) {
      std::puts("nobody else is here");
      return;
    }
    std::vector<const char*> receivers;
    for (const std::string& uuid : others) receivers.push_back(uuid.c_str());
    const int64_t result = api_.SendCmd(api_.CreateSessionID(), receivers.data(), receivers.size(),
                                        line.data(), line.size(), kSendTimeoutSeconds);
    if (result < 0) std::printf("not sent: error %d\n", static_cast<int>(result));
  }

  void OnServantConnected(const char* uuid, const char* /*info*/, KelvoConnectionType /*type*/,
                          bool self, bool /*master*/) override {
    if (self) return;
    std::lock_guard lock(mutex_);
    if (others_.insert(uuid).second) std::printf("%s joined\n", uuid);
  }

  void OnServantDisconnected(const char* uuid, int reason) override {
    std::lock_guard lock(mutex_);
    if (others_.erase(uuid) > 0) std::printf("%s left (%d)\n", uuid, reason);
  }

  void OnCmdArrive(int64_t /*sid*/, const char* from, const char* text, uint32_t length) override {
    std::printf("%s says: %.*s\n", from, static_cast<int>(length), text);
  }

  void OnSendException(int64_t /*sid*/, const char* uuid, int error, const char*) override {
    std::printf("not confirmed by %s (%d)\n", uuid, error);
  }

  void OnSendCompleteAll(int64_t /*sid*/, const char** /*receivers*/, uint32_t count,
                         const char** /*failed*/, uint32_t failed_count) override {
    std::printf("confirmed by %u of %u\n", count - failed_count, count);
  }

 protected:
  void ForgetOthers() {
    std::lock_guard lock(mutex_);
    others_.clear();
  }

 private:
  std::set<std::string> Others() {
    std::lock_guard lock(mutex_);
    return others_;
  }

  KelvoApi& api_;
  std::mutex mutex_;
  std::set<std::string> others_;
};

using MasterRoom = Room<KelvoMasterCallback>;

class ServantRoom : public Room<KelvoServantCallbackV2> {
 public:
  using Room::Room;

  int OnConnectionAvailable(const char* master, KelvoConnectionType /*type*/) override {
    std::printf("entered the room of %s\n", master);
    return 0;
  }

  void OnConnectionFailed(const char* /*master*/, int error) override {
    std::printf("could not join (%d): %s\n", error, WhyJoiningFailed(error));
  }

  void OnConnectionClosed(const char* /*master*/, int error) override {
    std::printf("lost the master (%d)\n", error);
    ForgetOthers();
  }
};

// Returns a descriptor that is readable after Ctrl-C. Called before the library starts its threads,
// so that they inherit the mask and leave the signal to us.
int WatchForInterrupt() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

// Says each line of the standard input until `interrupt` is readable, and then stops the library,
// which must not outlive its listener.
template <typename AnyRoom>
int Chat(KelvoApi& api, AnyRoom& room, int interrupt) {
  pollfd watched[] = {{interrupt, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  std::string line;
  while (poll(watched, 2, -1) > 0 && watched[0].revents == 0) {
    char typed = 0;
    if (read(STDIN_FILENO, &typed, 1) != 1) {
      watched[1].fd = -1;  // The input has ended; go on listening.
    } else if (typed == '\n') {
      room.Say(line);
      line.clear();
    } else {
      line += typed;
    }
  }
  return api.Stop();
}

int RunMaster(KelvoApi& api, int interrupt) {
  MasterRoom room(api);
  api.AddMasterCallback(&room);
  if (const int error = api.StartMaster()) return error;
  std::puts("waiting for servants");
  return Chat(api, room, interrupt);
}

int RunServant(KelvoApi& api, int interrupt) {
  ServantRoom room(api);
  api.AddServantCallback(&room);
  if (const int error = api.StartServant()) return error;
  std::puts("looking for a master");
  api.EnableAutoConnect(kKelvoMasterLan);
  return Chat(api, room, interrupt);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view role = argc > 1 ? argv[1] : "";
  if ((role != "master" && role != "servant") || argc > 3) {
    const bool asked = role == "--help" || role == "-h";
    std::fputs(kUsage, asked ? stdout : stderr);
    return asked ? 0 : 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int interrupt = WatchForInterrupt();

  KelvoApi api;
  if (argc > 2) api.StartLogger(kKelvoLogInfo, argv[2]);
  const int error = role == "master" ? RunMaster(api, interrupt) : RunServant(api, interrupt);
  if (error != 0) std::fprintf(stderr, "the library failed with %d\n", error);
  return error == 0 ? 0 : 1;
}
