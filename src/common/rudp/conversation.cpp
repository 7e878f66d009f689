#include "common/rudp/conversation.h"

#include "common/rudp/channel.h"

namespace kelvo::core::rudp {

Conversation::Conversation(SctpStack& stack, SctpStack::Side side, Channel& channel, Path path,
                           uint32_t id)
    : stack_(stack),
      side_(side),
      channel_(channel),
      path_(path),
      id_(id),
      port_(stack.LendPort(*this)) {}

Conversation::~Conversation() {
  if (port_) stack_.ReturnPort(*port_);
}

std::optional<Association> Conversation::Dial() {
  return port_ ? stack_.Dial(*port_) : std::nullopt;
}

std::optional<Association> Conversation::Accept() {
  return port_ ? stack_.Accept(*port_) : std::nullopt;
}

void Conversation::Receive(Bytes datagram, TimePoint now) {
  last_heard_ = now;
  if (port_) stack_.Input(*port_, side_, datagram);
}

void Conversation::Transmit(Bytes packet) {
  const Bytes header = packet.first(kPacketHeaderSize);
  datagram_.assign(header.begin(), header.end());
  ToWireHeader(datagram_, id_);

  Bytes chunks = packet.subspan(kPacketHeaderSize);
  for (Bytes chunk = TakeChunk(chunks); !chunk.empty(); chunk = TakeChunk(chunks)) {
    if (datagram_.size() + chunk.size() > datagram_size_) Flush();
    datagram_.insert(datagram_.end(), chunk.begin(), chunk.end());
    if (const auto data = AsDataChunk(chunk)) ledger_.OnSent(*data);
  }
  Flush();
}

void Conversation::Flush() {
  if (datagram_.size() > kPacketHeaderSize) channel_.Send(path_, datagram_);
  datagram_.resize(kPacketHeaderSize);
}

}  // namespace kelvo::core::rudp
