#include "common/rudp/association.h"

#include "common/rudp/sctp_options.h"

namespace kelvo::core::rudp {
namespace {

// usrsctp publishes the values of this option, but not its number.
constexpr int kCongestionControlOption = 0x1202;

std::optional<sctp_status> ReadStatus(struct socket* socket) {
  sctp_status status{};
  socklen_t size = sizeof(status);
  if (usrsctp_getsockopt(socket, IPPROTO_SCTP, SCTP_STATUS, &status, &size) != 0) {
    return std::nullopt;
  }
  return status;
}

Association::Phase PhaseOf(int sctp_state) {
  switch (sctp_state) {
    case SCTP_COOKIE_WAIT:
    case SCTP_COOKIE_ECHOED:
      return Association::Phase::kHandshake;
    case SCTP_ESTABLISHED:
      return Association::Phase::kOpen;
    case SCTP_SHUTDOWN_PENDING:
    case SCTP_SHUTDOWN_SENT:
      return Association::Phase::kShuttingDown;
    case SCTP_SHUTDOWN_RECEIVED:
    case SCTP_SHUTDOWN_ACK_SENT:
      return Association::Phase::kPeerShutDown;
    default:
      return Association::Phase::kGone;
  }
}

}  // namespace

void SctpSocketCloser::operator()(struct socket* socket) const {
  SetSctpOption(socket, SO_LINGER, linger{.l_onoff = 1, .l_linger = 0}, SOL_SOCKET);
  usrsctp_close(socket);
}

Association::Status Association::status() const {
  const auto status = ReadStatus(socket_.get());
  if (!status) return {Phase::kGone, 0};
  return {PhaseOf(status->sstat_state), status->sstat_unackdata};
}

bool Association::Send(Bytes message) {
  return usrsctp_sendv(socket_.get(), message.data(), message.size(), nullptr, 0, nullptr, 0,
                       SCTP_SENDV_NOINFO, 0) > 0;
}

size_t Association::Receive(std::span<uint8_t> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    socklen_t source_size = 0;
    socklen_t info_size = 0;
    unsigned info_type = 0;
    int flags = 0;
    const ssize_t count =
        usrsctp_recvv(socket_.get(), buffer.data() + filled, buffer.size() - filled, nullptr,
                      &source_size, nullptr, &info_size, &info_type, &flags);
    if (count <= 0) break;
    filled += static_cast<size_t>(count);
  }
  return filled;
}

void Association::SendHeartbeat() {
  const auto status = ReadStatus(socket_.get());
  if (!status) return;
  sctp_paddrparams request{};
  request.spp_address = status->sstat_primary.spinfo_address;
  request.spp_flags = SPP_HB_DEMAND;
  SetSctpOption(socket_.get(), SCTP_PEER_ADDR_PARAMS, request);
}

void Association::StartShutdown() { usrsctp_shutdown(socket_.get(), SHUT_WR); }

void Association::SetMaxBurst(uint32_t packets) {
  if (packets == 0) packets = usrsctp_sysctl_get_sctp_max_burst_default();
  SetSctpOption(socket_.get(), SCTP_MAX_BURST, sctp_assoc_value{0, packets});
}

void Association::SetHighSpeed(bool high_speed) {
  const uint32_t algorithm = high_speed ? SCTP_CC_HSTCP : SCTP_CC_RFC2581;
  SetSctpOption(socket_.get(), kCongestionControlOption, sctp_assoc_value{0, algorithm});
}

}  // namespace kelvo::core::rudp
