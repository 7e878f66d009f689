#pragma once

#include <optional>
#include <vector>

#include "common/rudp/address.h"
#include "common/rudp/sctp_stack.h"
#include "common/rudp/send_ledger.h"

namespace kelvo::core::rudp {

class Channel;

// Carries the packets of one association between the SCTP stack and a channel. It must outlive the
// association. Used on the engine's thread only.
class Conversation final : private SctpStack::Sink {
 public:
  Conversation(SctpStack& stack, SctpStack::Side side, Channel& channel, Path path, uint32_t id);
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  std::optional<Association> Dial();
  // The association, once the datagrams received have completed the handshake.
  std::optional<Association> Accept();
  void Receive(Bytes datagram, TimePoint now);

  void set_datagram_size(size_t size) { datagram_size_ = size; }
  Address peer() const { return path_.peer; }
  // kNever until the peer has sent something.
  TimePoint last_heard() const { return last_heard_; }
  SendLedger& ledger() { return ledger_; }

 private:
  // The stack can only ever lower its packet size, and not far. So it keeps the largest, and what
  // it bundles is split again here.
  void Transmit(Bytes packet) override;
  void Flush();

  SctpStack& stack_;
  const SctpStack::Side side_;
  Channel& channel_;
  const Path path_;
  const uint32_t id_;
  const std::optional<uint16_t> port_;
  size_t datagram_size_ = kMaxDatagramSize;
  TimePoint last_heard_ = kNever;
  SendLedger ledger_;
  std::vector<uint8_t> datagram_;
};

}  // namespace kelvo::core::rudp
