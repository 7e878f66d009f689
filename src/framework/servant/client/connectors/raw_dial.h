#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "networking/net_base/asio_tcp/asio_tcp.h"

namespace kelvo::core {

// The option of an outgoing connection whose owner frames the stream. Its events do nothing until
// they are replaced; the local port and the two outcome callbacks are the caller's to fill in.
inline TcpConnectorOption RawDialOption(const std::string& ip, int port,
                                        std::chrono::seconds timeout,
                                        std::shared_ptr<IoPollerThreadInterface> pool) {
  using Connection = TcpConnectionEvents::Connection;
  return {
      .remote_ip = ip,
      .remote_port = std::to_string(port),
      .local_ip = "0.0.0.0",
      .events = {.on_header = [](Connection, const char*, int) { return 0; },
                 .on_package = [](Connection, const char*, int) {},
                 .on_timeout = [](Connection) {},
                 .on_closed = [](Connection) {}},
      .connect_timeout_s = static_cast<int>(timeout.count()),
      .poller = std::move(pool),
  };
}

}  // namespace kelvo::core
