#include "common/cmd_data.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "common/cipher.h"
#include "common/proto_utils.h"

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

std::string CmdData::Serialize() const {
  const size_t body_size = WireSize(body_.ByteSizeLong());
  if (body_size > kMaxBodySize) return {};

  Header header = header_;
  header.flag_ = key_ ? Header::kEncryptedFlag : Header::kPlainFlag;
  header.set_body_size(static_cast<uint32_t>(body_size));
  const Header::Bytes header_bytes = header.Serialize();

  std::string package(Header::kSize + body_size, '\0');
  std::ranges::copy(header_bytes, package.begin());
  if (body_size == 0) return package;

  // The body is written where it will travel and enciphered there, to spare large ones a copy.
  const std::span<char> body = std::span(package).subspan(Header::kSize);
  char* plaintext = body.data() + (key_ ? crypto::kNonceSize : 0);
  body_.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(plaintext));
  if (key_ && !crypto::SealInPlace(*key_, AuthenticatedPart(header_bytes), body)) return {};
  return package;
}

int CmdData::Parse(const char* body, size_t length) {
  const bool parsed = header_.encrypted() && length > 0 ? ParseEnciphered(body, length)
                                                        : ParseMessage({body, length}, body_);
  if (parsed) return 0;
  body_.Clear();
  return -1;
}

bool CmdData::FitsInPackage() const { return WireSize(body_.ByteSizeLong()) <= kMaxBodySize; }

size_t CmdData::WireSize(size_t plain_size) const {
  return key_ && plain_size > 0 ? plain_size + crypto::kSealOverhead : plain_size;
}

bool CmdData::ParseEnciphered(const char* body, size_t length) {
  std::string plaintext;
  return key_ &&
         crypto::Open(*key_, AuthenticatedPart(header_.Serialize()), {body, length}, plaintext) &&
         ParseMessage(plaintext, body_);
}

}  // namespace kelvo::core
