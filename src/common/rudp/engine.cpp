#include "common/rudp/engine.h"

#include <poll.h>

#include "common/rudp/endpoint.h"
#include "common/rudp/handle_table.h"

namespace kelvo::core::rudp {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongestFinalDrain = 5s;

thread_local bool on_engine_thread = false;

int PollTimeoutUntil(TimePoint deadline) {
  if (deadline == kNever) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max(left, 0ms).count());
}

}  // namespace

Engine::Engine(std::shared_ptr<Doorbell> doorbell)
    : doorbell_(std::move(doorbell)), thread_([this] { Run(); }) {
  stack_built_.wait();
}

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stop_deadline_ = Clock::now() + kLongestFinalDrain;
  }
  Wake();
  thread_.join();
}

std::shared_ptr<Socket> Engine::Open(zemba::Descriptor udp_socket, Socket::Phase phase) {
  auto channel = std::make_shared<Channel>(std::move(udp_socket));
  HandleTable<Channel>::Instance().Add(channel, channel->handle());
  auto socket = std::make_shared<Socket>(channel, doorbell_, Socket::State{phase});
  std::lock_guard lock(mutex_);
  new_sockets_.push_back(socket);
  return socket;
}

bool Engine::IsCurrentThread() { return on_engine_thread; }

void Engine::Run() {
  on_engine_thread = true;
  SctpStack stack(Clock::now());
  stack_built_.count_down();
  Endpoints endpoints;
  TimePoint due = kNever;
  while (true) {
    const std::vector<Endpoint*> readable = Sleep(endpoints, due);
    const TimePoint stop_deadline = BeginTurn(stack, endpoints);
    const bool stopping = stop_deadline != kNever;
    const TimePoint now = Clock::now();

    stack.RunTimers(now);
    for (Endpoint* endpoint : readable) endpoint->ReceiveDatagrams(now);
    due = stop_deadline;
    for (Endpoint& endpoint : endpoints) due = std::min(due, endpoint.Service(now, stopping));
    endpoints.remove_if([](const Endpoint& endpoint) { return endpoint.finished(); });

    if (now >= stop_deadline) return;
    if (stopping && std::ranges::none_of(endpoints, &Endpoint::has_links)) return;
  }
}

TimePoint Engine::BeginTurn(SctpStack& stack, Endpoints& endpoints) {
  std::lock_guard lock(mutex_);
  for (auto& socket : new_sockets_) endpoints.emplace_back(stack, std::move(socket));
  new_sockets_.clear();
  return stop_deadline_;
}

std::vector<Endpoint*> Engine::Sleep(Endpoints& endpoints, TimePoint deadline) {
  std::vector<pollfd> descriptors;
  for (const Endpoint& endpoint : endpoints) {
    descriptors.push_back({endpoint.descriptor_to_poll(), POLLIN, 0});
  }
  descriptors.push_back({doorbell_->descriptor(), POLLIN, 0});
  poll(descriptors.data(), descriptors.size(), PollTimeoutUntil(deadline));

  if (descriptors.back().revents != 0) doorbell_->Answer();
  std::vector<Endpoint*> readable;
  auto descriptor = descriptors.begin();
  for (Endpoint& endpoint : endpoints) {
    if ((descriptor++)->revents != 0) readable.push_back(&endpoint);
  }
  return readable;
}

}  // namespace kelvo::core::rudp
