#include "networking/net_base/asio_tcp/write_queue.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/resources.h"

namespace kelvo::test {
namespace {

using core::WriteQueue;

// Sizes of messages that follow each other on a link, repeated as often as a case asks.
struct Mix {
  const char* name;
  std::vector<size_t> sizes;
};

// A command and the acknowledgement of another in turn; a few answers between commands; nothing
// but answers; commands alone.
const Mix kMixes[] = {{"large and small in turn", {1100, 100}},
                      {"a few small between large", {1100, 300, 300, 300}},
                      {"small", {100}},
                      {"large", {1100}}};

// The messages of `repeats` rounds of `mix`, each of its own bytes.
std::vector<std::string> Messages(const Mix& mix, size_t repeats) {
  std::vector<std::string> messages;
  for (size_t round = 0; round < repeats; ++round) {
    for (const size_t size : mix.sizes) {
      messages.emplace_back(size, static_cast<char>('a' + messages.size() % 26));
    }
  }
  return messages;
}

// Half of the messages come as the queue's own copies, half shared with whoever sent them.
void Push(WriteQueue& queue, const std::string& message, size_t index) {
  if (index % 4 < 2) {
    queue.Push(message);
  } else {
    queue.Push(std::make_shared<const std::string>(message));
  }
}

// What a link writes: at most `limit` pieces, and at most `most` bytes of them, each time.
class Writer {
 public:
  Writer(size_t limit, size_t most) : limit_(limit), most_(most) {}

  // Writes once; false when nothing was left.
  bool Write(WriteQueue& queue) {
    if (queue.size() == 0) return false;
    queue.Peek(limit_, buffers_);
    size_t written = 0;
    for (const asio::const_buffer& buffer : buffers_) {
      const size_t taken = std::min(buffer.size(), most_ - written);
      wire.append(static_cast<const char*>(buffer.data()), taken);
      written += taken;
    }
    messages += queue.Pop(written);
    return true;
  }

  std::string wire;
  size_t messages = 0;

 private:
  const size_t limit_;
  const size_t most_;
  std::vector<asio::const_buffer> buffers_;
};

std::string Joined(const std::vector<std::string>& messages) {
  std::string joined;
  for (const std::string& message : messages) joined += message;
  return joined;
}

// Whatever arrives meanwhile, each message leaves once, whole and in order, and is counted once
// it has left.
TEST(WriteQueueTest, WritesEveryMessageOnceInOrder) {
  for (const Mix& mix : kMixes) {
    for (const size_t most : {size_t{7}, size_t{1000}, size_t{256 * 1024}}) {
      SCOPED_TRACE(testing::Message() << mix.name << ", " << most << " bytes a write");
      const std::vector<std::string> messages = Messages(mix, 300);
      WriteQueue queue;
      Writer writer(3, most);
      // Writes that keep up with the pushes, and then some that fall behind them.
      for (size_t i = 0; i < messages.size(); ++i) {
        Push(queue, messages[i], i);
        if (i < messages.size() / 2 || i % 7 == 0) writer.Write(queue);
      }
      while (writer.Write(queue)) {
      }
      EXPECT_EQ(writer.wire, Joined(messages));
      EXPECT_EQ(writer.messages, messages.size());
    }
  }
}

// A peer that stops reading leaves all of its messages queued: they should cost little more than
// their own bytes, and once it reads again, the queue should give back nearly all of it.
TEST(WriteQueueTest, HoldsLittleMoreThanWhatWaits) {
  for (const Mix& mix : kMixes) {
    SCOPED_TRACE(mix.name);
    const std::vector<std::string> messages = Messages(mix, 2000);
    const size_t before = AllocatedBytes();
    {
      WriteQueue queue;
      for (size_t i = 0; i < messages.size(); ++i) Push(queue, messages[i], i);
      const auto held = static_cast<double>(AllocatedBytes() - before);
      // Some allocators round a 1100-byte message up to 1280.
      EXPECT_LT(held, 1.6 * static_cast<double>(queue.size()));

      std::vector<asio::const_buffer> buffers;
      while (queue.size() > 0) {
        queue.Peek(64, buffers);
        queue.Pop(asio::buffer_size(buffers));
      }
      EXPECT_LT(AllocatedBytes() - before, 64 * 1024);
    }
  }
}

}  // namespace
}  // namespace kelvo::test
