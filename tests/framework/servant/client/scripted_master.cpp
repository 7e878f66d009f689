#include "scripted_master.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/proto_utils.h"
#include "common/turn_messages.pb.h"
#include "networking/net_protocols/key_exchange.h"
#include "networking/net_turn/turn_frames.h"
#include "support/process.h"

namespace kelvo::test {

using namespace core;

namespace {

void Require(bool holds, const std::string& what) {
  if (!holds) throw std::runtime_error("scripted master: " + what);
}

bool Readable(const Descriptor& socket, Duration limit) {
  pollfd entry{socket.get(), POLLIN, 0};
  // libFuzzer's watchdog is a signal.
  return TEMP_FAILURE_RETRY(poll(&entry, 1, static_cast<int>(limit.count()))) > 0;
}

// Like a real master's, it lasts across links.
const crypto::ownkey_s& MasterKey() {
  static const crypto::ownkey_s key = [] {
    crypto::ownkey_s made;
    GenerateOwnKey(made, nullptr);
    return made;
  }();
  return key;
}

std::string MuteTable(int port) { return "mute_" + std::to_string(port); }

}  // namespace

bool MasterLink::ReadBytes(std::string& bytes, size_t count, Duration limit) {
  bytes.resize(count);
  for (size_t have = 0; have < count;) {
    if (!Readable(socket_, limit)) return false;
    const ssize_t got = recv(socket_.get(), &bytes[have], count - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

bool MasterLink::ReadFrame(Header& header, std::string& body, Duration limit) {
  std::string bytes;
  if (!ReadBytes(bytes, Header::size(), limit)) return false;
  Require(header.Parse(bytes.data(), bytes.size()) == 0 && !header.oversized(), "bad header");
  return ReadBytes(body, header.body_size(), kPatience);
}

std::optional<CmdData> MasterLink::Read(Duration limit) {
  Header header;
  std::string bytes;
  if (!ReadFrame(header, bytes, limit)) return std::nullopt;

  CmdData cmd(header);
  if (key_) cmd.set_crypt_peerkey(*key_);
  Require(bytes.empty() || cmd.Parse(bytes.data(), bytes.size()) == 0, "bad body");
  return cmd;
}

CmdData MasterLink::Expect(Cmd cmd) {
  const std::string wanted = "cmd " + std::to_string(static_cast<int>(cmd));
  for (;;) {
    std::optional<CmdData> next = Read();
    Require(next.has_value(), "no " + wanted);
    if (next->header().op() == OpType::kHeartbeat) continue;
    Require(next->header().cmd() == cmd,
            std::to_string(static_cast<int>(next->header().cmd())) + " came before " + wanted);
    return std::move(*next);
  }
}

CmdData MasterLink::ExpectHeartbeat() {
  for (;;) {
    std::optional<CmdData> next = Read();
    Require(next.has_value(), "no heartbeat");
    if (next->header().op() == OpType::kHeartbeat) return std::move(*next);
  }
}

int MasterLink::CountUntilEnd(Cmd cmd) {
  int count = 0;
  while (const auto next = Read()) count += next->header().cmd() == cmd;
  Require(Readable(socket_, 0ms), "the link stays open");
  return count;
}

void MasterLink::Send(CmdData cmd) {
  if (key_) cmd.set_crypt_peerkey(*key_);
  SendBytes(cmd.Serialize());
}

void MasterLink::SendBytes(const std::string& bytes) {
  Require(TrySendBytes(bytes), "cannot send");
}

bool MasterLink::TrySendBytes(const std::string& bytes) {
  return send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == std::ssize(bytes);
}

void MasterLink::SendRequest(Cmd cmd, std::string msg, uint32_t seq, uint32_t pri_seq) {
  CmdData request(OpType::kRequest, cmd, kMasterId, std::move(msg));
  request.header().set_seq(seq);
  if (pri_seq != 0) request.body().set_pri_seq(pri_seq);
  Send(std::move(request));
}

void MasterLink::Confirm(const CmdData& cmd) {
  CmdData ack(OpType::kResponse, Cmd::kMsgAck);
  ack.header().set_seq(cmd.header().seq());
  ack.body().set_pri_seq(cmd.body().pri_seq());
  Send(std::move(ack));
}

void MasterLink::Kick(std::optional<int> reason) {
  CmdData notice(OpType::kRequest, Cmd::kConnectionClose);
  if (reason) notice.body().set_error_code(*reason);
  Send(std::move(notice));
}

void MasterLink::AcceptRelayLogin() {
  Header header;
  std::string login;
  Require(ReadFrame(header, login, kPatience) && header.cmd() == Cmd::kTurnLogin, "no login");

  RequestLoginTurnResponse answer;
  answer.set_retcode(kTurnLoggedIn);
  const std::string body = SerializeMessage(answer);
  header.set_body_size(static_cast<uint32_t>(body.size()));
  const Header::Bytes bytes = header.Serialize();
  SendBytes(std::string(bytes.begin(), bytes.end()) + body);
}

void MasterLink::FinishSending() { shutdown(socket_.get(), SHUT_WR); }

void MasterLink::HangUp() {
  FinishSending();
  char dropped[4096];
  do {
    Require(Readable(socket_, kPatience), "the link stays open");
  } while (recv(socket_.get(), dropped, sizeof dropped, 0) > 0);
}

void MasterLink::ExchangeKeys() { AnswerKeys(Expect(Cmd::kKeyExchange)); }

void MasterLink::AnswerKeys(const CmdData& offer) {
  crypto::peerkey_s key;
  Require(AcceptKeyExchange(offer.body().msg(), MasterKey(), key) == KeyExchangeResult::kOk,
          "bad key");
  Send(MakeKeyExchange(OpType::kResponse, MasterKey()));
  key_ = key;
}

ConnectReq MasterLink::ReadRequest() {
  ConnectReq request;
  Require(ParseMessage(Expect(Cmd::kConnectReq).body().msg(), request), "bad connect request");
  return request;
}

void MasterLink::Respond(int proto_ver, std::optional<int> error) {
  ConnectResp response;
  response.set_teacher_id(kMasterId);
  response.set_proto_ver(proto_ver);
  if (error) response.set_error(*error);
  Send(CmdData(OpType::kResponse, Cmd::kConnectResp, {}, SerializeMessage(response)));
}

ConnectReq MasterLink::Admit(int proto_ver) {
  ExchangeKeys();
  ConnectReq request = ReadRequest();
  Respond(proto_ver);
  return request;
}

ScriptedMaster::ScriptedMaster(std::string ip)
    : ip_(std::move(ip)), listener_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{.sin_family = AF_INET};
  inet_pton(AF_INET, ip_.c_str(), &address.sin_addr);
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  socklen_t size = sizeof address;
  const int on = 1;
  Require(setsockopt(listener_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
              bind(listener_.get(), generic, size) == 0 &&
              listen(listener_.get(), SOMAXCONN) == 0 &&
              getsockname(listener_.get(), generic, &size) == 0,
          "cannot listen");
  port_ = ntohs(address.sin_port);
}

ScriptedMaster::~ScriptedMaster() {
  // Another master of this process may get the port next.
  if (!muted_) return;
  try {
    Shell("nft delete table ip " + MuteTable(port_));
  } catch (const std::exception&) {
  }
}

void ScriptedMaster::Mute() {
  const std::string table = MuteTable(port_);
  Shell("nft 'add table ip " + table + "; add chain ip " + table +
        " in { type filter hook input priority 0; }; add rule ip " + table + " in tcp dport " +
        std::to_string(port_) + " drop'");
  muted_ = true;
}

Descriptor ScriptedMaster::AcceptSocket() {
  Require(IsDialedWithin(kPatience), "nobody dials");
  return Descriptor(accept(listener_.get(), nullptr, nullptr));
}

MasterLink ScriptedMaster::AcceptAny() { return MasterLink(AcceptSocket()); }

MasterLink ScriptedMaster::Accept() {
  for (;;) {
    Descriptor socket = AcceptSocket();
    Require(Readable(socket, kPatience), "the link stays silent");
    char first;
    if (recv(socket.get(), &first, 1, MSG_PEEK) == 1) return MasterLink(std::move(socket));
  }
}

bool ScriptedMaster::IsDialedWithin(Duration limit) { return Readable(listener_, limit); }

}  // namespace kelvo::test
