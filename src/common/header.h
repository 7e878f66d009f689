#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/commands.h"

namespace kelvo::core {

// The largest body that is sent or accepted on any link: 102 MiB.
inline constexpr uint32_t kMaxBodySize = 106'954'752;
// The largest body that a master accepts from a servant behind a relay.
inline constexpr uint32_t kMaxRelayedBodySize = 1'024'000;
// The most receivers that one command may name. A master serves no more servants than its process
// has descriptors, 1,024 by default on Linux and fewer on macOS, so this leaves room for several
// times any room, while what one command can make the master answer stays within a few MB.
inline constexpr size_t kMaxReceivers = 4'096;
// The longest uuid, parent uuid or user id that a master takes from a servant. Every copy,
// confirmation and notice repeats a participant's ids, so an id costs the master its length many
// times over. The public records hold 64 bytes of a uuid, and the library's own are some 40; this
// leaves room for any id that a peer would choose while keeping a few thousand copies under 1 MB.
inline constexpr size_t kMaxIdBytes = 256;
// The longest info text of a servant. Each newcomer to the room is sent every participant's info,
// and the public records hold 1,024 bytes of it; this is far above that and keeps a room of a few
// hundred within a few MB for each newcomer.
inline constexpr size_t kMaxInfoBytes = 65'536;

// Whether a participant's id (uuid, parent uuid, user id or teacher id) taken from a peer can be
// kept and told to hosts. Hosts get ids as C strings, so an id with a NUL byte would reach them
// cut short, as some other participant's id or the master's own.
constexpr bool IsAcceptableId(std::string_view id) {
  return id.size() <= kMaxIdBytes && id.find('\0') == std::string_view::npos;
}

// What precedes every body on the wire: flag (2 bytes), cmd (2), op (1), seq (4) and body size
// (4), each big-endian. A plain value.
class Header {
 public:
  static constexpr size_t kSize = 13;
  static constexpr uint16_t kPlainFlag = 0;
  static constexpr uint16_t kEncryptedFlag = 0x66;
  using Bytes = std::array<char, kSize>;

  static constexpr size_t size() { return kSize; }

  Header() = default;
  Header(OpType op, Cmd cmd) : cmd_(cmd), op_(op) {}

  // Reads the first 13 bytes and returns 0. Returns -1, having changed nothing, on fewer bytes or
  // an unknown flag. Every op, cmd and body size passes: test oversized() before buffering.
  int Parse(const char* data, size_t length);
  Bytes Serialize() const;

  bool Is(OpType op, Cmd cmd) const { return op_ == op && cmd_ == cmd; }
  bool encrypted() const { return flag_ == kEncryptedFlag; }
  bool oversized() const { return body_size_ > kMaxBodySize; }

  uint16_t flag() const { return flag_; }
  Cmd cmd() const { return cmd_; }
  OpType op() const { return op_; }
  uint32_t seq() const { return seq_; }
  uint32_t body_size() const { return body_size_; }

  void set_cmd(Cmd cmd) { cmd_ = cmd; }
  void set_op(OpType op) { op_ = op; }
  void set_seq(uint32_t seq) { seq_ = seq; }
  void set_body_size(uint32_t body_size) { body_size_ = body_size; }

 private:
  // Only the code that enciphers a body may say that it did.
  friend class CmdData;

  uint16_t flag_ = kPlainFlag;
  Cmd cmd_{};
  OpType op_{};
  uint32_t seq_ = 0;
  uint32_t body_size_ = 0;
};

}  // namespace kelvo::core
