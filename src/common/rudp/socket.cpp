/*
 * Hands bytes, connections and state over between the threads that call a socket and the engine.
 * Callers fill the output and empty the input; the engine takes the one with TakeOutput and fills
 * the other with Deliver. One mutex guards the phase, both buffers, the backlog and the watchers.
 * Each side wakes the other after a change that it may be waiting for, and End moves the socket to
 * its last phase, from which nothing here leads back.
 */
#include "common/rudp/socket.h"

#include <cerrno>
#include <utility>

#include "common/rudp/channel.h"
#include "common/rudp/doorbell.h"
#include "common/rudp/waiter.h"

namespace kelvo::core::rudp {
namespace {

// Only a hand-over between threads: the windows of the connection lie in the SCTP stack.
constexpr size_t kBufferSize = 256 << 10;
constexpr size_t kSmallestBufferSize = 4 << 10;
// Under a rate limit, what is sent next waits behind a quarter of a second's bytes at most.
constexpr size_t kLimitedBuffersPerSecond = 4;
constexpr size_t kBacklogSize = 256;

}  // namespace

Socket::Socket(std::shared_ptr<Channel> channel, std::shared_ptr<Doorbell> engine, State state)
    : channel_(std::move(channel)), engine_(std::move(engine)), state_(state) {
  channel_->OnSocketOpened();
}

Socket::State Socket::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Socket::Traffic Socket::traffic() const {
  std::lock_guard lock(mutex_);
  return traffic_;
}

int Socket::Listen() {
  std::lock_guard lock(mutex_);
  // Listening twice is harmless: the phase stays and the result is still a success.
  if (state_.phase == Phase::kIdleServer) state_.phase = Phase::kListening;
  WakeEngine();
  return state_.phase == Phase::kListening ? ZQRUDP_OK : ZQRUDP_FAILED;
}

int Socket::Accept(std::shared_ptr<Socket>& accepted, TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (!WaitUntil(changed_, lock, deadline, [this] { return CanAccept(); })) {
    return ZQRUDP_WOULD_BLOCK;
  }
  // The wait also ends when the socket is not listening, and then there is nothing to hand out.
  if (backlog_.empty()) return ZQRUDP_FAILED;
  accepted = std::move(backlog_.front());
  backlog_.pop_front();
  return ZQRUDP_OK;
}

bool Socket::StartConnecting(Address peer) {
  std::lock_guard lock(mutex_);
  // Only an idle client may dial, so a second call fails and leaves the first peer in place.
  if (state_.phase != Phase::kIdleClient) return false;
  state_.phase = Phase::kConnecting;
  state_.peer = peer;
  WakeEngine();
  return true;
}

int Socket::AwaitConnection(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (WaitUntil(changed_, lock, deadline, [this] { return state_.phase != Phase::kConnecting; })) {
    // A peer that accepted and has already closed again may have left bytes to read.
    return state_.error == 0 || state_.error == ECONNRESET ? ZQRUDP_OK : ZQRUDP_FAILED;
  }
  // End locks the same mutex, so it must be free by then.
  lock.unlock();
  End(ETIMEDOUT);
  return ZQRUDP_FAILED;
}

int Socket::Send(Bytes bytes, TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (!WaitUntil(changed_, lock, deadline, [this] { return CanSend(); })) return ZQRUDP_WOULD_BLOCK;
  if (state_.phase != Phase::kConnected) return ZQRUDP_FAILED;
  // While output waits, the engine already knows what it is waiting for.
  if (output_.empty()) WakeEngine();
  // May take less than was offered: with 250000 of 262144 bytes in use, a call with 20000 returns
  // 12144.
  const size_t count = std::min(bytes.size(), OutputRoom());
  output_.Append(bytes.first(count));
  return static_cast<int>(count);
}

int Socket::Receive(std::span<uint8_t> buffer, TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (!WaitUntil(changed_, lock, deadline, [this] { return CanReceive(); })) {
    return ZQRUDP_WOULD_BLOCK;
  }
  // Fails only once the input is empty, so bytes that came before the end can still be read after
  // it.
  if (input_.empty()) return ZQRUDP_FAILED;
  // The engine stops reading the association while the input is full, so it must hear that there
  // is room again. The size is tested before the drop, which may take it below the limit.
  if (input_.size() >= kBufferSize) WakeEngine();
  const Bytes bytes = input_.Front(buffer.size());
  std::copy_n(bytes.data(), bytes.size(), buffer.data());
  input_.Drop(bytes.size());
  return static_cast<int>(bytes.size());
}

void Socket::ChangeSettings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_.settings);
  WakeEngine();
  // A higher rate limit enlarges the output buffer, which may let a blocked sender go on.
  WakeCallers();
}

void Socket::Close() {
  End(ESHUTDOWN);
  channel_->OnSocketClosed();
  // End returns early for a socket that had already ended, without ringing, so the engine is rung
  // here in any case.
  WakeEngine();
}

int Socket::ReadyEvents(int events) const {
  std::lock_guard lock(mutex_);
  switch (state_.phase) {
    case Phase::kListening:
      return events & (CanAccept() ? ZQRUDP_EVENT_WRITE : 0);
    case Phase::kConnected:
      return events &
             ((CanReceive() ? ZQRUDP_EVENT_READ : 0) | (CanSend() ? ZQRUDP_EVENT_WRITE : 0));
    case Phase::kEnded:
      // No call would block any more, so whatever was asked for is ready.
      return events;
    default:
      return 0;
  }
}

// Only the pointer is kept, so the waiter must be removed before it is destroyed.
void Socket::AddWatcher(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  watchers_.push_back(&waiter);
}

void Socket::RemoveWatcher(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  std::erase(watchers_, &waiter);
}

void Socket::End(int error) {
  std::unique_lock lock(mutex_);
  // The first error stays: a Close after a reset does not replace ECONNRESET.
  if (state_.phase == Phase::kEnded) return;
  state_.phase = Phase::kEnded;
  state_.error = error;
  // Connections that nobody accepted are moved out here and closed after the unlock, so that their
  // own locks and the channel are not entered with this mutex held.
  const auto never_accepted = std::exchange(backlog_, {});
  WakeEngine();
  WakeCallers();
  lock.unlock();
  for (const auto& socket : never_accepted) socket->Close();
}

void Socket::OnConnected() {
  std::lock_guard lock(mutex_);
  // The caller may have timed out or closed meanwhile, and an ended socket must not come back to
  // life.
  if (state_.phase == Phase::kConnecting) state_.phase = Phase::kConnected;
  WakeCallers();
}

bool Socket::CanQueueConnection() const {
  std::lock_guard lock(mutex_);
  return state_.phase == Phase::kListening && backlog_.size() < kBacklogSize;
}

std::shared_ptr<Socket> Socket::QueueConnection(Address peer) {
  std::unique_lock lock(mutex_);
  auto socket = std::make_shared<Socket>(
      channel_, engine_,
      State{.phase = Phase::kConnected, .peer = peer, .settings = state_.settings});
  // The listener may have ended since CanQueueConnection was asked. The new socket is then closed
  // but still returned, so the caller gets one that has already ended.
  if (state_.phase == Phase::kListening) {
    backlog_.push_back(socket);
    WakeCallers();
  } else {
    lock.unlock();
    socket->Close();
  }
  return socket;
}

size_t Socket::TakeOutput(ByteQueue& out, size_t limit, const Settings& applied) {
  std::lock_guard lock(mutex_);
  const Bytes bytes = output_.Front(limit);
  // Output waits until the engine has applied the current settings, so bytes sent after a new rate
  // limit do not leave under the old one.
  if (bytes.empty() || applied != state_.settings) return 0;
  // Tested before the drop, since a sender waits for room only when there is none. The lock is
  // held until the bytes are gone.
  if (OutputRoom() == 0) WakeCallers();
  out.Append(bytes);
  output_.Drop(bytes.size());
  return bytes.size();
}

bool Socket::has_output() const {
  std::lock_guard lock(mutex_);
  return !output_.empty();
}

bool Socket::wants_input() const {
  std::lock_guard lock(mutex_);
  // An ended socket keeps asking, so that the association is still read empty; Deliver discards
  // those bytes.
  return state_.phase == Phase::kEnded || input_.size() < kBufferSize;
}

void Socket::Deliver(Bytes bytes, TimePoint now) {
  std::lock_guard lock(mutex_);
  if (state_.phase == Phase::kEnded) return;
  // Readers wait only for an empty input to fill, and they cannot look before the lock is
  // released, when the bytes are in.
  if (input_.empty()) WakeCallers();
  input_.Append(bytes);
  traffic_.received.Add(bytes.size(), now);
}

void Socket::CountProgress(uint64_t sent, uint64_t acked, TimePoint now) {
  std::lock_guard lock(mutex_);
  // The arguments are running totals: 6200 after 5000 adds 1200. They must not fall, or the
  // unsigned difference would wrap.
  traffic_.sent.Add(sent - traffic_.sent.total(), now);
  traffic_.acked.Add(acked - traffic_.acked.total(), now);
}

// Each of the three is true when the call would return at once, be it with a failure.
bool Socket::CanAccept() const { return state_.phase != Phase::kListening || !backlog_.empty(); }

bool Socket::CanSend() const {
  return state_.phase == Phase::kConnected ? OutputRoom() > 0 : state_.phase != Phase::kConnecting;
}

bool Socket::CanReceive() const {
  return state_.phase == Phase::kConnected ? !input_.empty() : state_.phase != Phase::kConnecting;
}

size_t Socket::OutputRoom() const {
  const size_t rate = state_.settings.rate_limit;
  // A limit of 1000000 bytes a second gives 250000, while 8000 would give 2000 and is raised to
  // 4096.
  const size_t capacity =
      rate == 0 ? kBufferSize
                : std::clamp(rate / kLimitedBuffersPerSecond, kSmallestBufferSize, kBufferSize);
  // A lowered limit can leave more queued than now fits; the room is then 0 instead of wrapping
  // round.
  return capacity - std::min(capacity, output_.size());
}

void Socket::WakeCallers() {
  changed_.notify_all();
  for (Waiter* watcher : watchers_) watcher->Notify();
}

void Socket::WakeEngine() {
  // Set before the ring, so that the engine finds the request when it wakes.
  wants_attention_ = true;
  engine_->Ring();
}

}  // namespace kelvo::core::rudp
