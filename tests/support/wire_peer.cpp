#include "support/wire_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/cipher.h"
#include "common/utils.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "networking/net_protocols/key_exchange.h"
#include "support/waiting.h"

namespace kelvo::test {

using namespace core;

WirePeer::WirePeer(const Host& host, const std::string& uuid) : host_(host) {
  if (!GenerateOwnKey(own_key_, nullptr)) throw std::runtime_error("no key pair");
  request.set_uuid(uuid);
  request.set_info("info of " + uuid);
  request.set_device_token("secret of " + uuid);
  request.set_proto_ver(kProtocolVersion);
}

void WirePeer::Dial(const std::string& ip, int port) {
  key_.reset();
  reliable_udp_.reset();
  socket_ = host_.Run([] { return Descriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); });
  const int on = 1;
  setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (send_buffer > 0) {
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
  }
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  if (connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error(uuid() + " cannot reach " + ip);
  }
}

bool WirePeer::DialReliableUdp(const std::string& ip, int port) {
  key_.reset();
  socket_ = Descriptor();
  reliable_udp_ = host_.Run([] {
    return core::rudp::UniqueSocket(zqrudp_socket(0, 0, ZQRUDP_NO_RAW_SOCKET, /*is_server=*/0));
  });
  const uint32_t address = ntohl(inet_addr(ip.c_str()));
  return zqrudp_connect(reliable_udp_.get(), address, static_cast<uint32_t>(port),
                        /*timeout_ms=*/2000) == ZQRUDP_OK;
}

CmdData WirePeer::ExchangeKeys() {
  SendBytes(MakeKeyExchange(OpType::kRequest, own_key_).Serialize());
  CmdData answer = NextOrThrow();
  if (AcceptKeyExchange(answer.body().msg(), own_key_, key_.emplace()) != KeyExchangeResult::kOk) {
    throw std::runtime_error(uuid() + " got no key");
  }
  return answer;
}

WirePeer::Packages WirePeer::RequestConnection() {
  SendUnnumbered(CmdData(OpType::kRequest, Cmd::kConnectReq, "", SerializeMessage(request)));
  Packages packages;
  do {
    packages.push_back(NextOrThrow());
  } while (!packages.back().header().Is(OpType::kResponse, Cmd::kConnectResp));
  return packages;
}

void WirePeer::Reset() {
  const linger at_once{.l_onoff = 1, .l_linger = 0};
  setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &at_once, sizeof(at_once));
  socket_ = Descriptor();
}

// A link that the master has closed shows when it is read.
void WirePeer::SendBytes(const std::string& bytes) {
  if (!reliable_udp_) {
    send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return;
  }
  for (std::string_view rest = bytes; !rest.empty();) {
    const int taken = zqrudp_send(reliable_udp_.get(), rest.data(), static_cast<int>(rest.size()),
                                  static_cast<int>(kPatience.count()), 0);
    if (taken == ZQRUDP_WOULD_BLOCK) throw std::runtime_error(uuid() + " cannot write");
    if (taken < 0) return;
    rest.remove_prefix(static_cast<size_t>(taken));
  }
}

size_t WirePeer::SendSome(std::string_view bytes) {
  if (reliable_udp_) {
    const int taken = zqrudp_send(reliable_udp_.get(), bytes.data(), static_cast<int>(bytes.size()),
                                  /*timeout_ms=*/0, 0);
    return taken > 0 ? static_cast<size_t>(taken) : 0;
  }
  const ssize_t taken =
      send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return taken > 0 ? static_cast<size_t>(taken) : 0;
}

bool WirePeer::Readable(Duration limit) {
  const int timeout_ms = static_cast<int>(limit.count());
  if (reliable_udp_) {
    zqrudp_poll_t interest;
    zqrudp_poll_t ready;
    zqrudp_poll_zero(&interest);
    zqrudp_poll_add_event(&interest, reliable_udp_.get(), ZQRUDP_EVENT_READ);
    return zqrudp_poll_wait(&interest, &ready, timeout_ms) > 0;
  }
  pollfd watched{.fd = socket_.get(), .events = POLLIN};
  return TEMP_FAILURE_RETRY(poll(&watched, 1, timeout_ms)) > 0;
}

void WirePeer::SendUnnumbered(CmdData cmd) {
  if (key_) cmd.set_crypt_peerkey(*key_);
  SendBytes(cmd.Serialize());
}

std::string WirePeer::Numbered(CmdData cmd) {
  cmd.body().set_pri_seq(++last_pri_seq_);
  if (key_) cmd.set_crypt_peerkey(*key_);
  return cmd.Serialize();
}

void WirePeer::Send(CmdData cmd) { SendBytes(Numbered(std::move(cmd))); }

std::string WirePeer::AcknowledgementOf(const CmdData& received) const {
  CmdData ack(OpType::kResponse, Cmd::kMsgAck);
  ack.header().set_seq(received.header().seq());
  if (received.body().has_pri_seq()) ack.body().set_pri_seq(received.body().pri_seq());
  if (key_) ack.set_crypt_peerkey(*key_);
  return ack.Serialize();
}

void WirePeer::Acknowledge(const CmdData& received) { SendBytes(AcknowledgementOf(received)); }

std::optional<CmdData> WirePeer::Next() {
  Header::Bytes bytes;
  Header header;
  if (!Read(bytes.data(), bytes.size())) return std::nullopt;
  if (header.Parse(bytes.data(), bytes.size()) != 0) throw std::runtime_error("bad header");
  std::string body(header.body_size(), '\0');
  if (!Read(body.data(), body.size())) throw std::runtime_error(uuid() + " got half a package");

  CmdData cmd(header);
  if (key_) cmd.set_crypt_peerkey(*key_);
  if (!body.empty() && cmd.Parse(body.data(), body.size()) != 0) {
    throw std::runtime_error(uuid() + " cannot read a body");
  }
  last_plaintext.assign(bytes.data(), bytes.size());
  if (header.encrypted() && !body.empty()) {
    // Sealed together with the header's cmd, op and seq, which lie between flag and body size.
    const std::string_view sealed_header(bytes.data() + 2, Header::kSize - 2 - 4);
    last_plaintext += *crypto::OpenInPlace(*key_, sealed_header, body);
  } else {
    last_plaintext += body;
  }
  const bool numbered = header.seq() != 0 || cmd.body().pri_seq() != 0;
  if (acknowledges && numbered && header.cmd() != Cmd::kMsgAck) Acknowledge(cmd);
  return cmd;
}

CmdData WirePeer::Await(Cmd cmd) {
  for (;;) {
    if (CmdData next = NextOrThrow(); next.header().cmd() == cmd) return next;
  }
}

WirePeer::Packages WirePeer::Sync(uint32_t reported_delay_ms) {
  HeartBeatDelay beat;
  beat.set_delay(reported_delay_ms);
  beat.set_timestamp(++last_heartbeat_);
  SendUnnumbered(CmdData(OpType::kHeartbeat, Cmd::kHeartbeat, "", SerializeMessage(beat)));
  for (Packages packages;;) {
    CmdData next = NextOrThrow();
    if (next.header().op() == OpType::kHeartbeatAck &&
        PayloadOf<HeartBeatAck>(next).timestamp() == last_heartbeat_) {
      return packages;
    }
    packages.push_back(std::move(next));
  }
}

WirePeer::Packages WirePeer::AwaitClose() {
  Packages packages;
  while (std::optional<CmdData> next = Next()) packages.push_back(std::move(*next));
  return packages;
}

CmdData WirePeer::NextOrThrow() {
  std::optional<CmdData> next = Next();
  if (!next) throw std::runtime_error("the master has closed the link of " + uuid());
  return std::move(*next);
}

bool WirePeer::Read(char* out, size_t size) {
  while (reliable_udp_ && size > 0) {
    const int got = zqrudp_recv(reliable_udp_.get(), out, static_cast<int>(size),
                                static_cast<int>(kPatience.count()), 0);
    if (got == ZQRUDP_WOULD_BLOCK) throw std::runtime_error(uuid() + " has waited in vain");
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  while (size > 0) {
    pollfd watched{.fd = socket_.get(), .events = POLLIN};
    if (TEMP_FAILURE_RETRY(poll(&watched, 1, static_cast<int>(kPatience.count()))) == 0) {
      throw std::runtime_error(uuid() + " has waited in vain");
    }
    const ssize_t got = recv(socket_.get(), out, size, 0);
    if (got <= 0) return false;
    out += got;
    size -= got;
  }
  return true;
}

}  // namespace kelvo::test
