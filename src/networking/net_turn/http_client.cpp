#include "networking/net_turn/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "zemba/clock.h"

namespace kelvo::core {
namespace {

using Outcome = HttpResponse::Outcome;

constexpr std::chrono::seconds kWaitLineInterval{1};
constexpr int kStatusStillWaiting = 1;

template <auto Release>
struct Releaser {
  void operator()(auto* handle) const { Release(handle); }
};
using CurlText = std::unique_ptr<char, Releaser<curl_free>>;
using HeaderList = std::unique_ptr<curl_slist, Releaser<curl_slist_free_all>>;

// Never undone: the host may use libcurl too, and a request may still run when the process exits.
bool InitialiseCurl() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

std::string WithQuery(std::string url, const HttpFields& query) {
  char separator = '?';
  for (const auto& [name, value] : query) {
    const CurlText escaped(curl_easy_escape(nullptr, value.c_str(), 0));
    url += std::exchange(separator, '&') + name + '=' + (escaped ? escaped.get() : "");
  }
  return url;
}

// "host:port", or nothing for a malformed URL.
std::optional<std::string> ServerOf(const std::string& url) {
  const std::unique_ptr<CURLU, Releaser<curl_url_cleanup>> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME)) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which) {
    char* text = nullptr;
    curl_url_get(parsed.get(), which, &text, CURLU_DEFAULT_PORT);
    return std::string(text != nullptr ? CurlText(text).get() : "");
  };
  return part(CURLUPART_HOST) + ':' + part(CURLUPART_PORT);
}

// A POST stays one whatever the redirect's status, for without its body it would ask for nothing.
void Redirect(HttpRequest& request, const std::string& location) {
  const auto server = ServerOf(location);
  if (!server || server != ServerOf(request.url)) request.credentials.clear();
  request.url = location;
  request.query.clear();
}

// A line break in a value would start a header of its own.
bool FitsInHeaders(const HttpFields& fields) {
  return std::ranges::all_of(fields, [](const auto& field) {
    return field.second.find_first_of("\r\n") == std::string::npos;
  });
}

HeaderList ToHeaderList(const HttpFields& fields) {
  HeaderList list;
  for (const auto& [name, value] : fields) {
    curl_slist* head = curl_slist_append(list.get(), (name + ": " + value).c_str());
    if (!list) list.reset(head);
  }
  return list;
}

size_t AppendToText(char* data, size_t, size_t size, void* user) noexcept {
  auto& text = *static_cast<std::string*>(user);
  if (text.size() + size > HttpClient::kMaxResponseSize) return 0;
  text.append(data, size);
  return size;
}

HttpResponse Unanswered(CURLcode error) {
  const Outcome outcome = error == CURLE_OPERATION_TIMEDOUT    ? Outcome::kTimedOut
                          : error == CURLE_ABORTED_BY_CALLBACK ? Outcome::kCancelled
                                                               : Outcome::kFailed;
  return {.outcome = outcome, .error = error};
}

}  // namespace

// libcurl's handles. The multi handle owns the kept connection, and is the one that can be woken.
class HttpClient::Session {
 public:
  bool usable() const { return multi_ && easy_; }

  // One request and its answer, which may be a redirect.
  HttpResponse Exchange(const HttpRequest& request, const std::stop_token& stop) {
    HttpResponse response{.outcome = Outcome::kAnswered};
    const HeaderList headers = ToHeaderList(request.credentials);
    curl_easy_reset(easy_.get());
    if (!Secure() || !Describe(request, headers, response.text)) {
      return Unanswered(CURLE_FAILED_INIT);
    }
    if (const CURLcode error = Transfer(request, stop)) return Unanswered(error);

    response.status = static_cast<int>(Get<long>(CURLINFO_RESPONSE_CODE));
    response.url = GetText(CURLINFO_EFFECTIVE_URL);
    return response;
  }

  // Where the last answer points to, or "".
  std::string location() const { return GetText(CURLINFO_REDIRECT_URL); }

 private:
  template <typename Value>
  bool Set(CURLoption option, Value value) {
    return curl_easy_setopt(easy_.get(), option, value) == CURLE_OK;
  }

  template <typename Value>
  Value Get(CURLINFO info) const {
    Value value{};
    curl_easy_getinfo(easy_.get(), info, &value);
    return value;
  }

  std::string GetText(CURLINFO info) const {
    const char* text = Get<char*>(info);
    return text != nullptr ? text : "";
  }

  // libcurl verifies the server's chain and name unless told not to.
  bool Secure() {
    const char* authorities = std::getenv("SSL_CERT_FILE");
    return Set(CURLOPT_PROTOCOLS_STR, "https") && Set(CURLOPT_DEFAULT_PROTOCOL, "https") &&
           Set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}) &&
           (authorities == nullptr || Set(CURLOPT_CAINFO, authorities));
  }

  bool Describe(const HttpRequest& request, const HeaderList& headers, std::string& answer) {
    const std::string agent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
    return Set(CURLOPT_URL, WithQuery(request.url, request.query).c_str()) &&
           Set(CURLOPT_HTTPHEADER, headers.get()) && Set(CURLOPT_USERAGENT, agent.c_str()) &&
           (!request.body || Set(CURLOPT_POSTFIELDS, request.body->c_str())) &&
           Set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) &&
           Set(CURLOPT_NOSIGNAL, 1L) && Set(CURLOPT_TCP_KEEPALIVE, 1L) &&
           Set(CURLOPT_WRITEFUNCTION, AppendToText) && Set(CURLOPT_WRITEDATA, &answer);
  }

  CURLcode Transfer(const HttpRequest& request, const std::stop_token& stop) {
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) return CURLE_FAILED_INIT;
    const CURLcode result = AwaitEnd(request, stop);
    curl_multi_remove_handle(multi_.get(), easy_.get());
    return result;
  }

  CURLcode AwaitEnd(const HttpRequest& request, const std::stop_token& stop) {
    const std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_.get()); });
    zemba::TimePoint next_line = zemba::Clock::now() + kWaitLineInterval;
    while (!stop.stop_requested()) {
      int count = 0;
      if (curl_multi_perform(multi_.get(), &count) != CURLM_OK) return CURLE_FAILED_INIT;
      if (const CURLMsg* end = curl_multi_info_read(multi_.get(), &count)) return end->data.result;
      if (zemba::Clock::now() >= next_line) {
        KELVO_LOG(request.wait_logger, kLogInfo, "WaitAsyncResp , url={}, status={}", request.url,
                  kStatusStillWaiting);
        next_line += kWaitLineInterval;
      }
      if (!AwaitProgress(next_line)) return CURLE_UNRECOVERABLE_POLL;
    }
    return CURLE_ABORTED_BY_CALLBACK;
  }

  // libcurl shortens the wait to its own next deadline, and a stop ends it.
  bool AwaitProgress(zemba::TimePoint limit) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - zemba::Clock::now());
    const int left_ms = std::max(static_cast<int>(left.count()), 0);
    return curl_multi_poll(multi_.get(), nullptr, 0, left_ms, nullptr) == CURLM_OK;
  }

  const std::unique_ptr<CURLM, Releaser<curl_multi_cleanup>> multi_{curl_multi_init()};
  const std::unique_ptr<CURL, Releaser<curl_easy_cleanup>> easy_{curl_easy_init()};
};

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

// libcurl could follow the redirects itself, but would carry custom headers along to any host.
HttpResponse HttpClient::Perform(const HttpRequest& request, const std::stop_token& stop) {
  if (!FitsInHeaders(request.credentials)) return Unanswered(CURLE_BAD_FUNCTION_ARGUMENT);
  if (!InitialiseCurl()) return Unanswered(CURLE_FAILED_INIT);
  if (!session_ || !session_->usable()) session_ = std::make_unique<Session>();
  if (!session_->usable()) return Unanswered(CURLE_FAILED_INIT);

  const zemba::TimePoint deadline = zemba::Clock::now() + request.timeout;
  HttpRequest next = request;
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    next.timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - zemba::Clock::now());
    if (next.timeout.count() <= 0) return Unanswered(CURLE_OPERATION_TIMEDOUT);

    HttpResponse response = session_->Exchange(next, stop);
    const std::string location = session_->location();
    if (response.outcome != Outcome::kAnswered || location.empty()) return response;
    Redirect(next, location);
  }
  return Unanswered(CURLE_TOO_MANY_REDIRECTS);
}

void HttpClient::Disconnect() { session_.reset(); }

}  // namespace kelvo::core
