#include <arpa/inet.h>
#include <gmock/gmock.h>

#include "kelvo/zq_stun.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "udp_peer.h"
#include "zq/packet.h"
#include "zq/stun/outgoing_message.h"

namespace kelvo::test {
namespace {

using namespace core;
using stun::OutgoingMessage;

constexpr stun::TransactionId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// What a builder makes of `arguments`, in hex; "none" when it refuses.
template <typename Create, typename... Arguments>
std::string Built(Create create, Arguments... arguments) {
  iovec piece{};
  if (!create(arguments..., &piece)) return "none";
  const std::string hex = Hex({static_cast<const char*>(piece.iov_base), piece.iov_len});
  net_iovec_free_data(&piece, 1);
  return hex;
}

std::string Hex16(size_t value) { return Hex(std::string{char(value >> 8), char(value)}); }

std::string MessageWith(const std::string& attributes_hex) {
  const std::string body = FromHex(attributes_hex);
  return FromHex("0101" + Hex16(body.size()) + "2112a442") + std::string(12, 'i') + body;
}

// Parses from a heap block of the exact size, so that the sanitizer sees any read past it.
struct Parsed {
  explicit Parsed(const std::string& message) : bytes(message.begin(), message.end()) {
    size_t count = unknown.size();
    result = turn_parse_message(bytes.data(), std::ssize(bytes), &fields, unknown.data(), &count);
    unknown.resize(count);
  }

  std::vector<uint8_t> bytes;
  std::vector<uint16_t> unknown = std::vector<uint16_t>(2);
  turn_message fields;
  int result;
};

// A capture file with each payload in a UDP datagram to the STUN port.
std::string CaptureOf(const std::vector<std::string>& payloads) {
  std::string file = FromHex("a1b2c3d4 0002 0004 00000000 00000000 0000ffff 00000065");
  for (const std::string& payload : payloads) {
    const std::string ip_size = Hex16(28 + payload.size());
    file += FromHex("00000000 00000000 0000" + ip_size + "0000" + ip_size);
    file += FromHex("4500" + ip_size + "0000 0000 4011 0000 0a000001 0a000002");
    file += FromHex("9c40 0d96" + Hex16(8 + payload.size()) + "0000") + payload;
  }
  return file;
}

TEST(StunCodec, PadsAndLimitsAttributes) {
  const uint16_t types[] = {0x0102, 0x0304, 0x0506};
  const std::string text(764, 't');
  EXPECT_EQ(Built(turn_attr_username_create, "abcde", 5), "000600056162636465000000");
  EXPECT_EQ(Built(turn_attr_unknown_attributes_create, types, 3), "000a00060102030405060506");
  EXPECT_EQ(Built(turn_attr_channel_number_create, 0x4001), "000c000440010000");
  EXPECT_EQ(Built(turn_attr_even_port_create, 0x80), "0018000180000000");
  EXPECT_EQ(Built(turn_attr_dont_fragment_create), "001a0000");
  EXPECT_EQ(Built(turn_attr_connection_id_create, htonl(0x01020304)), "002a000401020304");
  EXPECT_EQ(Built(turn_attr_message_integrity_create, nullptr), "00080014" + std::string(40, '0'));
  EXPECT_NE(Built(turn_attr_username_create, text.data(), 512), "none");
  EXPECT_EQ(Built(turn_attr_username_create, text.data(), 513), "none");
  EXPECT_NE(Built(turn_attr_realm_create, text.data(), 763), "none");
  EXPECT_EQ(Built(turn_attr_realm_create, text.data(), 764), "none");
  EXPECT_EQ(Built(turn_attr_data_create, text.data(), 65536), "none");
}

TEST(StunCodec, WritesAnIpv4MappedAddressOnlyInTheXorForm) {
  sockaddr_in6 mapped{AF_INET6, htons(32853)};
  inet_pton(AF_INET6, "::ffff:192.0.2.1", &mapped.sin6_addr);
  const auto* address = reinterpret_cast<const sockaddr*>(&mapped);
  EXPECT_EQ(Built(turn_attr_xor_peer_address_create, address, TURN_MAGIC_COOKIE, kId.data()),
            "001200080001a147e112a643");
  EXPECT_EQ(Built(turn_attr_mapped_address_create, address), "none");
  const sockaddr_in plain = Address("192.0.2.1:32853");
  EXPECT_EQ(Built(turn_attr_mapped_address_create, AsSockaddr(plain)), "0001000800018055c0000201");
}

TEST(StunCodec, TsharkReadsTheMessagesAndAcceptsTheirFingerprints) {
  sockaddr_in6 peer{AF_INET6, htons(4242)};
  inet_pton(AF_INET6, "2001:db8::1234", &peer.sin6_addr);
  std::vector<std::string> messages;
  for (turn_msg_builder* header :
       {turn_msg_allocate_request_create, turn_msg_refresh_error_create,
        turn_msg_channelbind_response_create, turn_msg_connectionattempt_indication_create}) {
    OutgoingMessage message(header, kId);
    message.Add(turn_attr_username_create, "odd", 3);
    message.Add(turn_attr_xor_peer_address_create, reinterpret_cast<const sockaddr*>(&peer),
                TURN_MAGIC_COOKIE, kId.data());
    message.Add(turn_attr_lifetime_create, 120);
    message.Sign({});
    uint8_t bytes[200];
    messages.emplace_back(bytes, bytes + message.CopyTo(bytes));
  }
  messages.push_back(messages.front());
  messages.back().back() ^= 1;

  const ScratchDir dir;
  EXPECT_EQ(Shell("tshark -n -r " + dir.Write("stun.pcap", CaptureOf(messages)) +
                  " -T fields -E separator=/s -e stun.type -e stun.att.username -e stun.att.ipv6"
                  " -e stun.att.port -e stun.att.lifetime -e stun.att.crc32.status 2>/dev/null"),
            "0x0003 odd 2001:db8::1234 4242 120 1\n"
            "0x0114 odd 2001:db8::1234 4242 120 1\n"
            "0x0109 odd 2001:db8::1234 4242 120 1\n"
            "0x001c odd 2001:db8::1234 4242 120 1\n"
            "0x0003 odd 2001:db8::1234 4242 120 0\n");
}

TEST(StunCodec, RefusesWhatIsNoMessage) {
  const std::string good = MessageWith("001a0000");
  std::string wrong_cookie = good;
  wrong_cookie[4] = 0;
  EXPECT_EQ(Parsed(good + "tail").result, 0);
  for (const std::string& bad :
       {good.substr(0, 19), good.substr(0, 23), wrong_cookie, MessageWith("001a0000 00")}) {
    EXPECT_EQ(Parsed(bad).result, -1) << Hex(bad);
  }
  size_t count = 0;
  EXPECT_EQ(turn_add_fingerprint(nullptr, &count), -1);
  EXPECT_EQ(turn_add_message_integrity(nullptr, &count, nullptr, 0, 1), -1);
}

TEST(StunCodec, StopsAtAnOverrunAndTrustsOnlyAFingerprintAfterIntegrity) {
  const Parsed overrun(MessageWith("000d0004 00000001 00150005 61616161") + "beyond");
  EXPECT_NE(overrun.fields.lifetime, nullptr);
  EXPECT_EQ(overrun.fields.nonce, nullptr);

  const std::string integrity = "00080014" + std::string(40, '0');
  EXPECT_EQ(Parsed(MessageWith(integrity + "000d0004 00000001")).fields.lifetime, nullptr);
  const Parsed sealed(MessageWith(integrity + "80280004 00000000 001a0000"));
  EXPECT_NE(sealed.fields.fingerprint, nullptr);
  EXPECT_EQ(sealed.fields.dont_fragment, nullptr);
}

TEST(StunCodec, BoundsUnknownTypesAndPeerAddresses) {
  EXPECT_THAT(Parsed(MessageWith("8fff0000 00700000 00710000 00720000")).unknown,
              testing::ElementsAre(0x70, 0x71));
  const std::string five = "00120000 00120000 00120000 00120000 00120000";
  EXPECT_FALSE(Parsed(MessageWith(five)).fields.xor_peer_address_overflow);
  EXPECT_TRUE(Parsed(MessageWith(five + "00120000")).fields.xor_peer_address_overflow);
}

TEST(StunCodec, DecodesOnlyTheIpv4FormOfAnXorAddress) {
  const auto decode = [](const std::string& hex) {
    const auto address = stun::XorAddressOf(Parsed(MessageWith(hex)).fields.xor_mapped_address);
    return address ? AddressText(*address) : "none";
  };
  EXPECT_EQ(decode("00200008 0001a147 e112a643"), "192.0.2.1:32853");
  for (const char* hex : {"00200000", "00200004 0001a147", "00200008 0002a147 e112a643",
                          "0020000c 0001a147 e112a643 00000000"}) {
    EXPECT_EQ(decode(hex), "none") << hex;
  }
}

TEST(StunCodec, ANonceSealsItsExpiryWithTheKey) {
  const uint8_t key[] = {'k', 'e', 'y'};
  std::string nonce(50, '.');
  EXPECT_EQ(turn_generate_nonce(nonce.data(), 31, key, sizeof key), -1);
  ASSERT_EQ(turn_generate_nonce(nonce.data(), nonce.size(), key, sizeof key), 0);
  EXPECT_NEAR(std::stoll(nonce.substr(0, 8), nullptr, 16), time(nullptr) + 3600, 60);
  char seal[33];
  ft_md5_buf((nonce.substr(0, 16) + ":key").data(), 20, seal);
  EXPECT_EQ(nonce.substr(8), std::string("00000000") + seal + "..");
}

}  // namespace
}  // namespace kelvo::test
