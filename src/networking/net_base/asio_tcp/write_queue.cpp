#include "networking/net_base/asio_tcp/write_queue.h"

#include <utility>

namespace kelvo::core {

void WriteQueue::Push(std::string_view message) {
  if (message.size() > kSmallMessage) return Push(std::make_shared<const std::string>(message));
  // A pack that outgrew its room would move into twice as much, and keep half of it unused.
  if (pack_.size() + message.size() > kPackSize) SealPack();
  // Room for a few messages at once: a pack that grew from nothing would be copied a dozen times.
  if (pack_.capacity() < kFirstPackRoom) {
    pack_.swap(spare_pack_);
    pack_.reserve(kFirstPackRoom);
  }
  pack_ += message;
  ++packed_messages_;
  size_ += message.size();
}

void WriteQueue::Push(const IConnection::SharedBytes& message) {
  if (message->size() <= kSmallMessage) return Push(std::string_view(*message));
  SealPack();
  chunks_.push_back({.shared = message, .messages = 1});
  size_ += message->size();
}

void WriteQueue::Peek(size_t limit, std::vector<asio::const_buffer>& buffers) {
  if (chunks_.size() < limit) SealPack();
  buffers.clear();
  size_t skipped = front_offset_;
  for (const Chunk& chunk : chunks_) {
    if (buffers.size() == limit) break;
    buffers.push_back(asio::buffer(chunk.bytes()) + std::exchange(skipped, 0));
  }
}

size_t WriteQueue::Pop(size_t count) {
  size_ -= count;
  front_offset_ += count;
  size_t messages = 0;
  while (!chunks_.empty() && front_offset_ >= chunks_.front().bytes().size()) {
    Chunk& written = chunks_.front();
    front_offset_ -= written.bytes().size();
    messages += written.messages;
    if (written.pack.capacity() > spare_pack_.capacity() &&
        written.pack.capacity() <= kKeptPackRoom) {
      spare_pack_.swap(written.pack);
      spare_pack_.clear();
    }
    chunks_.pop_front();
  }
  return messages;
}

void WriteQueue::SealPack() {
  if (pack_.empty()) return;
  const size_t messages = std::exchange(packed_messages_, 0);
  // Behind others, a pack may wait for as long as the peer does not read, and where large and
  // small messages take turns each small one would hold a room of its own. So one that uses little
  // of its room waits in a copy of its size, and the room serves the next.
  if (!chunks_.empty() && pack_.size() <= pack_.capacity() / 2) {
    chunks_.push_back({.pack = pack_, .messages = messages});
    pack_.clear();
    return;
  }
  chunks_.push_back({.pack = std::exchange(pack_, {}), .messages = messages});
}

}  // namespace kelvo::core
