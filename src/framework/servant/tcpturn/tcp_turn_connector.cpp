#include "framework/servant/tcpturn/tcp_turn_connector.h"

#include <algorithm>

#include "common/config_values.h"
#include "common/turn_messages.pb.h"
#include "kelvo/config_manager.h"
#include "networking/net_turn/turn_frames.h"
#include "zemba/clock.h"

namespace kelvo::core {
namespace {

constexpr int kLoginReadSize = 4096;
// Keeps the wait within the range of `Select`, whatever is configured.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::minutes(1);

}  // namespace

TcpTurnConnector::TcpTurnConnector(ConfigManager& config, const LinkTarget& relay, std::string uuid,
                                   LoggerPtr logger)
    : TcpConnector(config, relay.ip, relay.port, std::move(logger)),
      turnid_(relay.turn_id),
      tls_(relay.tls),
      uuid_(std::move(uuid)) {
  KELVO_LOG(this->logger(), kLogInfo, "turn connector, this={}", this);
}

TcpTurnConnector::~TcpTurnConnector() {
  KELVO_LOG(logger(), kLogInfo, "turn connector destroied, this={}", this);
}

bool TcpTurnConnector::Connect() {
  const std::chrono::seconds timeout = ConnectTimeout(config().remote());
  return TcpConnector::Connect(timeout, tls_) && TurnConnect(timeout);
}

bool TcpTurnConnector::TurnConnect(std::chrono::seconds timeout) {
  const std::string login =
      TurnLoginFrame(TurnClientType::kServant, uuid_, turnid_, TurnAppId(config().lan()));
  const int size = static_cast<int>(login.size());
  if (Send(login.data(), size) != size) return Fail("send login req failed");
  KELVO_LOG(logger(), kLogDetail, "sent login req");
  return AwaitLoginAnswer(timeout);
}

// What follows the answer stays in the frame reader, as the beginning of the session.
bool TcpTurnConnector::AwaitLoginAnswer(std::chrono::seconds timeout) {
  const zemba::TimePoint deadline = zemba::Clock::now() + timeout;
  for (;;) {
    if (cancelled()) return Fail("login cancelled");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - zemba::Clock::now());
    if (left.count() <= 0) return Fail("login timeout");

    Header header;
    RequestLoginTurnResponse answer;
    const int read = ReadMsg(header, answer);
    if (read < 0 || (read == kNothingYet && !ReceiveMore(left))) return Fail("login networkerror");
    if (read == kNothingYet || header.cmd() != Cmd::kTurnLogin) continue;

    KELVO_LOG(logger(), kLogDetail, "login resp code {}", answer.retcode());
    if (answer.retcode() != kTurnLoggedIn) {
      set_last_error("login refused with " + std::to_string(answer.retcode()));
      return false;
    }
    KELVO_LOG(logger(), kLogDetail, "login success");
    return true;
  }
}

bool TcpTurnConnector::ReceiveMore(std::chrono::milliseconds limit) {
  Select(/*write=*/false, static_cast<int>(std::min(limit, kLongestWait).count()));
  char chunk[kLoginReadSize];
  const int received = RecvBytes(chunk, kLoginReadSize);
  if (received > 0) FeedMsg(chunk, received);
  return received >= 0;
}

bool TcpTurnConnector::Fail(std::string reason) {
  KELVO_LOG(logger(), kLogInfo, "{}", reason);
  set_last_error(std::move(reason));
  return false;
}

}  // namespace kelvo::core
