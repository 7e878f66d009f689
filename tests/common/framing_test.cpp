/*
 * Builds messages as packages, reads them back and checks what is refused. A package is a
 * thirteen-byte header followed by a serialized body, which is sealed when the message has a peer
 * key. Command makes the sending side and Receive plays the other end: it parses the header, then
 * the body that the header announces, with a key of its own choice. Comparing the two keys gives
 * most of the cipher checks. The CipherTest cases go one layer lower and call the encrypt and
 * decrypt functions directly, and the death tests repeat the work in a child process that is
 * exiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/cipher.h"
#include "common/cmd_data.h"

namespace kelvo::core {
namespace {

using namespace std::string_literals;

// Fills the session key alone, so KeyOf(1) and KeyOf(2) differ in nothing else that is set here.
crypto::peerkey_s KeyOf(uint8_t fill) {
  crypto::peerkey_s key;
  std::ranges::fill(key.session_key, fill);
  return key;
}

// The sender "anna" doubles as a marker: a test looks for it in the raw package to tell readable
// bodies from sealed ones.
CmdData Command(std::string msg, std::optional<crypto::peerkey_s> key = {}) {
  CmdData cmd(OpType::kRequest, Cmd::kCmdV1, "anna", std::move(msg));
  cmd.header().set_seq(7);
  if (key) cmd.set_crypt_peerkey(*key);
  return cmd;
}

// Reads a package as a receiver does.
std::optional<CmdData> Receive(const std::string& package,
                               std::optional<crypto::peerkey_s> key = {}) {
  // The CmdData is built from the parsed header before its body is read. A refusal by either Parse
  // gives nullopt, so callers cannot tell which step said no. The size check in between is an
  // EXPECT, so a package whose length disagrees with its header fails the test itself.
  Header header;
  if (header.Parse(package.data(), package.size()) != 0) return std::nullopt;
  EXPECT_EQ(header.body_size(), package.size() - Header::kSize);
  CmdData cmd(header);
  if (key) cmd.set_crypt_peerkey(*key);
  if (cmd.Parse(package.data() + Header::kSize, header.body_size()) != 0) return std::nullopt;
  return cmd;
}

TEST(HeaderTest, IsThirteenBigEndianBytesWhateverTheOpAndCmd) {
  // By offset: flag 0-1, cmd 2-3, op 4, seq 5-8, body size 9-12. The cmd, op, seq and size values
  // have their top bit set, so a sign extension while the bytes are put together would show. The s
  // suffix keeps the leading zero byte from ending the string.
  const std::string wire = "\x00\x66\xFE\xDC\xBA\x81\x02\x03\x04\xF5\x06\x07\x08"s;
  Header header;
  ASSERT_EQ(header.Parse(wire.data(), wire.size()), 0);

  EXPECT_TRUE(header.encrypted());
  EXPECT_TRUE(header.Is(static_cast<OpType>(0xBA), static_cast<Cmd>(0xFEDC)));
  EXPECT_EQ(header.seq(), 0x81020304);
  EXPECT_EQ(header.body_size(), 0xF5060708);
  // Parse accepts a header that announces over four billion bytes. Refusing such a body is left to
  // a caller that asks oversized().
  EXPECT_TRUE(header.oversized());
  EXPECT_TRUE(std::ranges::equal(header.Serialize(), wire));
}

TEST(HeaderTest, RefusesShortInputAndUnknownFlags) {
  // Eleven bytes after a two-byte flag make a full header, so the last two inputs can only be
  // refused for their flag. "\x66\x00" is the encrypted flag with its bytes swapped. The first
  // input is one byte short.
  const std::string rest(11, '\x01');
  for (const std::string& wire : {std::string(12, '\0'), "\x00\x01"s + rest, "\x66\x00"s + rest}) {
    Header header;
    EXPECT_NE(header.Parse(wire.data(), wire.size()), 0);
    // A refused header must not be half filled: the flag cases carry 0x01010101 where seq stands.
    EXPECT_EQ(header.seq(), 0u);
  }
}

TEST(CmdDataTest, BodiesArriveWholePlainOrEnciphered) {
  for (const auto& key : {std::optional<crypto::peerkey_s>(), std::optional(KeyOf(1))}) {
    // An empty text, one with a zero byte and a byte that is not valid UTF-8, and one of a
    // mebibyte.
    for (const std::string& msg : {""s, "a\0b\xFF"s, std::string(1 << 20, 'x')}) {
      const std::string package = Command(msg, key).Serialize();
      EXPECT_EQ(package.find("anna") == std::string::npos, key.has_value());

      // A receiver with a key still takes plain bodies.
      const auto received = Receive(package, KeyOf(1));
      ASSERT_TRUE(received);
      EXPECT_EQ(received->header().encrypted(), key.has_value());
      EXPECT_EQ(received->body().sender(), "anna");
      // Comparing inside EXPECT_TRUE keeps a failure from printing the mebibyte.
      EXPECT_TRUE(received->body().msg() == msg);
    }
  }
}

TEST(CmdDataTest, AnEmptyBodyIsTheHeaderAloneAndReplacesTheFormerBody) {
  CmdData bare(OpType::kHeartbeatAck, Cmd{});
  EXPECT_EQ(bare.Serialize().size(), Header::kSize);
  bare.set_crypt_peerkey(KeyOf(1));
  // Sealing nothing would still add a nonce and a tag. An empty body is therefore sent unsealed
  // even with a key, and a receiver that has a key accepts it.
  EXPECT_EQ(bare.Serialize().size(), Header::kSize);
  EXPECT_TRUE(Receive(bare.Serialize(), KeyOf(1)));

  CmdData reused = Command("old");
  // Zero bytes are a valid body, so Parse succeeds, and it must drop "old" rather than leave it in
  // place.
  ASSERT_EQ(reused.Parse(nullptr, 0), 0);
  EXPECT_EQ(reused.body().ByteSizeLong(), 0u);
}

TEST(CmdDataTest, ACopiedHeaderDoesNotClaimEncryption) {
  // The copied header came from a sealed package and says so, but the new message has no key.
  // Serialize has to set the flag from what it does itself, or a receiver would try to open plain
  // bytes.
  CmdData relayed(Receive(Command("hello", KeyOf(1)).Serialize(), KeyOf(1))->header());
  relayed.body().set_msg("hello");

  const auto received = Receive(relayed.Serialize());
  ASSERT_TRUE(received);
  EXPECT_EQ(received->header().flag(), Header::kPlainFlag);
}

TEST(CmdDataTest, RefusesAnyFlippedBitInCmdOpSeqOrBody) {
  constexpr size_t kCmdOffset = 2;
  constexpr size_t kBodySizeOffset = 9;
  const std::string package = Command("hello", KeyOf(1)).Serialize();
  for (size_t at = kCmdOffset; at < package.size(); ++at) {
    // Receive checks the announced body size with an EXPECT, so a flip in bytes 9-12 would fail
    // the test there instead of being refused.
    if (at >= kBodySizeOffset && at < Header::kSize) continue;
    for (int bit = 0; bit < 8; ++bit) {
      std::string forged = package;
      forged[at] ^= static_cast<char>(1 << bit);
      // Cmd, op and seq travel readable, yet a flip in them is refused as well, so the seal has to
      // cover them along with the body.
      EXPECT_FALSE(Receive(forged, KeyOf(1))) << "byte " << at << " bit " << bit;
    }
  }
  EXPECT_TRUE(Receive(package, KeyOf(1))) << "a refusal must not spoil the next message";
}

TEST(CmdDataTest, RefusesAWrongKeyNoKeyAndACutBody) {
  const std::string package = Command("hello", KeyOf(1)).Serialize();
  EXPECT_FALSE(Receive(package, KeyOf(2)));
  EXPECT_FALSE(Receive(package));

  CmdData cmd = *Receive(package, KeyOf(1));
  // One byte less than the seal itself takes, so not even an empty text could be inside. The
  // message already held "hello" from the good package, and the refusal must clear it.
  EXPECT_NE(cmd.Parse(package.data() + Header::kSize, crypto::kSealOverhead - 1), 0);
  EXPECT_FALSE(cmd.body().has_msg());
}

TEST(CmdDataTest, NeverRepeatsANonceOrMixesUpKeys) {
  constexpr size_t kMessages = 1000;
  std::set<std::string> nonces;
  for (size_t i = 0; i < kMessages; ++i) {
    // Three messages with one key, then three with the other: i = 0, 1, 2 give key 0 and i = 3, 4,
    // 5 give key 1. That covers both staying with a key and switching.
    const uint8_t key = i / 3 % 2;
    const std::string package = Command("hello", KeyOf(key)).Serialize();
    // The nonce is the first part of a sealed body. One set serves both keys, so a nonce may not
    // come back under the other key either.
    nonces.insert(package.substr(Header::kSize, crypto::kNonceSize));
    // The wrong key goes first, so each good opening follows a failed one on the same thread.
    ASSERT_FALSE(Receive(package, KeyOf(1 - key)));
    ASSERT_TRUE(Receive(package, KeyOf(key)));
  }
  EXPECT_EQ(nonces.size(), kMessages);
}

// More peers than a thread keeps keyed, some sharing their public key and salt (a servant's links
// to one master do), served from several threads at once and in turn.
TEST(CmdDataTest, ManyPeersOnManyThreadsKeepTheirKeys) {
  constexpr size_t kPeers = 300;
  constexpr size_t kPeersSharingPublicParts = 6;
  constexpr size_t kThreads = 4;
  std::vector<crypto::peerkey_s> keys(kPeers);
  for (size_t peer = 0; peer < kPeers; ++peer) {
    keys[peer].session_key[0] = static_cast<uint8_t>(peer);
    // 300 peers do not fit in one byte. Peer 256 has the bytes 0 and 1, which keeps it apart from
    // peer 0 with 0 and 0.
    keys[peer].session_key[1] = static_cast<uint8_t>(peer >> 8);
    const auto group = static_cast<uint8_t>(peer / kPeersSharingPublicParts);
    std::ranges::fill(keys[peer].public_key, group);
    std::ranges::fill(keys[peer].salt, group);
  }
  const auto text = [](size_t thread, size_t peer) {
    return std::to_string(thread) + " to " + std::to_string(peer);
  };

  // The rows exist before the threads start and each thread writes only its own, so no lock is
  // needed.
  std::vector<std::vector<std::string>> sent(kThreads, std::vector<std::string>(kPeers));
  std::vector<std::thread> threads;
  for (size_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (size_t peer = 0; peer < kPeers; ++peer) {
        sent[thread][peer] = Command(text(thread, peer), keys[peer]).Serialize();
        if (peer == 0) continue;
        // Opening the previous peer's package right after sealing for this one makes the thread go
        // back and forth between two keys.
        const auto earlier = Receive(sent[thread][peer - 1], keys[peer - 1]);
        EXPECT_TRUE(earlier && earlier->body().msg() == text(thread, peer - 1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (size_t thread = 0; thread < kThreads; ++thread) {
    for (size_t peer = 0; peer < kPeers; ++peer) {
      const auto received = Receive(sent[thread][peer], keys[peer]);
      ASSERT_TRUE(received) << text(thread, peer);
      EXPECT_EQ(received->body().msg(), text(thread, peer));
      // The next peer is mostly in the same group, as peers 0 to 5 are, and then differs in the
      // session key alone. A key looked up by its public parts would wrongly open the package.
      EXPECT_FALSE(Receive(sent[thread][peer], keys[(peer + 1) % kPeers])) << text(thread, peer);
    }
  }
}

TEST(CmdDataTest, TheCipherCountsTowardTheLargestBody) {
  // Protobuf writes a field tag and a length before the text. The text is shortened by those five
  // bytes so that the plain body still fits, and the seal's overhead then pushes it over the
  // limit.
  constexpr size_t kTagAndLength = 5;
  CmdData cmd(OpType::kRequest, Cmd::kCmdV1, "", std::string(kMaxBodySize - kTagAndLength, 'x'));
  EXPECT_TRUE(cmd.FitsInPackage());
  cmd.set_crypt_peerkey(KeyOf(1));
  EXPECT_FALSE(cmd.FitsInPackage());
  // An empty string is how Serialize reports that a message is too large.
  EXPECT_TRUE(cmd.Serialize().empty());
}

TEST(CipherTest, ADatagramOpensOnlyWithItsKey) {
  Ciphertext sealed;
  std::string plaintext;
  ASSERT_TRUE(EncryptPlaintext(KeyOf(1), "punch\0"s, sealed));
  ASSERT_TRUE(DecryptCiphertext(KeyOf(1), sealed, plaintext));
  EXPECT_EQ(plaintext, "punch\0"s);

  // The output still holds the text of the good opening. A refusal must empty it, so that a caller
  // who misses the result does not use old text.
  EXPECT_FALSE(DecryptCiphertext(KeyOf(2), sealed, plaintext));
  EXPECT_EQ(plaintext, "");
  EXPECT_FALSE(DecryptCiphertext(KeyOf(1), Ciphertext(), plaintext));
}

// Test case 14 of the paper that defines GCM: zero key, zero nonce, one zero block.
TEST(CipherTest, IsStandardAes256Gcm) {
  // A round trip would pass with any cipher that undoes itself. A fixed answer also shows that
  // other implementations can read the result.
  Ciphertext sealed;
  sealed.set_nonce(std::string(crypto::kNonceSize, '\0'));
  sealed.set_data("\xce\xa7\x40\x3d\x4d\x60\x6b\x6e\x07\x4e\xc5\xd3\xba\xf3\x9d\x18");
  sealed.set_tag("\xd0\xd1\xc8\xa7\x99\x99\x6b\xf0\x26\x5b\x98\xb5\xd4\x8a\xb9\x19");
  std::string plaintext;
  ASSERT_TRUE(DecryptCiphertext(KeyOf(0), sealed, plaintext));
  EXPECT_EQ(plaintext, std::string(16, '\0'));
}

// Exit handlers run in reverse order, so this one comes after any that the first use registers.
TEST(CryptoDeathTest, StillWorksWhileTheProcessExits) {
  // This style starts the test program anew for the child instead of only forking, so nothing has
  // used the crypto code there before the statement runs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static constexpr auto make_key = [] {
    crypto::ownkey_s key;
    // Inside an exit handler std::exit may not be called again. std::_Exit ends the process at
    // once with the failing status.
    if (!crypto::generate_ecdh_keys(key.public_key, key.private_key)) std::_Exit(EXIT_FAILURE);
  };
  // The commas fix the order: register the handler, use the keys once, then exit, which calls the
  // handler. A success status means that both uses worked.
  EXPECT_EXIT((std::atexit(make_key), make_key(), std::exit(EXIT_SUCCESS)),
              testing::ExitedWithCode(EXIT_SUCCESS), "");
}

// A session stopped from an exit handler still says goodbye, after the thread's own cleanup ran.
TEST(CryptoDeathTest, SealsAndOpensWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static constexpr auto round_trip = [] {
    const auto received = Receive(Command("bye", KeyOf(1)).Serialize(), KeyOf(1));
    if (!received || received->body().msg() != "bye") std::_Exit(EXIT_FAILURE);
  };
  // std::exit destroys the main thread's thread_local objects before it calls the handlers, so the
  // second round trip cannot count on anything the first one kept there.
  EXPECT_EXIT((std::atexit(round_trip), round_trip(), std::exit(EXIT_SUCCESS)),
              testing::ExitedWithCode(EXIT_SUCCESS), "");
}

}  // namespace
}  // namespace kelvo::core
