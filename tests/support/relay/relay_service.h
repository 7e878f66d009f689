#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support/relay/tls_server.h"

namespace kelvo::test {

// The HTTPS service at which masters register and servants look them up. Any thread may use it;
// its tables are under the server's lock.
class RelayService {
 public:
  using Fields = std::map<std::string, std::string>;

  // The "errcode" for a turn id that nobody has registered.
  static constexpr int kUnknownId = -20;

  struct Request {
    std::string method;
    std::string path;
    std::string query;  // As it was sent, without the "?".
    Fields headers;     // By their names as they were sent.
    std::string body;
    std::chrono::steady_clock::time_point time;
  };

  struct Answer {
    int status = 200;
    // Without one, the request is served as usual.
    std::optional<std::string> body{};
    Duration delay{0};
    std::string location{};
  };

  // Listens on the calling thread's host, and hands out the two relays, each given as "host:port".
  RelayService(const TlsServer::Address& address, const CertificateAuthority::Identity& identity,
               std::string signal_relay, std::string stream_relay);

  const TlsServer& server() const { return server_; }
  std::string url() const { return "https://" + server_.endpoint(); }

  // From now on answers so at `path`, such as "/v2/reqturn". The default answer ends the script.
  void Script(const std::string& path, const Answer& answer);
  // Takes the oldest request for `path` out of `requests`.
  std::optional<Request> TakeRequest(const std::string& path, Duration limit = kPatience);
  // How many masters are registered.
  size_t registered();

  Inbox<Request> requests;

 private:
  void OnInput(TlsServer::Client client, std::string& input);
  std::string Serve(const Request& request);
  std::string Register(Fields master);
  std::string Query(Fields ids, bool first_version);
  std::string Release(Fields ids);
  std::string RelayLists() const;

  const std::string signal_relay_;
  const std::string stream_relay_;
  std::map<std::string, Answer> scripts_;
  // What each master has sent, by its application id and turn id.
  std::map<std::pair<std::string, std::string>, Fields> masters_;
  TlsServer server_;
};

}  // namespace kelvo::test
