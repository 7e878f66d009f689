#include "zq/address_text.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "kelvo/zq_nat.h"

namespace kelvo::core {
namespace {

constexpr size_t kMaxHostLength = 62;

using AddressList = std::unique_ptr<ft_addr_3parts, decltype(&ft_free_addr_3parts_list)>;

int LeadingNumber(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

bool IsLocalhost(const sockaddr_in& address) {
  return ntohl(address.sin_addr.s_addr) == INADDR_LOOPBACK;
}

// Removes the text up to and including the next `separator` from `rest`, and returns it without.
std::string TakeUntil(char separator, std::string_view& rest) {
  const std::string_view taken = rest.substr(0, rest.find(separator));
  rest.remove_prefix(std::min(taken.size() + 1, rest.size()));
  return std::string(taken);
}

enum class Names { kResolved, kRefused };

int LookUp(const char* host, const char* port, Names names, sockaddr_in* out) {
  if (!host || !*host) {
    *out = {};
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port ? LeadingNumber(port) : 0));
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  if (names == Names::kRefused) hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port && *port ? port : nullptr, &hints, &found) != 0) return -1;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, freeaddrinfo);
  std::memcpy(out, results->ai_addr, sizeof *out);
  return 0;
}

int ParseHostAndPort(const char* text, Names names, sockaddr_in* out) {
  const std::string_view whole = text ? text : "";
  const size_t colon = whole.find(':');
  if (colon > kMaxHostLength || whole == ":") return -1;
  return LookUp(std::string(text, colon).c_str(), text + colon + 1, names, out);
}

void Prepend(std::string_view entry, Names names, AddressList& list) {
  const std::string host = TakeUntil(':', entry);
  const std::string port = TakeUntil(':', entry);
  if (host.empty() && port.empty()) return;
  sockaddr_in address{};
  if (LookUp(host.c_str(), port.c_str(), names, &address) != 0 || IsLocalhost(address)) return;
  const int address_class = LeadingNumber(TakeUntil(':', entry).c_str());
  list.reset(new ft_addr_3parts{address, address_class, list.release()});
}

AddressList ParseList(const char* text, Names names) {
  AddressList list(nullptr, ft_free_addr_3parts_list);
  std::string_view rest = text ? text : "";
  while (rest.find('|') != std::string_view::npos) Prepend(TakeUntil('|', rest), names, list);
  const bool ends_in_port = std::ranges::count(rest, ':') == 1;
  if (!ends_in_port) Prepend(rest, names, list);
  return list;
}

}  // namespace

char* ft_inet_addr_to_str(char out[kAddressTextSize], const sockaddr_in* address) {
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address->sin_addr, ip, sizeof ip);
  std::snprintf(out, kAddressTextSize, "%s:%d", ip, ntohs(address->sin_port));
  return out;
}

int ft_get_addr_info(const char* host, const char* port, sockaddr_in* out) {
  return LookUp(host, port, Names::kResolved, out);
}

int ft_parser_addr2(const char* text, sockaddr_in* out) {
  return ParseHostAndPort(text, Names::kResolved, out);
}

int ft_parser_addr(const char* text, uint64_t* address, uint32_t* port) {
  sockaddr_in parsed{};
  if (ft_parser_addr2(text, &parsed) != 0) return -1;
  *address = ntohl(parsed.sin_addr.s_addr);
  *port = ntohs(parsed.sin_port);
  return 0;
}

ft_addr_3parts* ft_parser_addr_3parts_list(const char* text) {
  return ParseList(text, Names::kResolved).release();
}

void ft_free_addr_3parts_list(ft_addr_3parts* first) {
  while (first) delete std::exchange(first, first->next);
}

int ClassOf(const sockaddr_in& address) {
  const uint32_t ip = ntohl(address.sin_addr.s_addr);
  const uint32_t first = ip >> 24;
  const uint32_t second = ip >> 16 & 0xFF;
  // The 172 range is wider than the private block; peers classify it the same way.
  const bool inner = first == 10 || (first == 127 && !IsLocalhost(address)) ||
                     (first == 172 && second < 32) || (first == 192 && second == 168);
  return inner ? ZQNAT_ADDR_INNER : ZQNAT_ADDR_OUTER;
}

std::string AddressText(const sockaddr_in& address) {
  char text[kAddressTextSize];
  return ft_inet_addr_to_str(text, &address);
}

std::string AddressListText(const std::vector<ClassedAddress>& entries) {
  std::string text;
  for (const auto& [address, address_class] : entries) {
    if (!text.empty()) text += '|';
    text += AddressText(address) + ':' + std::to_string(address_class);
  }
  return text;
}

std::optional<sockaddr_in> ParseAddress(const char* text) {
  sockaddr_in address{};
  if (ParseHostAndPort(text, Names::kRefused, &address) != 0) return std::nullopt;
  return address;
}

std::vector<ClassedAddress> ParseAddressList(const char* text) {
  const AddressList list = ParseList(text, Names::kRefused);
  std::vector<ClassedAddress> entries;
  for (const ft_addr_3parts* entry = list.get(); entry; entry = entry->next) {
    entries.push_back({entry->address, entry->address_class});
  }
  return entries;
}

}  // namespace kelvo::core
