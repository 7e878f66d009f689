#include "common/header.h"

#include <climits>

namespace kelvo::core {
namespace {

template <typename T>
T ReadBigEndian(const char*& in) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>(value << CHAR_BIT | static_cast<uint8_t>(*in++));
  }
  return value;
}

template <typename T>
void WriteBigEndian(T value, char*& out) {
  for (size_t i = sizeof(T); i-- > 0;) *out++ = static_cast<char>(value >> (i * CHAR_BIT));
}

}  // namespace

int Header::Parse(const char* data, size_t length) {
  if (data == nullptr || length < kSize) return -1;
  const auto flag = ReadBigEndian<uint16_t>(data);
  if (flag != kPlainFlag && flag != kEncryptedFlag) return -1;

  flag_ = flag;
  cmd_ = static_cast<Cmd>(ReadBigEndian<uint16_t>(data));
  op_ = static_cast<OpType>(ReadBigEndian<uint8_t>(data));
  seq_ = ReadBigEndian<uint32_t>(data);
  body_size_ = ReadBigEndian<uint32_t>(data);
  return 0;
}

Header::Bytes Header::Serialize() const {
  Bytes bytes;
  char* out = bytes.data();
  WriteBigEndian(flag_, out);
  WriteBigEndian(static_cast<uint16_t>(cmd_), out);
  WriteBigEndian(static_cast<uint8_t>(op_), out);
  WriteBigEndian(seq_, out);
  WriteBigEndian(body_size_, out);
  return bytes;
}

}  // namespace kelvo::core
