/*
 * Runs TLS over the socket that the base class owns. `Handshake` first sets the name or address to
 * expect, so that verification covers it along with the chain; after that, reads and writes go
 * through `tls_`. `TryWrite` reports zero bytes, upon which `TcpWriter` keeps its queue and hands
 * it to the network thread.
 */
#include "networking/net_base/asio_tcp/tls_stream.h"

#include <openssl/x509v3.h>

#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

namespace kelvo::core {
namespace {

asio::ssl::context MakeClientContext() {
  asio::ssl::context context(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.set_verify_mode(asio::ssl::verify_peer);
  // Without a store nobody is trusted, which the handshake reports.
  std::error_code ignored;
  context.set_default_verify_paths(ignored);
  return context;
}

class TlsStream final : public TcpStream {
 public:
  TlsStream(std::shared_ptr<IoServiceWrapper> io, std::string host)
      : TcpStream(std::move(io)), host_(std::move(host)) {}

  void Handshake(HandshakeHandler handler) override {
    // On this path the handler runs before `Handshake` returns.
    if (!ExpectHost()) return handler(asio::error::invalid_argument);
    tls_.async_handshake(asio::ssl::stream_base::client, std::move(handler));
  }

  void ReadSome(asio::mutable_buffer buffer, Handler handler) override {
    tls_.async_read_some(buffer, std::move(handler));
  }

  void WriteSome(std::span<const asio::const_buffer> buffers, Handler handler) override {
    tls_.async_write_some(buffers, std::move(handler));
  }

  // The cipher state is shared with reading, so only the network thread can write.
  size_t TryWrite(std::span<const asio::const_buffer>) override { return 0; }

 private:
  bool ExpectHost() {
    X509_VERIFY_PARAM* checks = SSL_get0_param(tls_.native_handle());
    // `*` may stand for a whole label, but not for part of one, as in `w*`.
    X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The first call fails unless the text parses as an IP address, and only then is it taken as a
    // host name.
    return X509_VERIFY_PARAM_set1_ip_asc(checks, host_.c_str()) == 1 ||
           X509_VERIFY_PARAM_set1_host(checks, host_.data(), host_.size()) == 1;
  }

  const std::string host_;
  asio::ssl::context context_ = MakeClientContext();
  // Declared after `context_`, from which it is built, as members are initialized in this order.
  asio::ssl::stream<asio::ip::tcp::socket&> tls_{socket(), context_};
};

}  // namespace

std::shared_ptr<TcpStream> MakeTlsStream(std::shared_ptr<IoServiceWrapper> io,
                                         const std::string& host) {
  return std::make_shared<TlsStream>(std::move(io), host);
}

}  // namespace kelvo::core
