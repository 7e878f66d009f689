#include "common/rudp/sctp_stack.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "common/rudp/packet.h"
#include "common/rudp/sctp_options.h"

namespace kelvo::core::rudp {
namespace {

using std::chrono::milliseconds;

constexpr uint16_t kListenerPort = 1024;
constexpr uint16_t kFirstPeerPort = kListenerPort + 1;
constexpr uint16_t kLastPeerPort = std::numeric_limits<uint16_t>::max();
constexpr int kListenerBacklog = 16;

constexpr uint32_t kWindowSize = 1 << 20;
constexpr uint32_t kMaxQueuedChunks = 8192;
// The stock minimum of a second would leave a lossy LAN idle nearly all the time.
constexpr milliseconds kMinRetransmitTimeout{20};
constexpr milliseconds kFirstRetransmitTimeout{200};
constexpr milliseconds kMaxRetransmitTimeout{1000};
constexpr uint32_t kEndlessRetries = std::numeric_limits<uint16_t>::max();

// The stack frees some of a closed socket from a timer, and refuses to finish before.
constexpr int kFinishAttempts = 100;
constexpr milliseconds kFinishTimerStep{100};

// Engines follow one another, each joined before the next starts.
SctpStack* current_stack = nullptr;
bool initialised = false;

// A name, never dereferenced: the stack copies it into the cookies that it sends.
void* OnlyAddress() { return reinterpret_cast<void*>(uintptr_t{1}); }

uint32_t Count(milliseconds time) { return static_cast<uint32_t>(time.count()); }

void Configure() {
  usrsctp_enable_crc32c_offload();

  usrsctp_sysctl_set_sctp_sendspace(kWindowSize);
  usrsctp_sysctl_set_sctp_recvspace(kWindowSize);
  usrsctp_sysctl_set_sctp_max_chunks_on_queue(kMaxQueuedChunks);
  usrsctp_sysctl_set_sctp_sack_freq_default(1);
  usrsctp_sysctl_set_sctp_rto_min_default(Count(kMinRetransmitTimeout));
  usrsctp_sysctl_set_sctp_rto_initial_default(Count(kFirstRetransmitTimeout));
  usrsctp_sysctl_set_sctp_rto_max_default(Count(kMaxRetransmitTimeout));
  usrsctp_sysctl_set_sctp_init_rto_max_default(Count(kMaxRetransmitTimeout));

  // A link gives its peer up by the clock, so the stack must not do so by counting.
  usrsctp_sysctl_set_sctp_init_rtx_max_default(kEndlessRetries);
  usrsctp_sysctl_set_sctp_assoc_rtx_max_default(kEndlessRetries);
  usrsctp_sysctl_set_sctp_path_rtx_max_default(kEndlessRetries);
  usrsctp_sysctl_set_sctp_max_retran_chunk(0);

  // One reliable stream on one path needs none of the extensions.
  usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(1);
  usrsctp_sysctl_set_sctp_nr_incoming_streams_default(1);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_sysctl_set_sctp_pr_enable(0);
  usrsctp_sysctl_set_sctp_auto_asconf(0);
  usrsctp_sysctl_set_sctp_asconf_enable(0);
  usrsctp_sysctl_set_sctp_auth_enable(0);
  usrsctp_sysctl_set_sctp_reconfig_enable(0);
}

sockaddr_conn AddressOf(uint16_t port) {
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(port);
  address.sconn_addr = OnlyAddress();
  return address;
}

bool MakePrompt(struct socket* socket) {
  return usrsctp_set_non_blocking(socket, 1) == 0 && SetSctpOption(socket, SCTP_NODELAY, 1);
}

SctpSocket BindSctpSocket(uint16_t port) {
  SctpSocket socket(
      usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr));
  sctp_paddrparams path{};
  path.spp_flags = SPP_HB_DISABLE | SPP_PMTUD_DISABLE;
  path.spp_pathmtu = kMaxDatagramSize - kPacketHeaderSize;
  sockaddr_conn local = AddressOf(port);
  if (!socket || !MakePrompt(socket.get()) ||
      !SetSctpOption(socket.get(), SCTP_PEER_ADDR_PARAMS, path) ||
      usrsctp_bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    return nullptr;
  }
  return socket;
}

}  // namespace

SctpStack::SctpStack(TimePoint now) : timers_run_until_(now), last_port_(kLastPeerPort) {
  current_stack = this;
  if (!std::exchange(initialised, true)) {
    usrsctp_init_nothreads(0, &Output, nullptr);
    Configure();
    usrsctp_register_address(OnlyAddress());
  }
  listener_ = BindSctpSocket(kListenerPort);
  if (listener_) usrsctp_listen(listener_.get(), kListenerBacklog);
}

SctpStack::~SctpStack() {
  listener_.reset();
  for (int attempt = 0; initialised && attempt < kFinishAttempts; ++attempt) {
    usrsctp_handle_timers(Count(kFinishTimerStep));
    initialised = usrsctp_finish() != 0;
  }
  current_stack = nullptr;
}

std::optional<uint16_t> SctpStack::LendPort(Sink& sink) {
  if (sinks_.size() > kLastPeerPort - kFirstPeerPort) return std::nullopt;
  // Going round gives the stack time to forget a port before it is lent again.
  do {
    last_port_ =
        last_port_ == kLastPeerPort ? kFirstPeerPort : static_cast<uint16_t>(last_port_ + 1);
  } while (!sinks_.emplace(last_port_, &sink).second);
  return last_port_;
}

void SctpStack::ReturnPort(uint16_t port) { sinks_.erase(port); }

std::optional<Association> SctpStack::Dial(uint16_t port) {
  SctpSocket socket = BindSctpSocket(port);
  if (!socket) return std::nullopt;
  sockaddr_conn peer = AddressOf(port);
  const int result =
      usrsctp_connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
  if (result != 0 && errno != EINPROGRESS) return std::nullopt;
  return Association(std::move(socket));
}

std::optional<Association> SctpStack::Accept(uint16_t port) {
  while (listener_) {
    sctp_sockstore peer{};
    socklen_t size = sizeof(peer);
    SctpSocket socket(usrsctp_accept(listener_.get(), &peer.sa, &size));
    if (!socket) break;
    // Any other stems from a handshake replayed on a connection that had just ended.
    if (ntohs(peer.sconn.sconn_port) == port && MakePrompt(socket.get())) {
      return Association(std::move(socket));
    }
  }
  return std::nullopt;
}

void SctpStack::Input(uint16_t port, Side side, Bytes datagram) {
  packet_.assign(datagram.begin(), datagram.end());
  ToSctpHeader(packet_, port, side == Side::kDialling ? port : kListenerPort);
  usrsctp_conninput(OnlyAddress(), packet_.data(), packet_.size(), 0);
}

void SctpStack::RunTimers(TimePoint now) {
  const auto elapsed = std::chrono::floor<milliseconds>(now - timers_run_until_);
  if (elapsed <= milliseconds::zero()) return;
  timers_run_until_ += elapsed;
  // The stack's clock wraps, and after a sleep this long no timer that matters was running.
  usrsctp_handle_timers(Count(std::min<milliseconds>(elapsed, std::chrono::hours(1))));
}

int SctpStack::Output(void*, void* packet, size_t size, uint8_t, uint8_t) {
  const Bytes bytes(static_cast<const uint8_t*>(packet), size);
  const auto sink = current_stack->sinks_.find(DestinationPortOf(bytes));
  if (sink != current_stack->sinks_.end()) sink->second->Transmit(bytes);
  return 0;
}

}  // namespace kelvo::core::rudp
