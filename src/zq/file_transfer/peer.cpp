#include "zq/file_transfer/peer.h"

#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {

Peer::Peer(const Setup& setup, nat::Puncher::Side side)
    : TransferObject(setup, MakeKvList()),
      option_text_(setup.option_text),
      side_(side),
      puncher_(side, [owner = events()](auto... event) {
        if (owner.callback) owner.callback(owner.handle, event...);
      }) {}

void Peer::Stop() {
  TransferObject::Stop();
  puncher_.Cancel();
}

bool Peer::OpenRoute() {
  if (const uint64_t given = zq_kvlist_get_u64(options(), "rudp_raw_socket", 0)) {
    route_ = Route::kGivenSocket;
    connection().Hold(rudp::UniqueSocket(rudp::HandleFromNumber(given)));
    return true;
  }
  if (IsSet(options(), "has_nat")) {
    route_ = Route::kThroughNat;
    return StartTraversal();
  }
  connection().Hold(OpenDirectSocket());
  return connection().socket() != nullptr;
}

bool Peer::StartTraversal() {
  const bool must_choose = side_ == nat::Puncher::Side::kServer;
  return IsSet(options(), "nat_is_chooser") == must_choose && puncher_.Create(option_text_) &&
         puncher_.Start();
}

Peer::Destination Peer::AwaitNatPath() {
  nat::Puncher::Path path = puncher_.Punch();
  if (!path.socket) return {.error = path.nat_error != 0 ? path.nat_error : ZQFT_ERROR_NETWORK};
  connection().Hold(std::move(path.socket));
  return {.ip = path.ip, .port = path.port};
}

void Peer::Run() {
  events().Raise(ZQFT_MSG_START);
  if (!events().Report(ZQFT_MSG_CONNECT, Connect())) return;
  events().Raise(ZQFT_MSG_CONNECTED);
  Converse();
}

}  // namespace kelvo::core::ft
