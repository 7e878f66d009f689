#include "networking/net_protocols/key_exchange.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/proto_utils.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace kelvo::core {
namespace {

using namespace std::string_literals;

std::string Text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
std::string Hex(std::span<const uint8_t> bytes) {
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

crypto::ownkey_s NewKey() {
  crypto::ownkey_s key;
  EXPECT_TRUE(GenerateOwnKey(key, nullptr));
  return key;
}

std::string Offer(const crypto::ownkey_s& own) {
  return MakeKeyExchange(OpType::kRequest, own).body().msg();
}

std::string SessionKey(const crypto::ownkey_s& own, const crypto::ownkey_s& other) {
  crypto::peerkey_s peer;
  EXPECT_EQ(AcceptKeyExchange(Offer(other), own, peer), KeyExchangeResult::kOk);
  return Text(peer.session_key);
}

TEST(KeyExchangeTest, BothEndsAgreeAndEachPeerGetsItsOwnKey) {
  const auto master = NewKey();
  auto servant = NewKey();
  EXPECT_NE(Text(master.salt), Text(servant.salt));
  EXPECT_EQ(SessionKey(master, servant), SessionKey(servant, master));
  EXPECT_NE(SessionKey(master, servant), SessionKey(master, NewKey()));

  std::ranges::copy(master.salt, servant.salt);
  EXPECT_EQ(SessionKey(master, servant), SessionKey(servant, master));
}

TEST(KeyExchangeTest, TheSessionKeyIsWhatOpenSslComputes) {
  const auto own = NewKey();
  const auto other = NewKey();
  uint8_t salt[crypto::kSaltSize];
  std::ranges::transform(own.salt, other.salt, salt, std::bit_xor());

  // The raw keys in their DER wrappers, which name the curve.
  const std::string p256 = "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07";
  const test::ScratchDir dir;
  dir.Write("own", "\x30\x31\x02\x01\x01\x04\x20" + Text(own.private_key) + "\xa0\x0a" + p256);
  dir.Write("other", "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01" + p256 +
                         "\x03\x42\x00"s + Text(other.public_key));
  test::Shell(fmt::format(
      "cd {} && openssl pkeyutl -derive -inkey own -keyform DER -peerkey other -peerform DER "
      "-out secret && openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexsalt:{} "
      "-kdfopt hexkey:$(od -An -v -tx1 secret | tr -d ' \\n') -kdfopt info:kelvo-body "
      "-binary -out key HKDF",
      dir.path(), Hex(salt)));

  EXPECT_EQ(SessionKey(own, other), dir.Read("key"));
}

TEST(KeyExchangeTest, ABadOfferLeavesTheFormerKeyInPlace) {
  const auto own = NewKey();
  const auto altered = [&](void (*alter)(KeyInfo&)) {
    KeyExchange exchange;
    EXPECT_TRUE(ParseMessage(Offer(NewKey()), exchange));
    alter(*exchange.mutable_key_info());
    return SerializeMessage(exchange);
  };
  using enum KeyExchangeResult;
  const std::vector<std::pair<std::string, KeyExchangeResult>> cases = {
      {"\xFF", kMalformed},
      {altered([](KeyInfo& info) { *info.mutable_ec_public_key_65bytes() += 'x'; }), kMalformed},
      {altered([](KeyInfo& info) { *info.mutable_salt_32bytes() += 'x'; }), kMalformed},
      {altered([](KeyInfo& info) { info.mutable_ec_public_key_65bytes()->back() ^= 1; }), kBadKey},
      {"", kBadKey},
  };

  crypto::peerkey_s peer;
  ASSERT_EQ(AcceptKeyExchange(Offer(NewKey()), own, peer), kOk);
  const std::string former = Text(peer.session_key);
  for (const auto& [offer, result] : cases) {
    testing::internal::CaptureStdout();
    const KeyExchangeResult actual = AcceptKeyExchange(offer, own, peer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              result == kBadKey ? "shared key calculation error.\n" : "");
    EXPECT_EQ(actual, result);
    EXPECT_EQ(Text(peer.session_key), former);
  }
}

}  // namespace
}  // namespace kelvo::core
