#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::core::ssdp {

inline constexpr const char* kSSDPHeader = "NOTIFY * HTTP/1.1\r\n";
inline constexpr const char* kSSDPIp = "239.255.255.250";
inline constexpr const char* kSSDPPort = "1900";
inline constexpr uint16_t kSSDPPortNumberic = 1900;
// The field that carries the announcement. It is binary, so it comes last and runs to the end.
inline constexpr const char* kExtraField = "KELVODATA";

// The value after the first occurrence of `field`, untrimmed.
std::optional<std::string_view> GetSSDPFieldValue(std::string_view message, std::string_view field);

// Writes and reads the two texts that travel on the SSDP group: a master's announcement and a
// servant's query. They borrow SSDP's layout but are not SSDP, and real SSDP traffic is rejected.
class SSDPMsg {
 public:
  struct Decoded {
    bool is_query = false;
    // The announcement, within the datagram. Empty for a query.
    std::string_view data;
  };

  // Every room shares the SSDP port, so `location`, the broadcast port, keeps rooms apart.
  explicit SSDPMsg(std::string location) : location_(std::move(location)) {}

  std::string Encode(std::string_view data) const;
  static std::string EncodeQuery();

  // Nothing for a foreign text and for an announcement of another location.
  std::optional<Decoded> DecodeData(std::string_view datagram) const;

 private:
  std::string location_;
};

}  // namespace kelvo::core::ssdp
