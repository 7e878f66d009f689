#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

inline constexpr int kHttpOk = 200;
inline constexpr int kHttpForbidden = 403;

// Names with their values, in the order in which they are sent.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HttpFields query{};
  // With a body the request is a POST, and otherwise a GET.
  std::optional<std::string> body{};
  // Headers for the host and port of `url` alone; a redirect to any other leaves them behind.
  HttpFields credentials{};
  // For the whole exchange, redirects included.
  std::chrono::milliseconds timeout;
  // Gets a line for each second that an answer keeps the caller waiting.
  LoggerPtr wait_logger{};
};

struct HttpResponse {
  enum class Outcome { kAnswered, kFailed, kTimedOut, kCancelled };

  Outcome outcome = Outcome::kFailed;
  int status = 0;  // 0 without an answer.
  int error = 0;   // libcurl's code.
  std::string text{};
  std::string url{};  // Where the redirects ended.
};

// Makes HTTPS requests one after the other, and keeps the connection in between. It speaks nothing
// but TLS 1.2 or later to a server that the system's store, or $SSL_CERT_FILE, vouches for.
//
// One thread uses it at a time.
class HttpClient {
 public:
  // A longer answer fails.
  static constexpr size_t kMaxResponseSize = 1024 * 1024;
  static constexpr int kMaxRedirects = 50;

  HttpClient();
  ~HttpClient();

  // Blocks until the exchange has ended or `stop` is requested. Only a name lookup that is under
  // way has to be waited out.
  HttpResponse Perform(const HttpRequest& request, const std::stop_token& stop);
  // Closes the kept connection.
  void Disconnect();

 private:
  class Session;
  std::unique_ptr<Session> session_;
};

}  // namespace kelvo::core
