#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/crypto.h"
#include "common/header.h"
#include "common/messages.pb.h"

namespace kelvo::core {

// One command: a header, a body and, optionally, the session key that protects the body on the
// wire. A plain value; a copy takes the key along.
class CmdData {
 public:
  CmdData() = default;
  // A command with an empty body, usually about to be filled by Parse().
  explicit CmdData(const Header& header) : header_(header) {}
  CmdData(OpType op, Cmd cmd) : header_(op, cmd) {}
  // An empty `sender` is left out of the body.
  CmdData(OpType op, Cmd cmd, std::string sender, std::string msg);

  // Makes this a command with `header`, no key and an empty body. The body keeps its storage for
  // the fields to come, unless it holds a large payload.
  void Reuse(const Header& header);

  // The whole package, or "" when the body is too large or cannot be enciphered. The flag and the
  // body size on the wire follow from the attached key and the body, whatever header() holds.
  // An empty body gives the header alone.
  std::string Serialize() const;
  // The same into `package`, whose storage it reuses. Returns false, leaving it empty, for "".
  bool SerializeTo(std::string& package) const;
  // What Parse() returns for a body that lists more than the `max_targets` given. It is told
  // before any field is decoded.
  static constexpr int kTooManyTargets = -2;
  static constexpr size_t kAnyTargets = SIZE_MAX;

  // Replaces the body by the `length` bytes that followed header() on the wire and returns 0.
  // Returns -1, leaving the body empty, when they are malformed, or enciphered and either there
  // is no key or they or the header's cmd, op or seq have been tampered with, and
  // kTooManyTargets, leaving it empty too, when they are readable but list too many targets.
  int Parse(const char* body, size_t length, size_t max_targets = kAnyTargets);
  // The same without a copy, for bytes that may be overwritten.
  int ParseInPlace(std::span<char> body, size_t max_targets = kAnyTargets);

  // Whether the body, as it would be sent now, stays within kMaxBodySize.
  bool FitsInPackage() const;
  // The size that the body takes on the wire, enciphered if a key is attached.
  size_t BodyWireSize() const { return WireSize(body_.ByteSizeLong()); }

  // Makes Serialize() encipher, and lets Parse() decipher when the header asks for it.
  void set_crypt_peerkey(const crypto::peerkey_s& key) { key_ = key; }
  void clear_crypt_peerkey() { key_.reset(); }

  Header& header() { return header_; }
  const Header& header() const { return header_; }
  Body& body() { return body_; }
  const Body& body() const { return body_; }

 private:
  size_t WireSize(size_t plain_size) const;
  std::optional<std::string_view> Decipher(std::span<char> body) const;

  Header header_;
  Body body_;
  std::optional<crypto::peerkey_s> key_;
};

}  // namespace kelvo::core
