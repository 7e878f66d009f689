#pragma once

#include <memory>
#include <string>

#include "networking/net_base/asio_tcp/tcp_stream.h"

namespace kelvo::core {

// A stream that speaks TLS 1.2 or later as the client. Its handshake succeeds only with a server
// whose certificate chains to the system's trust store and names `host`, an address or a host name.
// The store is read here, so SSL_CERT_FILE and SSL_CERT_DIR apply as they now stand.
std::shared_ptr<TcpStream> MakeTlsStream(std::shared_ptr<IoServiceWrapper> io,
                                         const std::string& host);

}  // namespace kelvo::core
