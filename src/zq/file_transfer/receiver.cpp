#include "zq/file_transfer/receiver.h"

#include "zq/file_transfer/receive_session.h"
#include "zq/file_transfer/sockets.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr std::chrono::seconds kShortestAcceptTimeout{3};

}  // namespace

bool Receiver::Prepare() {
  listen_port_ = static_cast<uint32_t>(zq_kvlist_get_u32(options(), key::kListenPort, 0));
  return !TextOf(options(), key::kSavePath).empty() && OpenRoute();
}

rudp::UniqueSocket Receiver::OpenDirectSocket() {
  Listener listener = Listen(options());
  listen_port_ = listener.port;
  return std::move(listener.socket);
}

int Receiver::Connect() {
  if (route() == Route::kGivenSocket) return ZQFT_OK;
  if (route() == Route::kThroughNat) {
    if (const int error = AwaitNatPath().error) return error;
    // A failure shows when accepting.
    zqrudp_listen(connection().socket());
  }
  return AcceptSender();
}

int Receiver::AcceptSender() {
  const auto timeout = static_cast<int>(Patience().count());
  // The outcome takes the listener's place, which closes the listener either way.
  connection().Hold(Accept(connection().socket(), timeout, options()));
  if (!connection().socket()) return ZQFT_ERROR_NETWORK;
  ApplyOptions(connection().socket(), options());
  return ZQFT_OK;
}

void Receiver::Converse() { ReceiveSession(connection(), options(), events(), Patience()).Run(); }

std::chrono::milliseconds Receiver::Patience() const {
  return std::chrono::milliseconds(
      TimeoutOption(options(), "accept_timeout_sec", kShortestAcceptTimeout));
}

}  // namespace kelvo::core::ft
