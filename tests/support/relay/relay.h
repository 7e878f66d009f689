#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/relay/relay_wire.h"
#include "support/relay/tls_server.h"

namespace kelvo::test {

// One relay: it joins each servant that logs in to the master with the same application id and turn
// id. Any thread may use it; its tables are under the server's lock.
class Relay {
 public:
  static constexpr int kMaster = 1;
  static constexpr int kServant = 2;
  static constexpr int kLoggedIn = 200;
  static constexpr int kNoSuchMaster = 404;
  static constexpr Duration kHeartbeatInterval = 1s;

  struct Login {
    std::string uuid;
    std::string turnid;
    // A logout has neither of these.
    std::string appid{};
    int client_type = 0;

    bool operator==(const Login&) const = default;
  };

  struct Script {
    // The most bytes of a servant's stream that are passed on together, in either direction.
    size_t slice_size = 64 * 1024;
    // The code for every login, in place of the relay's own judgement.
    std::optional<int> retcode{};
    // These two meet a login with no answer.
    bool hang_up = false;
    bool stay_silent = false;
    // Bytes that go out in one piece with the answer to a login.
    std::string before_answer{};
    std::string after_answer{};
    // A servant's next package with a longer body is passed on under a header that announces more
    // than a master takes through a relay, as a peer of another make might send.
    std::optional<size_t> inflate_package_above{};
  };

  // Listens on the calling thread's host.
  Relay(const TlsServer::Address& address, const CertificateAuthority::Identity& identity);

  const TlsServer& server() const { return server_; }
  void SetScript(const Script& script);
  // Drops and forgets all clients, as a restart would.
  void Restart() { server_.HangUp(); }
  // Sends raw bytes to each master that has logged in.
  void SendToMasters(const std::string& bytes);

  Inbox<Login> logins;
  Inbox<Login> logouts;
  std::atomic<size_t> heartbeats_answered{0};
  // Of the servants' streams. The second also counts bytes for servants that the relay never had.
  std::atomic<size_t> bytes_from_servants{0};
  std::atomic<size_t> bytes_from_masters{0};

 private:
  using Client = TlsServer::Client;

  void OnInput(Client client, std::string& input);
  void OnFrame(Client client, const wire::Frame& frame);
  void OnLogin(Client client, const Login& login);
  void OnClosed(Client client);
  std::optional<Client> MasterFor(const Login& login) const;
  void SendHeartbeat(Client master);
  void PassToMaster(Client servant, std::string_view bytes);
  // Applies `inflate_package_above` to the servant's stream, in which the relay follows the
  // packages.
  std::string Rewrite(Client servant, std::string_view bytes);
  void PassToServant(Client master, wire::Message notify);

  // Where the relay is in one servant's stream of packages.
  struct Stream {
    std::string header;
    size_t body_left = 0;
  };

  Script script_;
  std::map<Client, Login> masters_;
  // Each servant, whose number is also its key, with its master.
  std::map<Client, Client> servants_;
  std::map<Client, Stream> streams_;
  TlsServer server_;
};

}  // namespace kelvo::test
