#pragma once

#include <array>
#include <span>

#include "kelvo/zq_stun.h"
#include "zq/stun/wire.h"

namespace kelvo::core::stun {

// Owns the gather list of a message while it is built. Once a step has failed the later ones do
// nothing, so the caller checks only the last.
class OutgoingMessage {
 public:
  OutgoingMessage(turn_msg_builder* create_header, const TransactionId& id);
  ~OutgoingMessage() { net_iovec_free_data(pieces_.data(), count_); }
  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;

  // Appends what one of the turn_attr_..._create functions makes of `arguments`.
  template <typename Create, typename... Arguments>
  void Add(Create create, Arguments... arguments) {
    intact_ = intact_ && count_ < kMaxPieces - kSignaturePieces &&
              create(arguments..., &pieces_[count_]) != nullptr;
    if (intact_) header_->length += static_cast<uint16_t>(pieces_[count_++].iov_len);
  }

  // Ends the message with integrity and fingerprint. Only one without attributes may skip this.
  void Sign(const Key& key);

  bool SendTo(int socket, const sockaddr_in& destination) const;
  // The message's size, or 0 when it is broken or larger than `buffer`.
  size_t CopyTo(std::span<uint8_t> buffer) const;

 private:
  static constexpr size_t kMaxPieces = 12;
  static constexpr size_t kSignaturePieces = 2;

  size_t size() const;

  std::array<iovec, kMaxPieces> pieces_{};
  turn_msg_header* header_;
  size_t count_ = 1;
  bool intact_;
};

}  // namespace kelvo::core::stun
