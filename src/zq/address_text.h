// IPv4 addresses as text: "host:port", and lists of "host:port:class" joined by '|'. For the ft_
// functions a host may be a name, so they can block on the resolver.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

// Room for "255.255.255.255:65535" and its terminator.
inline constexpr size_t kAddressTextSize = 22;

// Writes "a.b.c.d:port" and returns `out`.
char* ft_inet_addr_to_str(char out[kAddressTextSize], const sockaddr_in* address);

// These return 0 or -1. An empty host means 0.0.0.0.
int ft_get_addr_info(const char* host, const char* port, sockaddr_in* out);
int ft_parser_addr2(const char* text, sockaddr_in* out);
// Gives both numbers in host byte order.
int ft_parser_addr(const char* text, uint64_t* address, uint32_t* port);

struct ft_addr_3parts {
  sockaddr_in address{};
  int address_class = 0;  // ZQNAT_ADDR_..., or 0 when the text gave none.
  ft_addr_3parts* next = nullptr;
};

// The usable entries, last one first; null when there are none. An entry that does not resolve or
// is 127.0.0.1 is dropped, and so is a last entry that ends in its port.
ft_addr_3parts* ft_parser_addr_3parts_list(const char* text);
void ft_free_addr_3parts_list(ft_addr_3parts* first);

struct ClassedAddress {
  sockaddr_in address{};
  int address_class = 0;
};

// ZQNAT_ADDR_INNER or ZQNAT_ADDR_OUTER.
int ClassOf(const sockaddr_in& address);

std::string AddressText(const sockaddr_in& address);
std::string AddressListText(const std::vector<ClassedAddress>& entries);

// For the texts of a peer, which always writes numbers. Names are refused: they would let it stall
// the reading thread in the resolver, where no stop can reach it.
std::optional<sockaddr_in> ParseAddress(const char* text);
std::vector<ClassedAddress> ParseAddressList(const char* text);

}  // namespace kelvo::core
