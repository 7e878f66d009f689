#include "zq/file_transfer/acceptor.h"

#include "zq/file_transfer/sockets.h"

namespace kelvo::core::ft {
namespace {

constexpr int kWaitForever = -1;

}  // namespace

bool Acceptor::Prepare() {
  Listener listener = Listen(options());
  if (!listener.socket) return false;
  listen_port_ = listener.port;
  connection().Hold(std::move(listener.socket));
  return true;
}

void Acceptor::Run() {
  for (;;) {
    const KvListPtr details = MakeKvList();
    rudp::UniqueSocket accepted = Accept(connection().socket(), kWaitForever, details.get());
    if (!accepted) return;
    // Without a callback nobody would ever close it.
    if (!events().callback) continue;
    ApplySegmentSize(accepted.get(), options());
    zq_kvlist_set_u64(details.get(), "out_rudp_socket", rudp::HandleToNumber(accepted.release()));
    events().Raise(ZQFT_MSG_ACCEPT, ZQFT_OK, details.get());
  }
}

}  // namespace kelvo::core::ft
