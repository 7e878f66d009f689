#include "zq/nat/nat_object.h"

#include <algorithm>
#include <string_view>

#include "common/os/rnd.h"
#include "zq/c_boundary.h"
#include "zq/nat/keys.h"

namespace kelvo::core::nat {
namespace {

constexpr std::chrono::seconds kDefaultTimeLimit{20};
constexpr std::chrono::seconds kShortestTimeLimit{2};
// How late a probe, a request or the time limit may be.
constexpr std::chrono::milliseconds kCycle{50};
constexpr int kMaxInnerAddresses = 4;

}  // namespace

NatObject::Settings::Settings(const zq_kvlist* options)
    : is_chooser(zq_kvlist_get_u32(options, "nat_is_chooser", 0) != 0),
      announces_inner_addresses(zq_kvlist_get_u32(options, "nat_auto_exchange_inner_addr", 1) != 0),
      time_limit(std::max(SecondsOption(options, "nat_total_max_timeout_sec", kDefaultTimeLimit),
                          kShortestTimeLimit)),
      inner_only_period(
          std::min(SecondsOption(options, "nat_total_min_timeout_sec", {}), time_limit)),
      my_auth(zq_kvlist_get(options, "nat_my_auth_msg", "")),
      peer_auth(zq_kvlist_get(options, "nat_peer_auth_msg", "")) {}

NatObject::NatObject(KvListPtr options, UdpSocket socket)
    : options_(std::move(options)),
      settings_(options_.get()),
      socket_(std::move(socket)),
      candidates_(rnd_get_ts()) {
  zq_kvlist_set_u32(options_.get(), "nat_out_bind_port", socket_.udp().port());
  if (zq_kvlist_get_u32(options_.get(), "nat_has_stun", 0) == 1) {
    stun_.reset(zq_stun_create(options_.get(), socket_.udp().fd()));
  }
  if (settings_.is_chooser && zq_kvlist_get_u32(options_.get(), "nat_has_turn", 0) == 1) {
    turn_.reset(zq_turn_create(options_.get(), kNoSocket));
  }
}

void NatObject::SetOwner(void* user, zq_event_callback callback) {
  user_ = user;
  callback_ = callback;
}

void NatObject::SetTransforms(void* context, zqnat_transform send, zqnat_transform receive) {
  socket_.set_transforms({this, context, send, receive});
}

void NatObject::Run() {
  const std::lock_guard lock(thread_mutex_);
  if (started_) return;
  thread_ = std::thread(&NatObject::ThreadMain, this);
  started_ = true;
}

void NatObject::Stop() {
  stop_requested_ = true;
  waiter_.Wake();
}

void NatObject::Wait() {
  const std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void NatObject::PutCommand(const char* text) {
  if (stop_requested_) return;
  const KvListPtr fields = MakeKvList(text);
  const std::string_view command = zq_kvlist_get(fields.get(), kCommandKey, "");
  const char* addresses = zq_kvlist_get(fields.get(), kAddressListKey, "");
  if (command == kExchangeCommand) {
    for (const ClassedAddress& entry : ParseAddressList(addresses)) candidates_.Add(entry.address);
  } else if (command == kChooseCommand && !settings_.is_chooser) {
    const auto chosen = ParseAddressList(addresses);
    if (!chosen.empty()) successes_.Add(chosen.front());
  }
  waiter_.Wake();
}

void NatObject::ThreadMain() {
  const auto chosen = ResultOr(std::nullopt, [this] { return FindPath(); });
  if (chosen) {
    ReportSuccess(*chosen);
  } else {
    Raise(ZQNAT_MSG_RESULT, stop_requested_ ? ZQNAT_ERROR_STOPPED : ZQNAT_ERROR_TIMED_OUT, nullptr);
  }
  const bool uses_relay = chosen && chosen->address_class == ZQNAT_ADDR_RELAYED;
  if (turn_ && !uses_relay) zq_turn_handle_before_close(turn_.get(), turn_->socket.fd());
  Raise(ZQNAT_MSG_EXIT, 0, nullptr);
}

std::optional<ClassedAddress> NatObject::FindPath() {
  const zemba::TimePoint deadline = zemba::Clock::now() + settings_.time_limit;
  if (settings_.announces_inner_addresses) AnnounceInnerAddresses();

  while (!stop_requested_ && zemba::Clock::now() <= deadline) {
    const auto [punch_readable, turn_readable] =
        waiter_.Wait(socket_.udp().fd(), turn_ ? turn_->socket.fd() : kNoSocket, kCycle);
    if (stop_requested_) break;
    if (punch_readable) ReadPunchSocket();
    if (turn_readable) ReadTurnSocket();

    const zemba::TimePoint now = zemba::Clock::now();
    if (const auto chosen = Choose(now)) return chosen;
    SendWhatIsDue(now);
  }
  return std::nullopt;
}

void NatObject::AnnounceInnerAddresses() {
  sockaddr_in found[kMaxInnerAddresses];
  const int count =
      zq_get_local_addrlist(socket_.udp().fd(), socket_.udp().port(), found, kMaxInnerAddresses);
  std::vector<ClassedAddress> addresses;
  for (int i = 0; i < count; ++i) addresses.push_back({found[i], ZQNAT_ADDR_INNER});
  if (!addresses.empty()) RaiseCommand(kExchangeCommand, addresses);
}

void NatObject::ReadPunchSocket() {
  sockaddr_in source{};
  const auto datagram = socket_.Receive(source);
  if (turn_message_check(datagram.data(), std::ssize(datagram)) == 0) {
    HandleStunMessage(datagram, source);
  } else if (const auto message = PunchMessage::Decode(datagram)) {
    HandlePunchMessage(*message, source);
  }
}

void NatObject::HandleStunMessage(std::span<const uint8_t> datagram, const sockaddr_in& source) {
  if (!stun_ || stun_->mapped_address) return;
  zq_stun_handle_recv_message(stun_.get(), datagram.data(), static_cast<int>(datagram.size()),
                              &source);
  if (const auto mapped = stun_->mapped_address) {
    RaiseCommand(kExchangeCommand, {{*mapped, ClassOf(*mapped)}});
  }
}

void NatObject::HandlePunchMessage(const PunchMessage& message, const sockaddr_in& source) {
  if (message.auth != settings_.my_auth) return;
  const auto token = candidates_.Add(source);
  if (message.type == PacketType::kPunchProbe) {
    socket_.Send({PacketType::kPunchAnswer, settings_.peer_auth, message.timestamp, message.token,
                  AddressText(source)},
                 source);
  } else if (message.type == PacketType::kPunchAnswer && settings_.is_chooser &&
             message.token_number() == token) {
    // This is the chooser's own address as the follower sees it, and so the one to connect to.
    const auto reached = ParseAddress(message.destination.c_str());
    if (reached) successes_.Add({*reached, ClassOf(*reached)});
  }
}

void NatObject::ReadTurnSocket() {
  DatagramBuffer buffer;
  sockaddr_in source{};
  const auto datagram = turn_->socket.Receive(buffer, source);
  if (turn_->relayed_address) return;
  zq_turn_handle_recv_message(turn_.get(), datagram.data(), static_cast<int>(datagram.size()),
                              nullptr, nullptr, nullptr);
  if (turn_->relayed_address) successes_.Add({*turn_->relayed_address, ZQNAT_ADDR_RELAYED});
}

std::optional<ClassedAddress> NatObject::Choose(zemba::TimePoint now) const {
  const auto best = successes_.Best();
  const bool inner_only = settings_.is_chooser && now - created_ < settings_.inner_only_period;
  if (best && inner_only && best->address_class != ZQNAT_ADDR_INNER) return std::nullopt;
  return best;
}

void NatObject::SendWhatIsDue(zemba::TimePoint now) {
  for (const auto& [address, token] : candidates_.TakeDue(now)) {
    socket_.Send({PacketType::kPunchProbe, settings_.peer_auth, std::to_string(rnd_get_ms()),
                  std::to_string(token), AddressText(address)},
                 address);
  }
  if (stun_) zq_stun_do_next_request(stun_.get(), now);
  if (turn_) zq_turn_do_next_request(turn_.get(), now);
}

void NatObject::ReportSuccess(const ClassedAddress& chosen) {
  if (settings_.is_chooser) RaiseCommand(kChooseCommand, {chosen});
  const bool through_own_relay = turn_ && chosen.address_class == ZQNAT_ADDR_RELAYED;
  UdpSocket& socket = through_own_relay ? turn_->socket : socket_.udp();

  const KvListPtr result = MakeKvList();
  zq_kvlist_set(result.get(), kAddressListKey, AddressListText({chosen}).c_str());
  zq_kvlist_set_u32(result.get(), kRawSocketKey, static_cast<uint32_t>(socket.HandOut()));
  Raise(ZQNAT_MSG_RESULT, 0, result.get());
}

void NatObject::RaiseCommand(const char* command, const std::vector<ClassedAddress>& addresses) {
  const KvListPtr list = MakeKvList();
  zq_kvlist_set(list.get(), kCommandKey, command);
  zq_kvlist_set(list.get(), kAddressListKey, AddressListText(addresses).c_str());
  Raise(ZQNAT_MSG_SEND_CMD, 0, list.get());
}

void NatObject::Raise(int message, int error, zq_kvlist* list) {
  if (callback_) callback_(this, ZQNAT_EVENT_NAT, message, error, list, auxiliary_.get());
}

}  // namespace kelvo::core::nat
