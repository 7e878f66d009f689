#include "framework/servant/mdns_relay/mdns_writer.h"

#include <algorithm>

#include "zemba/string_utils.h"

namespace kelvo::core {
namespace {

constexpr size_t kMaxLabelSize = 63;
constexpr size_t kMaxNameSize = 255;
constexpr size_t kMaxStringSize = 255;
constexpr size_t kRememberedNames = 16;

constexpr uint16_t kAuthoritativeResponse = 0x8400;
constexpr uint16_t kClassInternetCacheFlush = 0x8001;
constexpr uint16_t kPointerMark = 0xC000;

bool ContinuesUtf8Character(char byte) { return (byte & 0xC0) == 0x80; }

void Shorten(std::string& label) {
  if (label.size() <= kMaxLabelSize) return;
  size_t size = kMaxLabelSize;
  while (size > 0 && ContinuesUtf8Character(label[size])) --size;
  label.resize(size);
}

// With the length bytes and the root's zero, which the limit on a name counts.
size_t UncompressedSize(const DnsName& name) {
  size_t size = 1;
  for (const std::string& label : name) size += 1 + label.size();
  return size;
}

}  // namespace

DnsName ToDnsName(std::string_view text) {
  DnsName name = zemba::StringUtils::Split(text, ".");
  std::ranges::for_each(name, Shorten);
  std::erase(name, "");
  return name;
}

MdnsWriter::MdnsWriter(uint16_t answers, uint16_t additionals) {
  Write16(/*id*/ 0);
  Write16(kAuthoritativeResponse);
  Write16(/*questions*/ 0);
  Write16(answers);
  Write16(/*authorities*/ 0);
  Write16(additionals);
}

template <typename WriteData>
void MdnsWriter::AddRecord(const DnsName& owner, Type type, WriteData write_data) {
  WriteName(owner);
  Write16(static_cast<uint16_t>(type));
  Write16(kClassInternetCacheFlush);
  Write32(kTtlSeconds);
  Write16(/*data size, not known yet*/ 0);

  const size_t data_start = bytes_.size();
  write_data();
  const size_t data_size = bytes_.size() - data_start;
  bytes_[data_start - 2] = static_cast<char>(data_size >> 8);
  bytes_[data_start - 1] = static_cast<char>(data_size);
}

void MdnsWriter::AddPtr(const DnsName& owner, const DnsName& target) {
  AddRecord(owner, Type::kPtr, [&] { WriteName(target); });
}

void MdnsWriter::AddSrv(const DnsName& owner, uint16_t port, const DnsName& target) {
  AddRecord(owner, Type::kSrv, [&] {
    Write16(/*priority*/ 0);
    Write16(/*weight*/ 0);
    Write16(port);
    WriteName(target);
  });
}

void MdnsWriter::AddTxt(const DnsName& owner, const std::vector<std::string>& strings) {
  AddRecord(owner, Type::kTxt, [&] {
    for (const std::string& text : strings) WriteString(text);
  });
}

void MdnsWriter::AddA(const DnsName& owner, uint32_t address) {
  AddRecord(owner, Type::kA, [&] { Write32(address); });
}

std::optional<std::string> MdnsWriter::message() const {
  if (!valid_ || bytes_.size() > kMaxMessageSize) return std::nullopt;
  return bytes_;
}

void MdnsWriter::WriteName(DnsName name) {
  if (UncompressedSize(name) > kMaxNameSize) {
    valid_ = false;
    return;
  }
  for (; !name.empty(); name.erase(name.begin())) {
    const auto earlier = std::ranges::find(recent_names_, name, &WrittenName::name);
    if (earlier != recent_names_.end()) return Write16(kPointerMark | earlier->offset);

    if (recent_names_.size() == kRememberedNames) recent_names_.pop_front();
    recent_names_.push_back({name, static_cast<uint16_t>(bytes_.size())});
    WriteString(name.front());
  }
  bytes_ += '\0';
}

void MdnsWriter::WriteString(std::string_view text) {
  if (text.size() > kMaxStringSize) valid_ = false;
  bytes_ += static_cast<char>(text.size());
  bytes_ += text;
}

void MdnsWriter::Write16(uint16_t value) {
  bytes_ += static_cast<char>(value >> 8);
  bytes_ += static_cast<char>(value);
}

void MdnsWriter::Write32(uint32_t value) {
  Write16(static_cast<uint16_t>(value >> 16));
  Write16(static_cast<uint16_t>(value));
}

}  // namespace kelvo::core
