#include "common/cmd_data.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "common/body_outline.h"
#include "common/cipher.h"
#include "common/proto_utils.h"
#include "zemba/large_buffer.h"

namespace kelvo::core {
namespace {

// The header's cmd, op and seq, which the cipher authenticates together with the body.
std::string_view AuthenticatedPart(const Header::Bytes& header) {
  constexpr size_t kFlagSize = sizeof(uint16_t);
  constexpr size_t kBodySizeSize = sizeof(uint32_t);
  return {header.data() + kFlagSize, Header::kSize - kFlagSize - kBodySizeSize};
}

}  // namespace

CmdData::CmdData(OpType op, Cmd cmd, std::string sender, std::string msg) : header_(op, cmd) {
  if (!sender.empty()) body_.set_sender(std::move(sender));
  body_.set_msg(std::move(msg));
}

void CmdData::Reuse(const Header& header) {
  // Beyond this a payload's room is worth more to the rest of the process than to the next one.
  constexpr size_t kKeptPayload = 64 * 1024;
  header_ = header;
  key_.reset();
  // A peer may fill the fields that this version does not know as well as the payload.
  if (body_.msg().capacity() > kKeptPayload || body_.unknown_fields().capacity() > kKeptPayload) {
    body_ = Body();
  } else {
    body_.Clear();
  }
}

std::string CmdData::Serialize() const {
  std::string package;
  SerializeTo(package);
  return package;
}

bool CmdData::SerializeTo(std::string& package) const {
  package.clear();
  const size_t body_size = WireSize(body_.ByteSizeLong());
  if (body_size > kMaxBodySize) return false;

  Header header = header_;
  header.flag_ = key_ ? Header::kEncryptedFlag : Header::kPlainFlag;
  header.set_body_size(static_cast<uint32_t>(body_size));
  const Header::Bytes header_bytes = header.Serialize();

  zemba::ReserveBytes(package, Header::kSize + body_size);
  package.resize(Header::kSize + body_size);
  std::ranges::copy(header_bytes, package.begin());
  if (body_size == 0) return true;

  // The body is written where it will travel and enciphered there, to spare large ones a copy.
  const std::span<char> body = std::span(package).subspan(Header::kSize);
  char* plaintext = body.data() + (key_ ? crypto::kNonceSize : 0);
  body_.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(plaintext));
  if (key_ && !crypto::SealInPlace(*key_, AuthenticatedPart(header_bytes), body)) {
    package.clear();
    return false;
  }
  return true;
}

int CmdData::Parse(const char* body, size_t length, size_t max_targets) {
  std::string copy(std::string_view(body, length));
  return ParseInPlace(copy, max_targets);
}

int CmdData::ParseInPlace(std::span<char> body, size_t max_targets) {
  body_.Clear();
  const std::optional<std::string_view> plaintext = Decipher(body);
  const BodyOutline outline =
      plaintext ? OutlineBody(*plaintext, max_targets) : BodyOutline::kMalformed;
  if (outline == BodyOutline::kTooManyTargets) return kTooManyTargets;
  if (outline == BodyOutline::kMalformed) return -1;
  // Nearly all of a large body is its payload, and parsing fills the room that it finds.
  if (plaintext->size() >= zemba::kLargeBufferSize)
    zemba::ReserveBytes(*body_.mutable_msg(), plaintext->size());
  if (ParseMessage(*plaintext, body_)) return 0;
  body_.Clear();
  return -1;
}

bool CmdData::FitsInPackage() const { return BodyWireSize() <= kMaxBodySize; }

size_t CmdData::WireSize(size_t plain_size) const {
  return key_ && plain_size > 0 ? plain_size + crypto::kSealOverhead : plain_size;
}

std::optional<std::string_view> CmdData::Decipher(std::span<char> body) const {
  if (!header_.encrypted() || body.empty()) return std::string_view(body.data(), body.size());
  if (!key_) return std::nullopt;
  return crypto::OpenInPlace(*key_, AuthenticatedPart(header_.Serialize()), body);
}

}  // namespace kelvo::core
