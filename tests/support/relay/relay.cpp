#include "support/relay/relay.h"

#include <algorithm>
#include <utility>

namespace kelvo::test {
namespace {

// The package header: flag (2 bytes), cmd (2), op (1), seq (4), then the body's size (4), each
// big-endian.
constexpr size_t kHeaderSize = 13;
constexpr size_t kBodySizeAt = 9;
// One more than a master takes from a servant behind a relay.
constexpr uint32_t kInflatedBodySize = 1'024'001;

uint32_t ReadBodySize(const std::string& header) {
  uint32_t size = 0;
  for (size_t i = kBodySizeAt; i < kHeaderSize; ++i) {
    size = size << 8 | static_cast<uint8_t>(header[i]);
  }
  return size;
}

void WriteBodySize(std::string& header, uint32_t size) {
  for (size_t i = kHeaderSize; i-- > kBodySizeAt; size >>= 8) header[i] = static_cast<char>(size);
}

Relay::Login ReadLogin(const wire::Frame& frame) {
  wire::Message message(frame.body);
  return {message.texts[1], message.texts[2], message.texts[3],
          static_cast<int>(message.numbers[4])};
}

}  // namespace

Relay::Relay(const TlsServer::Address& address, const CertificateAuthority::Identity& identity)
    : server_(address, identity,
              {std::bind_front(&Relay::OnInput, this), std::bind_front(&Relay::OnClosed, this)}) {}

void Relay::SetScript(const Script& script) {
  server_.Locked([&] { script_ = script; });
}

void Relay::SendToMasters(const std::string& bytes) {
  server_.Locked([&] {
    for (const auto& [master, login] : masters_) server_.Send(master, bytes);
  });
}

// A servant's bytes are frames of the relay only until it has logged in.
void Relay::OnInput(Client client, std::string& input) {
  std::string_view unread = input;
  while (!servants_.contains(client)) {
    const auto frame = wire::TakeFrame(unread);
    if (!frame) break;
    OnFrame(client, *frame);
  }
  if (servants_.contains(client)) PassToMaster(client, std::exchange(unread, {}));
  input.erase(0, input.size() - unread.size());
}

void Relay::OnFrame(Client client, const wire::Frame& frame) {
  const auto is_request = [&](uint16_t cmd) {
    return frame.op == wire::kRequest && frame.cmd == cmd;
  };
  if (frame.op == wire::kHeartbeatAck) {
    ++heartbeats_answered;
  } else if (is_request(wire::kLogin)) {
    OnLogin(client, ReadLogin(frame));
  } else if (is_request(wire::kLogout)) {
    logouts.Push(ReadLogin(frame));
    server_.Send(client,
                 wire::Frame{wire::kResponse, wire::kLogout, wire::Field(1, kLoggedIn)}.bytes());
  } else if (is_request(wire::kNotify)) {
    PassToServant(client, wire::Message(frame.body));
  } else {
    server_.Close(client);
  }
}

void Relay::OnLogin(Client client, const Login& login) {
  logins.Push(login);
  if (script_.hang_up) return server_.Close(client);
  if (script_.stay_silent) return;

  const std::optional<Client> master = MasterFor(login);
  const bool is_master = login.client_type == kMaster;
  const int retcode = script_.retcode.value_or(is_master || master ? kLoggedIn : kNoSuchMaster);
  server_.Send(client, script_.before_answer + wire::LoginAnswer(login.turnid, retcode) +
                           script_.after_answer);
  if (retcode != kLoggedIn) return;

  if (is_master) {
    masters_[client] = login;
    SendHeartbeat(client);
  } else if (master) {
    servants_[client] = *master;
    const TlsServer::Address from = server_.AddressOf(client);
    server_.Send(*master, wire::ServantAdded(client, from.ip, from.port));
  }
}

void Relay::OnClosed(Client client) {
  streams_.erase(client);
  if (const auto servant = servants_.extract(client)) {
    server_.Send(servant.mapped(), wire::ServantGone(client));
  }
  masters_.erase(client);
  for (const auto& [servant, master] : servants_) {
    if (master == client) server_.Close(servant);
  }
}

// The latest, as an earlier login under the same ids may be that of a master that has died.
std::optional<Relay::Client> Relay::MasterFor(const Login& login) const {
  std::optional<Client> latest;
  for (const auto& [master, ids] : masters_) {
    if (ids.appid == login.appid && ids.turnid == login.turnid) latest = master;
  }
  return latest;
}

void Relay::SendHeartbeat(Client master) {
  if (!masters_.contains(master)) return;
  server_.Send(master, wire::Frame{wire::kHeartbeat, 0}.bytes());
  server_.After(kHeartbeatInterval, [this, master] { SendHeartbeat(master); });
}

void Relay::PassToMaster(Client servant, std::string_view bytes) {
  bytes_from_servants += bytes.size();
  const std::string passed = Rewrite(servant, bytes);
  const std::string_view rest = passed;
  for (size_t at = 0; at < rest.size(); at += script_.slice_size) {
    server_.Send(servants_[servant],
                 wire::ServantData(servant, rest.substr(at, script_.slice_size)));
  }
}

std::string Relay::Rewrite(Client servant, std::string_view bytes) {
  Stream& stream = streams_[servant];
  std::string passed;
  while (!bytes.empty()) {
    if (stream.body_left > 0) {
      const size_t taken = std::min(stream.body_left, bytes.size());
      passed += bytes.substr(0, taken);
      bytes.remove_prefix(taken);
      stream.body_left -= taken;
      continue;
    }
    const size_t taken = std::min(kHeaderSize - stream.header.size(), bytes.size());
    stream.header += bytes.substr(0, taken);
    bytes.remove_prefix(taken);
    if (stream.header.size() < kHeaderSize) break;

    stream.body_left = ReadBodySize(stream.header);
    if (script_.inflate_package_above && stream.body_left > *script_.inflate_package_above) {
      WriteBodySize(stream.header, kInflatedBodySize);
      script_.inflate_package_above.reset();
    }
    passed += std::exchange(stream.header, {});
  }
  return passed;
}

void Relay::PassToServant(Client master, wire::Message notify) {
  const auto servant = servants_.find(static_cast<Client>(notify.numbers[2]));
  const std::string& bytes = notify.texts[4];
  bytes_from_masters += bytes.size();
  if (servant == servants_.end() || servant->second != master) return;
  for (size_t at = 0; at < bytes.size(); at += script_.slice_size) {
    server_.Send(servant->first, bytes.substr(at, script_.slice_size));
  }
}

}  // namespace kelvo::test
