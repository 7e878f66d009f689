#include "common/rudp/channel.h"

#include <cstring>

#include "common/rudp/handle_table.h"

namespace kelvo::core::rudp {
namespace {

constexpr std::chrono::seconds kRefreshInterval{1};

std::atomic<bool> hooks_disabled = false;

using DataHook = decltype(zqrudp_channel_hooks_t::before_send);

// Returns what `hook` makes of the bytes, empty when it keeps them. It may change `peer`.
Bytes RunDataHook(DataHook hook, zqrudp_channel_t channel, Bytes bytes, Address& peer) {
  if (!hook || bytes.empty()) return bytes;
  sockaddr_in native = peer.ToNative();
  zqrudp_addr_t record{{}, sizeof(native)};
  std::memcpy(record.address, &native, sizeof(native));

  const void* out = bytes.data();
  int length = static_cast<int>(bytes.size());
  if (hook(channel, bytes.data(), length, &out, &length, &record) != 0) return {};
  if (!out || length < 0) return {};

  std::memcpy(&native, record.address, sizeof(native));
  peer = Address::From(native);
  return {static_cast<const uint8_t*>(out), static_cast<size_t>(length)};
}

int DropDatagram(zqrudp_channel_t, const void*, int, const void**, int*, zqrudp_addr_t*) {
  return ZQRUDP_FAILED;
}

}  // namespace

Channel::Channel(zemba::Descriptor socket)
    : handle_(NewHandle()),
      socket_(std::move(socket)),
      port_(LocalPortOf(socket_.get())),
      descriptor_(socket_.get()) {}

bool Channel::InstallHooks(const zqrudp_channel_hooks_t& hooks) {
  std::lock_guard lock(mutex_);
  if (hooks_) return false;
  hooks_ = hooks;
  return true;
}

void Channel::AwaitClose(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  WaitUntil(closing_, lock, deadline, [this] { return closed_; });
}

std::optional<Datagram> Channel::Receive(std::span<uint8_t> buffer) {
  auto datagram = ReceiveDatagram(socket_.get(), buffer);
  if (datagram) {
    datagram->bytes =
        RunDataHook(hooks().after_recv, handle_, datagram->bytes, datagram->path.peer);
  }
  return datagram;
}

void Channel::Send(const Path& path, Bytes datagram) {
  Address peer = path.peer;
  const Bytes wrapped = RunDataHook(hooks().before_send, handle_, datagram, peer);
  if (!wrapped.empty()) SendDatagram(socket_.get(), path, wrapped);
}

TimePoint Channel::Refresh(TimePoint now) {
  if (now < next_refresh_) return next_refresh_;
  const auto refresh = hooks().refresh;
  if (!refresh) return kNever;
  refresh(handle_, socket_.get());
  next_refresh_ = now + kRefreshInterval;
  return next_refresh_;
}

void Channel::Close() {
  const zqrudp_channel_hooks_t last_hooks = hooks();
  if (last_hooks.before_close) last_hooks.before_close(handle_, socket_.get());
  descriptor_ = ZQRUDP_NO_RAW_SOCKET;
  socket_ = zemba::Descriptor();
  if (last_hooks.quit) last_hooks.quit(handle_);
  std::lock_guard lock(mutex_);
  closed_ = true;
  closing_.notify_all();
}

void Channel::DisableAllHooks() { hooks_disabled = true; }

zqrudp_channel_hooks_t Channel::hooks() const {
  std::lock_guard lock(mutex_);
  if (!hooks_) return {};
  if (!hooks_disabled) return *hooks_;
  // What a hook was to wrap must not go out bare, nor what it was to vet come in.
  zqrudp_channel_hooks_t closed{};
  if (hooks_->before_send) closed.before_send = DropDatagram;
  if (hooks_->after_recv) closed.after_recv = DropDatagram;
  return closed;
}

}  // namespace kelvo::core::rudp
