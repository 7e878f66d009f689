/*
 * Checks the small helpers that the rest of the program builds on, from address texts and subnets
 * to port ranges, JSON access, version checks and traffic counts. Each test stands alone and
 * shares no state with the others. Inputs are mostly tables of edge cases run through one loop,
 * with the input streamed into the assertion so that a failure names its case. The interface test
 * differs in building a small test network and running the helper inside one of its hosts.
 */
#include "common/utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_utils.h"
#include "common/kelvo_stats.h"
#include "common/net_adaptor.h"
#include "common/port_range.h"
#include "common/socket_utils.h"
#include "support/network.h"

namespace kelvo::core {
namespace {

using namespace std::string_literals;
using SocketUtils::IpAddress;

TEST(IpAddressTest, TheTextRoundTripsAndStaysClearOfListSeparators) {
  // The last text holds both list separators, the field separator, something that already looks
  // like an escape, a NUL and a byte that is not UTF-8. The s suffix keeps what follows the NUL.
  for (const std::string& text : {"relay.example"s, "::1"s, "a|b,c:d%2C \n\0\xFF"s}) {
    IpAddress address(2, text, 443, text);
    address.set_tls_flag(true);
    const std::string encoded = address.EncodeToString();
    // The suffix matters here too: without it the set of characters would end before the NUL,
    // which would then go unchecked.
    EXPECT_EQ(encoded.find_first_of("|,\0"s), std::string::npos) << encoded;

    const IpAddress decoded(encoded);
    EXPECT_TRUE(decoded.Equals(2, text, 443, text)) << encoded;
    EXPECT_TRUE(decoded.tls());
  }
  // The fields are the first number, the host, the port, the TLS flag and the last text. The final
  // colon stays even when that text is empty.
  EXPECT_EQ(IpAddress(0, "10.0.0.1", 22000).EncodeToString(), "0:10.0.0.1:22000:0:");
}

TEST(IpAddressTest, MalformedTextsAreNotValid) {
  // Among these are one field too few or too many, ports outside 1 to 65535, digits followed by a
  // letter, broken percent escapes, and flags other than 0 and 1.
  for (const char* text : {"", "junk", "10.0.0.1:80", "0:h:80:0", "0::80:0:", "x:h:80:0:",
                           "0:h:0:0:", "0:h:65536:0:", "0:h:80x:0:", "0:h:80:0:%4",
                           "0:h%zz:80:0:", "0:h:80:0:a:b", "0:h:80:2:", "0:h:80:-1:", "0:h:80::"}) {
    EXPECT_FALSE(IpAddress(text).IsValid()) << text;
  }
}

TEST(IpAddressTest, SplitsHostAndPort) {
  EXPECT_EQ(IpAddress::ParseAddress("relay.example:443"), IpAddress(0, "relay.example", 443));
  EXPECT_EQ(IpAddress::ParseAddress("[::1]:80"), IpAddress(0, "::1", 80));
  // An IPv6 address needs its brackets, since the last colon of "::1" could otherwise pass for the
  // one before a port. Each failure yields the default instance.
  for (const char* text : {"", "host", "host:", ":80", "[]:80", "::1", "h:-1", "h:99999"}) {
    EXPECT_EQ(IpAddress::ParseAddress(text), IpAddress::DefautInstance()) << text;
  }
}

TEST(SocketUtilsTest, ClassifiesAddresses) {
  struct Case {
    const char* ip;
    bool valid;
    bool inner;
  };
  for (const auto& [ip, valid, inner] : std::vector<Case>{{"10.255.0.1", true, true},
                                                          {"172.31.0.1", true, true},
                                                          {"172.32.0.1", true, false},
                                                          {"192.168.0.1", true, true},
                                                          {"169.254.3.4", true, false},
                                                          {"127.0.0.2", false, false},
                                                          {"0.0.0.0", false, false},
                                                          {"10.1", false, false}}) {
    EXPECT_EQ(NetAdaptor(ip, ip, "", "", kAdaptorGeneric, true, 0).IsIpValid(), valid) << ip;
    EXPECT_EQ(SocketUtils::IsInnerIp(ip), inner) << ip;
  }
}

TEST(SocketUtilsTest, ComparesSubnets) {
  // Under the mask 254 the third octets 2 and 3 both give 2, while 4 stays 4. Without a mask, not
  // even an address and itself match.
  EXPECT_TRUE(SocketUtils::IsIpSameSegment("10.0.2.1", "10.0.3.9", "255.255.254.0"));
  EXPECT_FALSE(SocketUtils::IsIpSameSegment("10.0.2.1", "10.0.4.1", "255.255.254.0"));
  EXPECT_FALSE(SocketUtils::IsIpSameSegment("10.0.2.1", "10.0.2.1", ""));
  EXPECT_TRUE(SocketUtils::SharesFirst3("10.0.2.1", {"10.0.20.1", "10.0.2.200"}));
  EXPECT_FALSE(SocketUtils::SharesFirst3("10.0.2.1", {"10.0.20.1"}));
  EXPECT_FALSE(SocketUtils::SharesFirst3("junk", {"more junk"}));
}

TEST(SocketUtilsTest, ListsTheAddressesOfInterfacesThatAreUp) {
  test::Lan lan;
  test::Host& host = lan.AddHost("10.1.2.3/24");
  // Attach returns the name of the new interface, which the command takes down; its address must
  // then be absent from the list.
  host.Shell("ip link set " + lan.Attach(host, "10.9.9.9/24") + " down");
  EXPECT_EQ(host.Run(SocketUtils::GetLocalIps), std::vector{"10.1.2.3"s});
}

TEST(PortRangeTest, DrawsBothBoundsAndNothingBeyondTheLastPort) {
  std::set<int> drawn;
  // Draw includes both ends, so a span of 2 gives three ports. With even draws, 200 rounds miss
  // one of them with a chance of about (2/3)^200. The second range would wrap in 32 bits if base
  // and span were simply added.
  for (int i = 0; i < 200; ++i) {
    drawn.insert(PortRange{5000, 2}.Draw());
    drawn.insert(PortRange{65534, UINT32_MAX}.Draw());
  }
  EXPECT_EQ(drawn, (std::set{5000, 5001, 5002, 65534, 65535}));
}

TEST(PortRangeTest, TriesAsOftenAsItIsWideAndStopsAtTheFirstSuccess) {
  // Success comes at the third try: a span of 2 gives up before it, a span of 10 stops there, and
  // a span of 0 never calls the function and reports failure.
  for (const auto& [span, expected_tries] : {std::pair(0u, 0), {2u, 2}, {10u, 3}}) {
    int tries = 0;
    const bool opened = PortRange{5000, span}.TryPorts([&](uint16_t) { return ++tries == 3; });
    EXPECT_EQ(tries, expected_tries);
    EXPECT_EQ(opened, tries == 3);
  }
}

TEST(PortRangeTest, TriesNoMorePortsThanTheRangeHoldsBelowTheLastPort) {
  // From 65530 six ports remain, 65530 to 65535. A base beyond the last port still gets one try.
  // In the last case 536 ports remain, but the span limits the tries to 535.
  const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {{65535, UINT32_MAX, 1},
                                                            {65530, 100, 6},
                                                            {70000, 10, 1},
                                                            {0, UINT32_MAX, 65536},
                                                            {65000, 535, 535}};
  for (const auto& [base, span, expected_tries] : cases) {
    uint32_t tries = 0;
    PortRange{base, span}.TryPorts([&](uint16_t) {
      ++tries;
      return false;
    });
    EXPECT_EQ(tries, expected_tries) << base << " + " << span;
  }
}

TEST(JsonUtilsTest, GettersForgiveMissingAndMistypedMembers) {
  rapidjson::Document document;
  ASSERT_TRUE(JsonUtils::Parse(R"({"port": 80, "real": 1.5})", document));
  JsonUtils::AddMember(document, "text", "a\0\""s);
  EXPECT_EQ(JsonUtils::ToString(document), R"({"port":80,"real":1.5,"text":"a\u0000\""})");

  EXPECT_EQ(JsonUtils::GetStringMember(document, "text"), "a\0\""s);
  EXPECT_EQ(JsonUtils::GetIntMember(document, "port"), 80);
  EXPECT_EQ(JsonUtils::GetStringMember(document, "port"), "");
  // A real number is not truncated to 1; it counts as mistyped and gives 0.
  EXPECT_EQ(JsonUtils::GetIntMember(document, "real"), 0);
  EXPECT_EQ(JsonUtils::GetIntMember(document, "absent"), 0);
  // The value asked is itself a number, so the getter has to check for an object before it looks
  // up a member.
  EXPECT_EQ(JsonUtils::GetIntMember(document["port"], "port"), 0);
}

TEST(JsonUtilsTest, RefusesNestingThatWouldOverflowTheStack) {
  const std::string nested = std::string(200'000, '[') + std::string(200'000, ']');
  rapidjson::Document document;
  EXPECT_FALSE(JsonUtils::Parse(nested, document));
  // Brackets inside a string are no nesting, so the depth check has to know where strings end.
  // Here the quote is escaped and the string runs on over all the brackets.
  EXPECT_TRUE(JsonUtils::Parse(R"(["\")" + nested + R"("])", document));
  EXPECT_TRUE(JsonUtils::Parse(R"(["\\\")" + nested + R"("])", document));
  // Two backslashes are one escaped backslash, so the quote after them does close the string and
  // the brackets count again.
  EXPECT_FALSE(JsonUtils::Parse(R"(["\\",)" + nested + "]", document));
  EXPECT_FALSE(JsonUtils::Parse(R"(["a\"b",)" + nested + "]", document));
}

// Master and servant must judge a peer's version alike, and old or unset versions pass none.
TEST(UtilsTest, EveryProtocolFeatureIsOursAndNoneBelongsToAnOldPeer) {
  for (const auto supports :
       {Utils::IsSupportKelvoCore, Utils::IsSupportPriPendingQueue, Utils::IsSupportRelayMessageV2,
        Utils::IsSupportStreamChannel, Utils::IsSupportDiscoveryQueryMasterInfo}) {
    EXPECT_TRUE(supports(kProtocolVersion));
    // The literal 305 keeps peers of that version covered even when kProtocolVersion changes.
    EXPECT_TRUE(supports(305));
    EXPECT_FALSE(supports(0));
    EXPECT_FALSE(supports(5));
  }
}

TEST(KelvoStatsTest, CountsUnderEitherIdUntilTheParticipantLeaves) {
  KelvoStats stats;
  stats.UUidOnline("uuid", "10.0.0.1");
  stats.UUidCmdFromC("uuid", 5);
  stats.UUidBind("uuid", "anna");
  stats.UUidCmdFromC("anna", 7);
  // The binding makes "anna" a second key to the same counts, so 5 and 7 add up to 12 under the
  // uuid.
  EXPECT_EQ(stats.Get("uuid").value().bytes_from_client, 12u);

  stats.UUidOffline("uuid");
  // A late heartbeat under the bound id must not bring the departed participant back.
  stats.UUidHeartBeat("anna", 1);
  EXPECT_FALSE(stats.Get("anna"));
  EXPECT_FALSE(stats.Get("uuid"));
}

}  // namespace
}  // namespace kelvo::core
