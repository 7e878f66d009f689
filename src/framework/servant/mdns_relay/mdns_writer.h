#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

// The labels of a domain name, each of 1 to 63 bytes.
using DnsName = std::vector<std::string>;

// Splits `text` at its dots. Empty labels are left out, and long ones are cut between two UTF-8
// characters.
DnsName ToDnsName(std::string_view text);

// Writes one unsolicited Multicast DNS response (RFC 6762), with its names compressed. Every record
// replaces what receivers have cached. One thread uses it.
class MdnsWriter {
 public:
  static constexpr size_t kMaxMessageSize = 2048;
  static constexpr uint32_t kTtlSeconds = 15;

  // The records that follow must be that many answers, then that many additional ones.
  MdnsWriter(uint16_t answers, uint16_t additionals);

  void AddPtr(const DnsName& owner, const DnsName& target);
  void AddSrv(const DnsName& owner, uint16_t port, const DnsName& target);
  void AddTxt(const DnsName& owner, const std::vector<std::string>& strings);
  // `address` is in host byte order.
  void AddA(const DnsName& owner, uint32_t address);

  // Nothing when a name, a TXT string or the whole is too long.
  std::optional<std::string> message() const;

 private:
  enum class Type : uint16_t { kA = 1, kPtr = 12, kTxt = 16, kSrv = 33 };

  // A name, or the end of one, that later names can point to.
  struct WrittenName {
    DnsName name;
    uint16_t offset;
  };

  template <typename WriteData>
  void AddRecord(const DnsName& owner, Type type, WriteData write_data);
  void WriteName(DnsName name);
  void WriteString(std::string_view text);
  void Write16(uint16_t value);
  void Write32(uint32_t value);

  std::string bytes_;
  std::deque<WrittenName> recent_names_;
  bool valid_ = true;
};

}  // namespace kelvo::core
