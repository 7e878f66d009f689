#include "zq/file_transfer/sender.h"

#include "zq/address_text.h"
#include "zq/file_transfer/send_session.h"
#include "zq/file_transfer/sockets.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

// The core takes a timeout of 0 to mean that it should keep trying.
constexpr std::chrono::milliseconds kShortestConnectTimeout{100};
// How long an idle sender may take to notice that its receiver has gone.
constexpr std::chrono::milliseconds kHealthCheckInterval{1000};
constexpr int kFullFriendliness = 100;

}  // namespace

Sender::Sender(const Setup& setup) : Peer(setup, nat::Puncher::Side::kClient) {
  tasks_.release = [](void* task) { zq_kvlist_destroy(static_cast<zq_kvlist*>(task)); };
}

void Sender::Stop() {
  Peer::Stop();
  zq_aq_shutdown(&tasks_);
  gate_.Stop();
}

bool Sender::AddTask(std::string_view text) {
  KvListPtr task = MakeKvList(text);
  if (zq_aq_enqueue(&tasks_, task.get(), /*timeout=*/0) != 0) return false;
  static_cast<void>(task.release());
  return true;
}

bool Sender::SetOption(std::string_view text) {
  const zqrudp_socket_t socket = connection().socket();
  if (!socket) return false;
  const KvListPtr request = MakeKvList(text);
  const std::string option = TextOf(request.get(), "option");
  if (option == "set_rate_limit") {
    rudp::SetOption(socket, ZQRUDP_OPT_RATE_LIMIT, zq_kvlist_get_u32(request.get(), "max_rate", 0));
    return true;
  }
  const int percent = zq_kvlist_get_u32(request.get(), "friendly", 0);
  if (option != "set_rudp_friendly" || percent <= 0 || percent >= kFullFriendliness) return false;
  rudp::SetOption(socket, ZQRUDP_OPT_FRIENDLINESS, percent / double{kFullFriendliness});
  return true;
}

rudp::UniqueSocket Sender::OpenDirectSocket() {
  return rudp::UniqueSocket(zqrudp_socket(INADDR_ANY, 0, ZQRUDP_NO_RAW_SOCKET, /*is_server=*/0));
}

int Sender::Connect() {
  const Destination receiver = FindReceiver();
  if (receiver.error) return receiver.error;
  TuneSocket();
  const int timeout = TimeoutOption(options(), "connect_timeout_sec", kShortestConnectTimeout);
  if (zqrudp_connect(connection().socket(), receiver.ip, receiver.port, timeout) == ZQRUDP_OK) {
    return ZQFT_OK;
  }
  return connection().stopped() ? ZQFT_ERROR_STOPPED : ZQFT_ERROR_NETWORK;
}

Peer::Destination Sender::FindReceiver() {
  if (route() == Route::kThroughNat) return AwaitNatPath();
  Destination found;
  if (ft_parser_addr(TextOf(options(), "remote_addr").c_str(), &found.ip, &found.port) != 0) {
    found.error = ZQFT_ERROR_BAD_TASK;
  }
  return found;
}

void Sender::TuneSocket() {
  ApplyOptions(connection().socket(), options());
  rudp::SetOption(connection().socket(), ZQRUDP_OPT_NEG_SBUF_LIST,
                  zq_kvlist_get_u32(options(), "rudp_neg_sbuf_list", 0));
}

void Sender::Converse() {
  SendSession session(connection(), gate_, options(), events());
  if (!events().Report(ZQFT_MSG_AUTH, session.Authenticate())) return;
  while (const KvListPtr task = AwaitTask()) {
    if (!session.Perform(task.get())) return;
  }
}

KvListPtr Sender::AwaitTask() {
  // A stop leaves the connection unhealthy too.
  while (connection().healthy()) {
    void* task = nullptr;
    if (zq_aq_dequeue(&tasks_, &task, kHealthCheckInterval.count()) == 0) {
      return KvListPtr(static_cast<zq_kvlist*>(task));
    }
  }
  return nullptr;
}

}  // namespace kelvo::core::ft
