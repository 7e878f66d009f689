#include "networking/net_discovery/lan_broadcast/ssdp_msg.h"

#include <fmt/core.h>

namespace kelvo::core::ssdp {
namespace {

constexpr std::string_view kAlive = "ssdp:alive";
constexpr std::string_view kQuery = "ssdp:query";
constexpr std::string_view kService = "KelvoService";
constexpr size_t kNotFound = std::string_view::npos;

std::string Head(std::string_view kind) {
  return fmt::format("{}HOST:{}:{}\r\nNTS:{}\r\n", kSSDPHeader, kSSDPIp, kSSDPPort, kind);
}

}  // namespace

std::optional<std::string_view> GetSSDPFieldValue(std::string_view message,
                                                  std::string_view field) {
  const size_t name = message.find(field);
  if (name == kNotFound || name + field.size() == message.size()) return std::nullopt;
  const std::string_view rest = message.substr(name + field.size() + 1);
  if (field == kExtraField) return rest;
  const size_t line_end = rest.find("\r\n");
  if (line_end == kNotFound) return std::nullopt;
  return rest.substr(0, line_end);
}

std::string SSDPMsg::Encode(std::string_view data) const {
  return fmt::format("{}USN:{}3.0:1\r\nLOCATION:{}\r\n{}:{}", Head(kAlive), kService, location_,
                     kExtraField, data);
}

std::string SSDPMsg::EncodeQuery() { return Head(kQuery); }

std::optional<SSDPMsg::Decoded> SSDPMsg::DecodeData(std::string_view datagram) const {
  if (datagram.find(kSSDPHeader) == kNotFound) return std::nullopt;
  const auto kind = GetSSDPFieldValue(datagram, "NTS");
  if (kind == kQuery) return Decoded{.is_query = true};
  if (kind != kAlive || GetSSDPFieldValue(datagram, "LOCATION") != location_) return std::nullopt;
  const auto service = GetSSDPFieldValue(datagram, "USN");
  if (!service || service->find(kService) == kNotFound) return std::nullopt;
  const auto data = GetSSDPFieldValue(datagram, kExtraField);
  if (!data) return std::nullopt;
  return Decoded{.data = *data};
}

}  // namespace kelvo::core::ssdp
