#pragma once

#include <asio/buffer.hpp>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "networking/net_base/asio_common/connection.h"

namespace kelvo::core {

// The messages waiting to be written, in order. Small ones are packed together so that one write
// carries hundreds; large ones stay where they are. The owner provides the locking.
class WriteQueue {
 public:
  void Push(std::string_view message);
  void Push(const IConnection::SharedBytes& message);

  // Replaces `buffers` with at most `limit` pieces from the front. They stay valid, whatever is
  // pushed meanwhile, until `Pop`.
  void Peek(size_t limit, std::vector<asio::const_buffer>& buffers);
  // Removes `count` written bytes and returns how many messages are known to have left with them.
  size_t Pop(size_t count);

  size_t size() const { return size_; }

 private:
  // Up to this size a copy costs less than a piece of its own in the write.
  static constexpr size_t kSmallMessage = 1024;
  static constexpr size_t kPackSize = 64 * 1024;
  static constexpr size_t kFirstPackRoom = 4 * 1024;
  // The most room that a link keeps for its next pack, so that a past burst costs little memory.
  static constexpr size_t kKeptPackRoom = 16 * 1024;

  // A large message that is shared, or a pack that is the queue's own.
  struct Chunk {
    IConnection::SharedBytes shared;
    std::string pack;
    size_t messages;

    std::string_view bytes() const { return shared ? std::string_view(*shared) : pack; }
  };

  void SealPack();

  std::deque<Chunk> chunks_;
  size_t front_offset_ = 0;
  std::string pack_;  // Follows the last chunk.
  // The room of a pack that has been written, for the next one: a busy link then packs without
  // allocating, and the writer never frees what the sender's thread allocated.
  std::string spare_pack_;
  size_t packed_messages_ = 0;
  size_t size_ = 0;
};

}  // namespace kelvo::core
