#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "networking/net_monitor/platform_network.h"
#include "zemba/descriptor.h"

namespace kelvo::core {
namespace {

using namespace std::chrono_literals;
using zemba::Descriptor;

// The kernel announces a lost link or address before it has dropped the routes that go with it, and
// it drops those without a word.
constexpr std::chrono::milliseconds kSettleTime = 50ms;
constexpr std::chrono::milliseconds kForever = -1ms;
// The most that the kernel puts into one datagram of a dump.
constexpr size_t kDumpDatagramSize = 32 * 1024;

Descriptor OpenRouteSocket() {
  return Descriptor(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
}

bool RequestRoutes(const Descriptor& socket) {
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.route.rtm_family = AF_INET;
  return send(socket.get(), &request, sizeof request, 0) > 0;
}

bool IsUsableDefaultRoute(const nlmsghdr* message) {
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
  return route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST &&
         (route->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) == 0;
}

class NetlinkChanges final : public NetworkChanges {
 public:
  bool Open() {
    const sockaddr_nl groups{.nl_family = AF_NETLINK,
                             .nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE};
    return cancelled_.get() >= 0 &&
           bind(socket_.get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups) == 0;
  }

  bool Wait() override {
    std::array<pollfd, 2> sources{{{cancelled_.get(), POLLIN}, {socket_.get(), POLLIN}}};
    if (!Poll(sources.data(), sources.size(), kForever)) return false;
    DiscardNotices();
    return !Poll(sources.data(), 1, kSettleTime);
  }

  void Cancel() override { eventfd_write(cancelled_.get(), 1); }

 private:
  static bool Poll(pollfd* sources, size_t count, std::chrono::milliseconds limit) {
    return TEMP_FAILURE_RETRY(poll(sources, count, static_cast<int>(limit.count()))) > 0;
  }

  // What they say doesn't matter, and some may have been lost: the caller looks at the result.
  void DiscardNotices() {
    char byte = 0;
    while (recv(socket_.get(), &byte, sizeof byte, MSG_DONTWAIT) >= 0 || errno == ENOBUFS) {
    }
  }

  const Descriptor socket_ = OpenRouteSocket();
  const Descriptor cancelled_{eventfd(0, EFD_CLOEXEC)};
};

}  // namespace

bool HasDefaultRoute() {
  const Descriptor socket = OpenRouteSocket();
  if (!RequestRoutes(socket)) return false;
  alignas(nlmsghdr) std::array<char, kDumpDatagramSize> datagram;
  while (true) {
    ssize_t left = TEMP_FAILURE_RETRY(recv(socket.get(), datagram.data(), datagram.size(), 0));
    if (left <= 0) return false;
    for (auto* message = reinterpret_cast<nlmsghdr*>(datagram.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type != RTM_NEWROUTE) return false;  // The end of the dump, or an error.
      if (IsUsableDefaultRoute(message)) return true;
    }
  }
}

std::unique_ptr<NetworkChanges> NetworkChanges::Subscribe() {
  auto changes = std::make_unique<NetlinkChanges>();
  return changes->Open() ? std::move(changes) : nullptr;
}

}  // namespace kelvo::core
