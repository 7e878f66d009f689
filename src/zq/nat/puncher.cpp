#include "zq/nat/puncher.h"

#include <utility>

#include "zq/nat/punch_cipher.h"

namespace kelvo::core::nat {

// The NAT object together with all that it points to.
struct Puncher::Run {
  ~Run() { zqrudpnat_destroy_nat(&param); }

  std::string option_text;
  std::optional<crypto::peerkey_s> key;
  zq_rudpnat_param_s param{};
};

Puncher::Puncher(Side side, EventHandler on_event) : side_(side), on_event_(std::move(on_event)) {}

Puncher::~Puncher() { Release(); }

bool Puncher::Create(const std::string& option_text, const std::optional<crypto::peerkey_s>& key) {
  if (over()) return false;
  auto created = std::make_shared<Run>();
  created->option_text = option_text;
  created->key = key;
  created->param = {OnEvent, created->option_text.c_str(), this};
  if (zqrudpnat_create_nat(&created->param, side_ == Side::kServer) != 0) return false;
  if (created->key) EncipherPunches(created->param.nat, &*created->key);

  const std::lock_guard lock(mutex_);
  if (cancelled_ || run_) return false;
  run_ = std::move(created);
  changed_.notify_all();
  return true;
}

bool Puncher::CreateForSession(const std::string& stun_server, const PortRange& ports,
                               const std::optional<crypto::peerkey_s>& key) {
  const std::string resolved = stun_lookup_.Resolve(stun_server);
  return ports.TryPorts(
      [&](uint16_t port) { return Create(SessionPunchOptions(side_, resolved, port), key); });
}

bool Puncher::Start() {
  const auto current = run();
  return current && zqnat_run(current->param.nat) == 0;
}

Puncher::Path Puncher::Punch() {
  const auto current = run();
  if (!current) return {.nat_error = over() ? ZQNAT_ERROR_STOPPED : 0};
  zq_rudpnat_param_s& param = current->param;
  rudp::UniqueSocket socket(
      zqrudpnat_socket_ex(0, 0, ZQRUDP_NO_RAW_SOCKET, side_ == Side::kServer, &param));

  const std::lock_guard lock(mutex_);
  if (cancelled_) return {.nat_error = ZQNAT_ERROR_STOPPED};
  punched_ = socket.get();
  return {std::move(socket), nat_error_, param.peer_ip, param.peer_port, param.address_type};
}

void Puncher::Release() {
  std::shared_ptr<Run> ended;
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
    ended = std::move(run_);
    changed_.notify_all();
  }
  if (!ended) return;
  // A command under way may keep the object a little longer, but no event may follow.
  zqnat_stop(ended->param.nat);
  zqnat_wait(ended->param.nat);
}

bool Puncher::PutCommand(const std::string& text, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, patience, [this] { return run_ || cancelled_ || released_; });
  const auto current = cancelled_ ? nullptr : run_;
  lock.unlock();
  if (current) zqnat_put_cmd(current->param.nat, text.c_str());
  return current != nullptr;
}

void Puncher::Cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  stun_lookup_.Cancel();
  if (run_) zqnat_stop(run_->param.nat);
  if (punched_) zqrudp_shutdown(punched_);
  changed_.notify_all();
}

zq_kvlist* Puncher::options() const {
  const auto current = run();
  return current ? zqnat_get_kvcfg(current->param.nat) : nullptr;
}

void Puncher::OnEvent(void* user, int type, int message, int error, zq_kvlist* list,
                      zq_kvlist* auxiliary) {
  auto* puncher = static_cast<Puncher*>(user);
  if (message == ZQNAT_MSG_RESULT) puncher->nat_error_ = error;
  if (puncher->on_event_) puncher->on_event_(type, message, error, list, auxiliary);
}

std::shared_ptr<Puncher::Run> Puncher::run() const {
  const std::lock_guard lock(mutex_);
  return run_;
}

bool Puncher::over() const {
  const std::lock_guard lock(mutex_);
  return cancelled_ || released_;
}

std::string SessionPunchOptions(Puncher::Side side, const std::string& stun_server,
                                uint16_t bind_port) {
  const bool is_master = side == Puncher::Side::kServer;
  std::string text = is_master ? "nat_is_chooser:1\r\n" : "nat_is_chooser:0\r\n";
  text +=
      "nat_total_max_timeout_sec:10\r\n"
      "nat_total_min_timeout_sec:0\r\n"
      "nat_has_stun:1\r\n"
      "nat_stun_delay_timeout_sec:3\r\n";
  if (is_master) text += "nat_has_turn:0\r\nnat_turn_delay_timeout_sec:0\r\n";
  text += "nat_auto_exchange_inner_addr:1\r\n";
  text += "nat_stun_server_addr:" + stun_server + "\r\n";
  text += "nat_bind_port:" + std::to_string(bind_port) + "\r\n";
  return text;
}

void TuneSessionLink(zqrudp_socket_t socket) {
  constexpr int kHighSpeedMode = 4;
  rudp::SetOption(socket, ZQRUDP_OPT_CC_MODE, kHighSpeedMode);
  rudp::SetOption(socket, ZQRUDP_OPT_FEC, 1);
}

}  // namespace kelvo::core::nat
