#include "zq/address_lookup.h"

#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/socket_utils.h"
#include "zq/address_text.h"

namespace kelvo::core {
namespace {

// As the C library's resolver has them.
constexpr std::chrono::milliseconds kFirstTimeout{5000};
constexpr int kTriesPerServer = 2;

// One question and the sockets that it is asked on. Destroying it gives the question up.
class Query {
 public:
  Query(const std::string& host, const std::string& port) {
    ares_options options{};
    options.timeout = kFirstTimeout.count();
    options.tries = kTriesPerServer;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) !=
        ARES_SUCCESS) {
      answer_.emplace();
      return;
    }
    channel_.reset(channel);

    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    ares_getaddrinfo(channel, host.c_str(), port.c_str(), &hints, OnAnswer, this);
  }

  // Empty when there is no such address, or when `alarm` becomes readable first.
  std::string Await(int alarm) {
    while (!answer_) {
      std::vector<pollfd> watched = Sockets();
      watched.push_back({alarm, POLLIN, 0});
      if (poll(watched.data(), watched.size(), MillisecondsToTimeout()) < 0 && errno != EINTR) {
        return {};
      }
      if (watched.back().revents != 0) return {};
      watched.pop_back();
      Process(watched);
    }
    return *answer_;
  }

 private:
  static void OnAnswer(void* query, int status, int /*timeouts*/, ares_addrinfo* found) {
    const std::unique_ptr<ares_addrinfo, decltype(&ares_freeaddrinfo)> results(found,
                                                                               ares_freeaddrinfo);
    std::string& answer = static_cast<Query*>(query)->answer_.emplace();
    if (status != ARES_SUCCESS || !results->nodes) return;
    sockaddr_in address{};
    std::memcpy(&address, results->nodes->ai_addr, sizeof address);
    answer = AddressText(address);
  }

  std::vector<pollfd> Sockets() const {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const auto wanted =
        static_cast<unsigned>(ares_getsock(channel_.get(), sockets, ARES_GETSOCK_MAXNUM));
    std::vector<pollfd> watched;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      // The library's own macros for these bits overflow an int at the last socket.
      const bool reads = (wanted >> i & 1) != 0;
      const bool writes = (wanted >> (i + ARES_GETSOCK_MAXNUM) & 1) != 0;
      const auto events = static_cast<short>((reads ? POLLIN : 0) | (writes ? POLLOUT : 0));
      if (events != 0) watched.push_back({sockets[i], events, 0});
    }
    return watched;
  }

  int MillisecondsToTimeout() const {
    using namespace std::chrono;
    timeval left{};
    if (!ares_timeout(channel_.get(), nullptr, &left)) return kFirstTimeout.count();
    return static_cast<int>(
        ceil<milliseconds>(seconds(left.tv_sec) + microseconds(left.tv_usec)).count());
  }

  // Each step also deals with the questions that have timed out.
  void Process(const std::vector<pollfd>& watched) {
    for (const pollfd& socket : watched) {
      ares_process_fd(channel_.get(), socket.revents & ~POLLOUT ? socket.fd : ARES_SOCKET_BAD,
                      socket.revents & POLLOUT ? socket.fd : ARES_SOCKET_BAD);
    }
    if (watched.empty()) ares_process_fd(channel_.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }

  // Outlives the channel, whose end answers an open question.
  std::optional<std::string> answer_;
  std::unique_ptr<ares_channeldata, decltype(&ares_destroy)> channel_{nullptr, ares_destroy};
};

}  // namespace

std::string AddressLookup::Resolve(const std::string& address) {
  const size_t colon = address.find(':');
  const std::string host = address.substr(0, colon);
  if (host.empty() || SocketUtils::ParseIpv4(host)) return address;
  if (colon == std::string::npos) return {};

  const int alarm = ArmAlarm();
  return alarm < 0 ? "" : Query(host, address.substr(colon + 1)).Await(alarm);
}

void AddressLookup::Cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (alarm_) eventfd_write(alarm_.get(), 1);
}

int AddressLookup::ArmAlarm() {
  const std::lock_guard lock(mutex_);
  if (cancelled_) return -1;
  if (!alarm_) alarm_ = zemba::Descriptor(eventfd(0, EFD_CLOEXEC));
  return alarm_.get();
}

}  // namespace kelvo::core
