#include "common/header.h"

#include <utility>

#include "common/byte_order.h"

namespace kelvo::core {
namespace {

// Both step over the field.
template <typename T>
T ReadField(const char*& in) {
  return LoadBig<T>(reinterpret_cast<const uint8_t*>(std::exchange(in, in + sizeof(T))));
}

template <typename T>
void WriteField(T value, char*& out) {
  StoreBig(value, reinterpret_cast<uint8_t*>(std::exchange(out, out + sizeof(T))));
}

}  // namespace

int Header::Parse(const char* data, size_t length) {
  if (data == nullptr || length < kSize) return -1;
  const auto flag = ReadField<uint16_t>(data);
  if (flag != kPlainFlag && flag != kEncryptedFlag) return -1;

  flag_ = flag;
  cmd_ = static_cast<Cmd>(ReadField<uint16_t>(data));
  op_ = static_cast<OpType>(ReadField<uint8_t>(data));
  seq_ = ReadField<uint32_t>(data);
  body_size_ = ReadField<uint32_t>(data);
  return 0;
}

Header::Bytes Header::Serialize() const {
  Bytes bytes;
  char* out = bytes.data();
  WriteField(flag_, out);
  WriteField(static_cast<uint16_t>(cmd_), out);
  WriteField(static_cast<uint8_t>(op_), out);
  WriteField(seq_, out);
  WriteField(body_size_, out);
  return bytes;
}

}  // namespace kelvo::core
