#include "common/ip_address.h"

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "common/parse_number.h"

namespace kelvo::core::SocketUtils {
namespace {

constexpr char kSeparator = ':';
constexpr char kEscape = '%';

bool NeedsEscape(char c) {
  return c <= ' ' || c > '~' || c == kSeparator || c == kEscape || c == '|' || c == ',';
}

std::string Escape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (NeedsEscape(c)) {
      escaped += fmt::format("{}{:02X}", kEscape, static_cast<uint8_t>(c));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> Unescape(std::string_view text) {
  constexpr size_t kHexDigits = 2;
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kSeparator) return std::nullopt;
    if (text[i] != kEscape) {
      plain += text[i];
      continue;
    }
    const std::string_view digits = text.substr(i + 1, kHexDigits);
    const auto byte = ParseNumber<uint8_t>(digits, 16);
    if (!byte || digits.size() != kHexDigits) return std::nullopt;
    plain += static_cast<char>(*byte);
    i += kHexDigits;
  }
  return plain;
}

// Removes a field and its separator from the front of `text`. Without a separator the field is
// empty, and so not a number.
std::string_view TakeField(std::string_view& text) {
  const size_t end = text.find(kSeparator);
  if (end == std::string_view::npos) return {};
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end + 1);
  return field;
}

// The flag is written as 0 or 1; any other text is a mistake, not a yes.
std::optional<bool> ParseFlag(std::string_view field) {
  if (field == "0") return false;
  if (field == "1") return true;
  return std::nullopt;
}

}  // namespace

IpAddress::IpAddress(int channel, std::string ip, int port, std::string extra_info)
    : channel_(static_cast<KelvoChannelType>(channel)),
      ip_(std::move(ip)),
      port_(port),
      extra_info_(std::move(extra_info)) {}

IpAddress::IpAddress(std::string_view encoded) {
  const auto channel = ParseNumber<int>(TakeField(encoded));
  const auto ip = Unescape(TakeField(encoded));
  const auto port = ParseNumber<int>(TakeField(encoded));
  const auto tls = ParseFlag(TakeField(encoded));
  const auto extra_info = Unescape(encoded);
  if (!channel || !ip || !port || !tls || !extra_info) return;

  *this = IpAddress(*channel, *ip, *port, *extra_info);
  tls_ = *tls;
}

const IpAddress& IpAddress::DefautInstance() {
  static const IpAddress instance;
  return instance;
}

IpAddress IpAddress::ParseAddress(std::string_view host_and_port) {
  const size_t colon = host_and_port.rfind(':');
  if (colon == std::string_view::npos) return {};

  std::string_view host = host_and_port.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return {};
  }
  const int port = ParseNumber<int>(host_and_port.substr(colon + 1)).value_or(0);
  const IpAddress address(kChannelTcp, std::string(host), port);
  return address.IsValid() ? address : IpAddress();
}

std::string IpAddress::EncodeToString() const {
  return fmt::format("{}:{}:{}:{:d}:{}", static_cast<int>(channel_), Escape(ip_), port_, tls_,
                     Escape(extra_info_));
}

std::string IpAddress::EncodeToReadableString() const {
  return fmt::format("{}:{}@{}{}{}", Escape(ip_), port_, static_cast<int>(channel_),
                     tls_ ? " tls" : "", extra_info_.empty() ? "" : " " + Escape(extra_info_));
}

bool IpAddress::IsValid() const { return !ip_.empty() && port_ > 0 && port_ <= UINT16_MAX; }

bool IpAddress::Equals(int channel, std::string_view ip, int port,
                       std::string_view extra_info) const {
  return channel_ == channel && ip_ == ip && port_ == port && extra_info_ == extra_info;
}

bool IpAddress::Equals(const IpAddress& other) const {
  return Equals(other.channel_, other.ip_, other.port_, other.extra_info_);
}

}  // namespace kelvo::core::SocketUtils
