#include "framework/servant/mdns_relay/address_probe.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/rudp/address.h"
#include "common/rudp/doorbell.h"
#include "common/socket_utils.h"

namespace kelvo::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kProbeTimeout{5};

// TCP connects to one port that are under way side by side. One thread uses it.
class Dials {
 public:
  Dials(uint16_t port, LoggerPtr logger) : port_(port), logger_(std::move(logger)) {}

  bool empty() const { return pending_.empty(); }

  void Add(const std::string& address) {
    KELVO_LOG(logger_, kLogInfo, "Try connect, addr = {}:{}", address, port_);
    const std::optional<uint32_t> ip = SocketUtils::ParseIpv4(address);
    if (!ip) return LogFailure(address, EINVAL);
    zemba::Descriptor tcp(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!tcp || !BeginConnect(tcp, *ip)) return LogFailure(address, errno);
    pending_.push_back({*ip, std::move(tcp)});
  }

  // Waits until a dial has ended or `wake` is readable. Gives an address that has accepted, and
  // forgets those that have failed.
  std::optional<uint32_t> Wait(int wake, std::chrono::milliseconds limit) {
    std::vector<pollfd> watched;
    for (const Dial& dial : pending_) watched.push_back({dial.socket.get(), POLLOUT, 0});
    watched.push_back({wake, POLLIN, 0});
    poll(watched.data(), watched.size(), static_cast<int>(limit.count()));

    for (size_t i = 0; i < pending_.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Dial& dial = pending_[i];
      const int error = ConnectError(dial.socket);
      if (error == 0) return dial.ip;
      LogFailure(SocketUtils::FormatIpv4(dial.ip), error);
      dial.socket = zemba::Descriptor();
    }
    std::erase_if(pending_, [](const Dial& dial) { return !dial.socket; });
    return std::nullopt;
  }

 private:
  struct Dial {
    uint32_t ip;
    zemba::Descriptor socket;
  };

  bool BeginConnect(const zemba::Descriptor& tcp, uint32_t ip) const {
    const sockaddr_in peer = rudp::Address{ip, port_}.ToNative();
    return connect(tcp.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ||
           errno == EINPROGRESS;
  }

  static int ConnectError(const zemba::Descriptor& tcp) {
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(tcp.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
  }

  void LogFailure(const std::string& address, int error) const {
    KELVO_LOG(logger_, kLogInfo, "connect error: ip = {}, err = {}", address,
              std::generic_category().message(error));
  }

  const uint16_t port_;
  const LoggerPtr logger_;
  std::vector<Dial> pending_;
};

}  // namespace

std::optional<uint32_t> CheckConnectableIp(const std::vector<std::string>& addresses, uint16_t port,
                                           const std::stop_token& stop, const LoggerPtr& logger) {
  const auto doorbell = rudp::Doorbell::Create();
  if (addresses.empty() || !doorbell) return std::nullopt;
  const std::stop_callback wake(stop, [&] { doorbell->Ring(); });
  const Clock::time_point deadline = Clock::now() + kProbeTimeout;

  Dials dials(port, logger);
  for (const std::string& address : addresses) dials.Add(address);
  while (!dials.empty()) {
    if (stop.stop_requested()) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      KELVO_LOG(logger, kLogInfo, "timeout, no connectable ip");
      return std::nullopt;
    }
    if (const auto winner = dials.Wait(doorbell->descriptor(), left)) return winner;
  }
  KELVO_LOG(logger, kLogInfo, "all connection failed, no connectable ip");
  return std::nullopt;
}

}  // namespace kelvo::core
