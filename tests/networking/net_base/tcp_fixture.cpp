/*
 * Gives a test both ends of a TCP link: blocking loopback sockets, and a transport whose callbacks
 * push what happens into inboxes that the test takes from. The constructor starts the pool and
 * fills both sets of options. Listen and Dial then create the transport from them, so a test must
 * change the options first.
 */
#include "tcp_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <system_error>

namespace kelvo::test {
namespace {

// Must wrap the system call directly, since errno is read here and another call in between could
// overwrite it.
template <typename Result>
Result Checked(Result result) {
  if (result < 0) throw std::system_error(errno, std::generic_category());
  return result;
}

struct Loopback {
  explicit Loopback(const std::string& port)
      : address{AF_INET, htons(std::stoi(port)), {htonl(INADDR_LOOPBACK)}} {}
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&address); }

  sockaddr_in address;
  socklen_t size = sizeof address;
};

// The length is the header's last four bytes, 9 to 12 of 13. An announced 0xFFFFFFFF comes out as
// -1, so the transport gets a negative size.
int BodySize(const Connection&, const char* header, int size) {
  uint32_t length = 0;
  std::memcpy(&length, header + size - sizeof length, sizeof length);
  return static_cast<int>(ntohl(length));
}

}  // namespace

std::string HeaderFor(uint32_t body_size) {
  const uint32_t length = htonl(body_size);
  return std::string(kHeaderSize - sizeof length, 'h')
      .append(reinterpret_cast<const char*>(&length), sizeof length);
}

std::string MakePackage(size_t body_size, unsigned seed) {
  // A prime period, so that a shifted or repeated run shows.
  constexpr size_t kPeriod = 251;
  // Doubling a body of whole periods keeps the pattern seamless: 251 bytes become 502, then 1004.
  // The last doubling may overshoot, so only `body_size` bytes are appended to the header.
  std::string body;
  while (body.size() < std::min(body_size, kPeriod)) body += static_cast<char>(seed + body.size());
  while (body.size() < body_size) body += body;
  return HeaderFor(body_size).append(body, 0, body_size);
}

RawSocket::RawSocket(int fd) : fd_(Checked(fd)) {
  // Without these limits a silent peer would block the test for good; with them the call fails
  // once the time is up.
  const timeval limit{.tv_sec = kPatience / 1s};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

RawSocket RawSocket::Unconnected() {
  return RawSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

RawSocket RawSocket::Listening(const std::string& port) {
  RawSocket socket = Unconnected();
  Loopback local(port);
  Checked(bind(socket.fd_.get(), local.get(), local.size));
  Checked(listen(socket.fd_.get(), SOMAXCONN));
  return socket;
}

RawSocket RawSocket::ConnectedTo(const std::string& port) {
  RawSocket socket = Unconnected();
  socket.Connect(port);
  return socket;
}

void RawSocket::Connect(const std::string& port) const {
  Loopback remote(port);
  Checked(connect(fd_.get(), remote.get(), remote.size));
}

RawSocket RawSocket::Accept() const { return RawSocket(accept(fd_.get(), nullptr, nullptr)); }

std::string RawSocket::port() const {
  Loopback local("0");
  Checked(getsockname(fd_.get(), local.get(), &local.size));
  return std::to_string(ntohs(local.address.sin_port));
}

void RawSocket::Write(std::string_view bytes) const {
  // Without MSG_NOSIGNAL, writing to a broken link would raise SIGPIPE and end the test program.
  send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string RawSocket::Read(size_t count) const {
  std::string bytes;
  char run[64 * 1024];
  while (bytes.size() < count) {
    // Asks for no more than is still missing, so that later bytes stay in the socket for the next
    // Read.
    const size_t read =
        Checked(recv(fd_.get(), run, std::min(sizeof run, count - bytes.size()), 0));
    if (read == 0) break;
    bytes.append(run, read);
  }
  return bytes;
}

void RawSocket::Reset() {
  // A linger time of zero makes the close drop unsent data and send a reset.
  const linger none{.l_onoff = 1, .l_linger = 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &none, sizeof none);
  fd_ = Descriptor();
}

TcpFixture::TcpFixture() {
  pool->Start("test", 1);
  const auto on_connection = [this](const Connection& conn) { connections.Push(conn); };
  const core::TcpConnectionEvents events{
      .on_header = BodySize,
      .on_package =
          [this](auto&, const char* data, int len) {
            packages.Push({data, data + len});
          },
      .on_timeout = [this](auto& conn) { timeouts.Push(conn->GetTimeoutTimes()); },
      .on_closed = [this](auto& conn) { closed.Push(conn->GetConnectionKey()); },
  };
  listening = {"127.0.0.1", "0", on_connection, events, kHeaderSize, pool};
  dialling = {
      .remote_ip = "127.0.0.1",
      .on_failed = [this](const char* reason) { failures.Push(reason); },
      .on_connected = on_connection,
      .events = events,
      .connect_timeout_s = kPatience / 1s,
      .poller = pool,
  };
}

// A new thread inherits the network namespace of the thread that creates it, so the pool has to
// start again after the caller has entered a host.
void TcpFixture::RestartPoolHere() {
  pool->Stop();
  pool->Start("test", 1);
}

void TcpFixture::Listen() {
  acceptor = core::AsioTcp::CreateTcpAcceptor(nullptr, listening);
  if (!acceptor) throw std::runtime_error("not listening");
}

void TcpFixture::Dial(const std::string& port) {
  dialling.remote_port = port;
  connector = core::AsioTcp::CreateTcpConnector(nullptr, dialling);
}

Connection TcpFixture::TakeConnection() { return connections.Take().value(); }

}  // namespace kelvo::test
