#pragma once

#include <fcntl.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "common/parse_number.h"

namespace kelvo::core {

// The first endpoint that `host` and `port` stand for, within `family` if one is given. Blocks for
// the lookup of a name. Numbers bypass the resolver, which refuses even 0.0.0.0 on a host that has
// no address but its loopback.
template <typename Protocol>
typename Protocol::endpoint Resolve(asio::io_context& context, const std::string& host,
                                    const std::string& port, std::optional<Protocol> family,
                                    std::error_code& error) {
  const auto address = asio::ip::make_address(host, error);
  if (const auto number = ParseNumber<uint16_t>(port); number && !error) {
    typename Protocol::endpoint endpoint(address, *number);
    if (family && *family != endpoint.protocol()) error = asio::error::address_family_not_supported;
    return endpoint;
  }
  typename Protocol::resolver resolver(context);
  const auto flags = Protocol::resolver::address_configured;
  const auto found = family ? resolver.resolve(*family, host, port, flags, error)
                            : resolver.resolve(host, port, flags, error);
  return error ? typename Protocol::endpoint() : found.begin()->endpoint();
}

// Keeps programs that the host launches from inheriting `socket`, and with it the port or link.
template <typename Socket>
void CloseOnExec(Socket& socket) {
  fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
}

}  // namespace kelvo::core
