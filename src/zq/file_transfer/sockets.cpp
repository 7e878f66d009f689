#include "zq/file_transfer/sockets.h"

#include <netinet/in.h>

#include <algorithm>
#include <climits>

#include "zq/address_text.h"
#include "zq/file_transfer/texts.h"
#include "zq/udp_socket.h"

namespace kelvo::core::ft {
namespace {

constexpr int kSmallestSegment = 32;
constexpr int kFewestDeadPeerSeconds = 3;
constexpr std::chrono::seconds kDefaultTimeout{30};

void Apply(zqrudp_socket_t socket, int option, const zq_kvlist* options, const char* key,
           int least = INT_MIN) {
  const int value = zq_kvlist_get_u32(options, key, 0);
  if (value >= least) rudp::SetOption(socket, option, value);
}

}  // namespace

Listener Listen(const zq_kvlist* options) {
  const uint64_t port = zq_kvlist_get_u64(options, key::kListenPort, 0);
  if (port > UINT16_MAX) return {};
  rudp::UniqueSocket socket(zqrudp_socket(INADDR_ANY, static_cast<uint32_t>(port),
                                          ZQRUDP_NO_RAW_SOCKET, /*is_server=*/1));
  if (zqrudp_listen(socket.get()) != ZQRUDP_OK) return {};
  const auto descriptor = rudp::GetOption<int>(socket.get(), ZQRUDP_OPT_DESCRIPTOR);
  return {std::move(socket), BoundPort(descriptor.value_or(kNoSocket))};
}

rudp::UniqueSocket Accept(zqrudp_socket_t listener, int timeout_ms, zq_kvlist* results) {
  zqrudp_socket_t accepted = nullptr;
  if (zqrudp_accept(listener, &accepted, timeout_ms) != ZQRUDP_OK) return nullptr;
  rudp::UniqueSocket socket(accepted);
  if (const auto peer = rudp::GetOption<sockaddr_in>(accepted, ZQRUDP_OPT_PEER_ADDRESS)) {
    zq_kvlist_set(results, key::kOutRemoteAddress, AddressText(*peer).c_str());
  }
  return socket;
}

void ApplySegmentSize(zqrudp_socket_t socket, const zq_kvlist* options) {
  Apply(socket, ZQRUDP_OPT_MSS, options, "rudp_mss", kSmallestSegment);
}

void ApplyOptions(zqrudp_socket_t socket, const zq_kvlist* options) {
  ApplySegmentSize(socket, options);
  Apply(socket, ZQRUDP_OPT_DEAD_PEER_SECONDS, options, "rudp_max_heartbeat_tmo_sec",
        kFewestDeadPeerSeconds);
  Apply(socket, ZQRUDP_OPT_CC_MODE, options, "rudp_cc_mode");
  Apply(socket, ZQRUDP_OPT_FEC, options, "rudp_enable_fec");
}

int TimeoutOption(const zq_kvlist* options, const char* key, std::chrono::milliseconds shortest) {
  const std::chrono::milliseconds asked = SecondsOption(options, key, kDefaultTimeout);
  return static_cast<int>(std::clamp<int64_t>(asked.count(), shortest.count(), INT_MAX));
}

}  // namespace kelvo::core::ft
