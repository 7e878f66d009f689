#include "support/relay/relay_wire.h"

#include <stdexcept>

namespace kelvo::test::wire {
namespace {

constexpr size_t kBodySizeAt = 9;
constexpr uint64_t kVarintType = 0;
constexpr uint64_t kBytesType = 2;
constexpr int kTypeBits = 3;
constexpr int kVarintBits = 7;
constexpr uint64_t kMoreFollows = 1 << kVarintBits;

enum NotifyOp { kAdd = 1, kDisconnect = 2, kData = 3 };

std::string BigEndian(uint64_t value, int size) {
  std::string bytes;
  while (size-- > 0) bytes += static_cast<char>(value >> (size * 8));
  return bytes;
}

uint32_t FromBigEndian(std::string_view bytes) {
  uint32_t value = 0;
  for (const char byte : bytes) value = value << 8 | static_cast<uint8_t>(byte);
  return value;
}

std::string_view Take(std::string_view& bytes, size_t size) {
  if (size > bytes.size()) throw std::runtime_error("a message ends too early");
  const std::string_view taken = bytes.substr(0, size);
  bytes.remove_prefix(size);
  return taken;
}

uint64_t TakeVarint(std::string_view& bytes) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += kVarintBits) {
    const uint64_t byte = FromBigEndian(Take(bytes, 1));
    value |= byte % kMoreFollows << shift;
    if (byte < kMoreFollows) break;
  }
  return value;
}

// One field of a message: a number, or the bytes of a text, which stay where they are.
struct RawField {
  uint64_t number;
  bool text;
  uint64_t value;
  std::string_view bytes;
};

// Removes the first field from `bytes`.
RawField TakeField(std::string_view& bytes) {
  const uint64_t tag = TakeVarint(bytes);
  const uint64_t value = TakeVarint(bytes);
  RawField field{tag >> kTypeBits, tag % (1 << kTypeBits) == kBytesType, value, {}};
  if (field.text) field.bytes = Take(bytes, value);
  return field;
}

uint32_t BodySizeOf(std::string_view header) {
  return FromBigEndian(header.substr(kBodySizeAt, 4));
}

// The frame of `header`, with an empty body.
Frame FieldsOf(std::string_view header) {
  return Frame{.op = static_cast<uint8_t>(header[4]),
               .cmd = static_cast<uint16_t>(FromBigEndian(header.substr(2, 2))),
               .seq = FromBigEndian(header.substr(5, 4))};
}

std::string Notify(NotifyOp op, int64_t key, const std::string& rest) {
  return Frame{kRequest, kNotify, Field(1, op) + Field(2, key) + rest}.bytes();
}

}  // namespace

std::string Frame::bytes() const { return HeaderBytes(op, cmd, body.size(), seq) + body; }

std::optional<Frame> TakeFrame(std::string_view& input) {
  if (input.size() < kHeaderSize) return std::nullopt;
  const size_t body_size = BodySizeOf(input);
  if (input.size() < kHeaderSize + body_size) return std::nullopt;

  Frame frame = FieldsOf(Take(input, kHeaderSize));
  frame.body = std::string(Take(input, body_size));
  return frame;
}

std::string HeaderBytes(uint8_t op, uint16_t cmd, size_t body_size, uint32_t seq) {
  return BigEndian(/*flag=*/0, 2) + BigEndian(cmd, 2) + BigEndian(op, 1) + BigEndian(seq, 4) +
         BigEndian(body_size, 4);
}

Frame FrameOfHeader(std::string_view header) {
  Frame frame = FieldsOf(header);
  frame.body.resize(BodySizeOf(header));
  return frame;
}

std::string Varint(uint64_t value) {
  std::string bytes;
  for (; value >= kMoreFollows; value >>= kVarintBits) {
    bytes += static_cast<char>(value | kMoreFollows);
  }
  return bytes + static_cast<char>(value);
}

std::string Field(int number, uint64_t value) {
  return Varint(number << kTypeBits | kVarintType) + Varint(value);
}

std::string Field(int number, std::string_view bytes) {
  return (Varint(number << kTypeBits | kBytesType) + Varint(bytes.size())).append(bytes);
}

Message::Message(std::string_view bytes) {
  while (!bytes.empty()) {
    const RawField field = TakeField(bytes);
    if (field.text) {
      texts[field.number] = field.bytes;
    } else {
      numbers[field.number] = field.value;
    }
  }
}

uint64_t NumberIn(std::string_view message, uint64_t number) {
  uint64_t value = 0;
  while (!message.empty()) {
    const RawField field = TakeField(message);
    if (!field.text && field.number == number) value = field.value;
  }
  return value;
}

std::string_view TextIn(std::string_view message, uint64_t number) {
  std::string_view text;
  while (!message.empty()) {
    const RawField field = TakeField(message);
    if (field.text && field.number == number) text = field.bytes;
  }
  return text;
}

std::string LoginAnswer(std::string_view turnid, int retcode) {
  return Frame{kResponse, kLogin, Field(1, turnid) + Field(2, retcode)}.bytes();
}

std::string ServantAdded(int64_t key, std::string_view ip, int port) {
  return Notify(kAdd, key, Field(3, Field(1, ip) + Field(2, port)));
}

std::string ServantGone(int64_t key) { return Notify(kDisconnect, key, ""); }

std::string ServantData(int64_t key, std::string_view slice) {
  return Notify(kData, key, Field(4, slice));
}

}  // namespace kelvo::test::wire
