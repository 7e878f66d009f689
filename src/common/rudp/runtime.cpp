#include "common/rudp/runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/rudp/channel.h"
#include "common/rudp/handle_table.h"

namespace kelvo::core::rudp {
namespace {

// Longer than a goodbye that gets no answer.
constexpr std::chrono::seconds kLongestWaitForPort{2};

zemba::Descriptor BindFreedPort(Address local) {
  zemba::Descriptor udp_socket = BindUdpSocket(local);
  if (udp_socket.get() >= 0 || errno != EADDRINUSE) return udp_socket;
  // Closing does not block, so the port may be held by a socket that was closed a moment ago.
  const TimePoint deadline = Clock::now() + kLongestWaitForPort;
  for (const auto& [handle, channel] : HandleTable<Channel>::Instance().Snapshot()) {
    if (channel->port() == local.port && !channel->has_open_sockets())
      channel->AwaitClose(deadline);
  }
  return BindUdpSocket(local);
}

}  // namespace

Runtime& Runtime::Instance() {
  // Never destroyed, because a host may still call in from its own static destructors.
  static auto* const runtime = new Runtime;
  return *runtime;
}

Runtime::Runtime() {
  std::atexit([] { Instance().StopAtExit(); });
}

bool Runtime::AddUser(User user) {
  std::lock_guard lock(lifecycle_mutex_);
  if (hosts_ + sessions_ == 0 && !StartEngine()) return false;
  ++CountOf(user);
  return true;
}

bool Runtime::RemoveUser(User user) {
  std::lock_guard lock(lifecycle_mutex_);
  if (CountOf(user) == 0) return false;
  --CountOf(user);
  if (hosts_ + sessions_ == 0) StopEngine();
  return true;
}

zqrudp_socket_t Runtime::OpenSocket(Address local, int raw_socket, Socket::Phase phase) {
  const bool adopts = raw_socket != ZQRUDP_NO_RAW_SOCKET;
  // Binding may wait, so it comes before the lock. Adopting must not happen without an engine.
  zemba::Descriptor udp_socket = adopts ? zemba::Descriptor() : BindFreedPort(local);
  std::lock_guard lock(engine_mutex_);
  if (!engine_) return nullptr;
  if (adopts) udp_socket = AdoptUdpSocket(raw_socket);
  if (udp_socket.get() < 0) return nullptr;
  return HandleTable<Socket>::Instance().Add(engine_->Open(std::move(udp_socket), phase));
}

void Runtime::WakeEngine() {
  std::lock_guard lock(engine_mutex_);
  if (engine_) engine_->Wake();
}

bool Runtime::StartEngine() {
  auto doorbell = Doorbell::Create();
  if (!doorbell) return false;
  std::lock_guard lock(engine_mutex_);
  try {
    engine_ = std::make_unique<Engine>(std::move(doorbell));
  } catch (const std::system_error&) {
    return false;
  }
  engine_process_ = getpid();
  return true;
}

void Runtime::StopEngine() {
  std::unique_lock lock(engine_mutex_);
  // A forked child has the engine's memory, but not its thread.
  if (engine_process_ != getpid()) return;
  const std::unique_ptr<Engine> stopping = std::move(engine_);
  lock.unlock();
  for (const auto& [handle, socket] : HandleTable<Socket>::Instance().TakeAll()) socket->Close();
}

void Runtime::StopAtExit() {
  // In a forked child the locks may be held by threads that were not copied.
  if (engine_process_ != getpid() || Engine::IsCurrentThread()) return;
  Channel::DisableAllHooks();
  std::lock_guard lock(lifecycle_mutex_);
  StopEngine();
}

}  // namespace kelvo::core::rudp
