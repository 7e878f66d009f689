#include "networking/net_turn/http_client.h"

#include <gmock/gmock.h>

#include <future>

#include "support/relay/relay_platform.h"

namespace kelvo::test {
namespace {

using core::HttpResponse;
using Outcome = HttpResponse::Outcome;
using testing::Contains;
using testing::Key;
using testing::Not;
using testing::Pair;

class HttpClientTest : public testing::Test {
 protected:
  HttpResponse Post(const std::string& url, Duration timeout = kPatience) {
    return client_.Perform({.url = url,
                            .body = "text",
                            .credentials = {{"Authorization", "jwt"}, {"x-token", token_}},
                            .timeout = timeout},
                           stop_.get_token());
  }

  static RelayService ServiceAt(const std::string& ip, const CertificateAuthority::Identity& id) {
    return RelayService({ip, 0}, id, "", "");
  }

  TrustedAuthority authority_;
  const CertificateAuthority::Identity identity_ = authority_.Issue({"127.0.0.1", "127.0.0.2"});
  RelayService service_ = ServiceAt("127.0.0.1", identity_);
  std::string token_ = "secret";
  std::stop_source stop_;
  core::HttpClient client_;
};

TEST_F(HttpClientTest, KeepsItsConnectionUntilToldToDropIt) {
  service_.Script("/a", {.status = 500, .body = "sorry"});
  const HttpResponse response = Post(service_.url() + "/a");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.text, "sorry");

  // Nothing of one request may stick to the next.
  client_.Perform({.url = service_.url() + "/b", .query = {{"id", "a b&c"}}, .timeout = kPatience},
                  {});
  const auto get = service_.TakeRequest("/b").value();
  EXPECT_EQ(get.method + ' ' + get.query + get.body, "GET id=a%20b%26c");
  EXPECT_THAT(get.headers, Not(Contains(Key("Authorization"))));
  EXPECT_EQ(service_.server().accepted(), 1u);

  client_.Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return service_.server().ended() == 1; }));
}

TEST_F(HttpClientTest, RedirectCarriesTheCredentialsToTheSameServerOnly) {
  RelayService other_host = ServiceAt("127.0.0.2", identity_);
  RelayService other_port = ServiceAt("127.0.0.1", identity_);
  service_.Script("/a", {.status = 307, .location = "/b"});

  for (RelayService* other : {&other_host, &other_port}) {
    service_.Script("/b", {.status = 302, .location = other->url() + "/c"});
    EXPECT_EQ(Post(service_.url() + "/a").url, other->url() + "/c");

    const auto same = service_.TakeRequest("/b").value();
    EXPECT_EQ(same.body, "text");
    EXPECT_THAT(same.headers, Contains(Pair("x-token", "secret")));
    const auto foreign = other->TakeRequest("/c").value();
    EXPECT_EQ(foreign.method + ' ' + foreign.body, "POST text");
    EXPECT_THAT(foreign.headers,
                Not(Contains(testing::AnyOf(Key("x-token"), Key("Authorization")))));
  }
}

TEST_F(HttpClientTest, NeverSpeaksPlainHttp) {
  RelayService other = ServiceAt("127.0.0.1", identity_);
  const std::string plain = "http://" + other.server().endpoint() + "/b";
  service_.Script("/a", {.status = 307, .location = plain});

  EXPECT_EQ(Post(service_.url() + "/a").outcome, Outcome::kFailed);
  EXPECT_EQ(Post(plain).outcome, Outcome::kFailed);
  // Connections are accepted in order, so this one counts any that came before it.
  EXPECT_EQ(Post(other.url() + "/b").status, 200);
  EXPECT_EQ(other.server().accepted(), 1u);
}

TEST_F(HttpClientTest, SendsNothingToAServerThatIsNotVouchedFor) {
  CertificateAuthority foreign;
  for (const auto& identity : {foreign.Issue({"127.0.0.1"}), authority_.Issue({"other.test"})}) {
    const RelayService impostor = ServiceAt("127.0.0.1", identity);
    EXPECT_EQ(Post(impostor.url() + "/a").outcome, Outcome::kFailed);
    ASSERT_TRUE(WaitUntil([&] { return impostor.server().ended() == 1; }));
    EXPECT_EQ(impostor.server().bytes_received(), 0u);
  }
}

TEST_F(HttpClientTest, BoundsWhatAServerOrATokenCanMakeItDo) {
  service_.Script("/huge", {.body = std::string(core::HttpClient::kMaxResponseSize + 1, 'x')});
  EXPECT_EQ(Post(service_.url() + "/huge").outcome, Outcome::kFailed);
  service_.Script("/loop", {.status = 307, .location = "/loop"});
  EXPECT_EQ(Post(service_.url() + "/loop").outcome, Outcome::kFailed);
  service_.Script("/slow", {.delay = 1h});
  EXPECT_EQ(Post(service_.url() + "/slow", 200ms).outcome, Outcome::kTimedOut);

  token_ = "x\r\nInjected: yes";
  EXPECT_EQ(Post(service_.url() + "/a").outcome, Outcome::kFailed);
  EXPECT_FALSE(service_.TakeRequest("/a", 0ms));
}

TEST_F(HttpClientTest, StopEndsARequestThatWaitsForItsAnswer) {
  service_.Script("/slow", {.delay = 1h});
  auto response = std::async([&] { return Post(service_.url() + "/slow"); });
  ASSERT_TRUE(service_.TakeRequest("/slow"));
  stop_.request_stop();
  EXPECT_EQ(response.get().outcome, Outcome::kCancelled);
}

}  // namespace
}  // namespace kelvo::test
