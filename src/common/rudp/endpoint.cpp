#include "common/rudp/endpoint.h"

#include <array>
#include <cerrno>
#include <random>

#include "common/rudp/handle_table.h"

namespace kelvo::core::rudp {
namespace {

// A busy channel must leave time for the others, and for passing its own bytes on.
constexpr int kDatagramsPerTurn = 64;
constexpr size_t kReceiveBufferSize = 4096;
constexpr size_t kMaxHandshakes = 512;

}  // namespace

Endpoint::Endpoint(SctpStack& stack, std::shared_ptr<Socket> owner)
    : stack_(stack), owner_(std::move(owner)), channel_(owner_->channel()) {}

Endpoint::~Endpoint() {
  owner_->End(ESHUTDOWN);
  for (auto& [key, link] : links_) link.Finish(ESHUTDOWN);
  links_.clear();
  handshakes_.clear();
  channel_.Close();
  HandleTable<Channel>::Instance().Take(channel_.handle());
}

void Endpoint::ReceiveDatagrams(TimePoint now) {
  std::array<uint8_t, kReceiveBufferSize> buffer;
  for (int i = 0; i < kDatagramsPerTurn; ++i) {
    const auto datagram = channel_.Receive(buffer);
    if (!datagram) return;
    const auto conversation = ConversationOf(datagram->bytes);
    if (!conversation) continue;

    const Key key{datagram->path.peer, *conversation};
    if (const auto link = links_.find(key); link != links_.end()) {
      link->second.Receive(datagram->bytes, now);
    } else if (owner_->CanQueueConnection()) {
      Answer(key, *datagram, now);
    }
  }
}

TimePoint Endpoint::Service(TimePoint now, bool hurry) {
  if (!started_) Start(now);
  TimePoint due = channel_.Refresh(now);
  for (auto& [key, link] : links_) due = std::min(due, link.Service(now, hurry));
  std::erase_if(links_, [](const auto& entry) { return entry.second.finished(); });
  return due;
}

void Endpoint::Start(TimePoint now) {
  const Socket::State state = owner_->state();
  if (state.phase == Socket::Phase::kConnecting) Dial(state.peer, now);
  started_ = state.phase == Socket::Phase::kConnecting || state.phase == Socket::Phase::kListening;
}

void Endpoint::Dial(Address peer, TimePoint now) {
  const uint32_t id = std::random_device()();
  auto conversation = std::make_unique<Conversation>(stack_, SctpStack::Side::kDialling, channel_,
                                                     Path{peer, peer}, id);
  auto association = conversation->Dial();
  if (!association) return owner_->End(ENOBUFS);
  links_.try_emplace({peer, id}, owner_, std::move(conversation), std::move(*association), now);
}

void Endpoint::Answer(const Key& key, const Datagram& datagram, TimePoint now) {
  if (!handshakes_.contains(key)) {
    if (!OpensConversation(datagram.bytes)) return;
    MakeRoomForHandshake();
    handshakes_[key] = std::make_unique<Conversation>(stack_, SctpStack::Side::kAnswering, channel_,
                                                      datagram.path, key.second);
  }
  auto& conversation = handshakes_[key];
  conversation->Receive(datagram.bytes, now);
  auto association = conversation->Accept();
  if (!association) return;
  links_.try_emplace(key, owner_->QueueConnection(key.first), std::move(conversation),
                     std::move(*association), now);
  handshakes_.erase(key);
}

// The oldest gives way, so that forged requests cannot lock real ones out for long.
void Endpoint::MakeRoomForHandshake() {
  if (handshakes_.size() < kMaxHandshakes) return;
  handshakes_.erase(std::ranges::min_element(
      handshakes_, {}, [](const auto& entry) { return entry.second->last_heard(); }));
}

}  // namespace kelvo::core::rudp
