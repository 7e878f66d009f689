#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The relay's frames and messages, written and read without the library's classes.
namespace kelvo::test::wire {

enum Op : uint8_t { kRequest = 1, kResponse = 2, kHeartbeat = 3, kHeartbeatAck = 4 };
enum Command : uint16_t { kLogin = 257, kLogout = 258, kNotify = 259 };
inline constexpr size_t kHeaderSize = 13;

struct Frame {
  uint8_t op;
  uint16_t cmd;
  std::string body{};
  uint32_t seq = 0;

  std::string bytes() const;
};

// Removes the first frame from `input`, if it is complete.
std::optional<Frame> TakeFrame(std::string_view& input);

// The header of a frame whose body is written apart from it.
std::string HeaderBytes(uint8_t op, uint16_t cmd, size_t body_size, uint32_t seq = 0);
// The frame that the kHeaderSize bytes of `header` begin, with room for the body that they
// announce.
Frame FrameOfHeader(std::string_view header);

// A number as protobuf writes it.
std::string Varint(uint64_t value);
// One protobuf field. A message is its fields, joined.
std::string Field(int number, uint64_t value);
std::string Field(int number, std::string_view bytes);

// The fields of a message by their numbers. Those that are missing read as 0 and "".
struct Message {
  // Throws on a malformed message.
  explicit Message(std::string_view bytes);

  std::map<uint64_t, uint64_t> numbers;
  std::map<uint64_t, std::string> texts;
};

// One field of a message, read where it lies, as a Message would have it. For a message too large
// to copy.
uint64_t NumberIn(std::string_view message, uint64_t number);
std::string_view TextIn(std::string_view message, uint64_t number);

// The whole frames that a relay sends.
std::string LoginAnswer(std::string_view turnid, int retcode);
std::string ServantAdded(int64_t key, std::string_view ip, int port);
std::string ServantGone(int64_t key);
std::string ServantData(int64_t key, std::string_view slice);

}  // namespace kelvo::test::wire
