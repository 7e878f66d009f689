#include <gmock/gmock.h>

#include <cwchar>

#include "common/os/rnd.h"
#include "udp_peer.h"
#include "zq/kvlist.h"
#include "zq/packet.h"
#include "zq/zq_string.h"

namespace kelvo::test {
namespace {

using namespace core;
using namespace std::string_literals;

TEST(KvList, ReadsLinesAndWritesThemBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"a:b:c\r#x:1\nk:1\r\nk:2\nno colon\n:v\n", "a:b:c\rk:2\r"},
      {"k:1\nother:2\nk:3", "k:3\rother:2\r"},
      {" k : v #\nempty:", " k : v #\rempty:\r"},
      {"a:1\nb:2\0c\nd:4"s, "a:1\rb:2\r"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    char* built = zqft_kvlist_build(MakeKvList(text).get());
    EXPECT_STREQ(built, expected.c_str());
    zqft_kvlist_release_buf(built);
  }
}

TEST(KvList, ConvertsLeadingDigitsAndFallsBackOnlyWithoutAValue) {
  const auto list = MakeKvList("word:abc\nmixed:12abc\nminus:-5\nempty:\nbig:5000000000");
  for (const auto& [key, expected] :
       {std::pair{"word", 0}, {"mixed", 12}, {"minus", -5}, {"empty", 7}, {"missing", 7}}) {
    EXPECT_EQ(zq_kvlist_get_u32(list.get(), key, 7), expected) << key;
  }
  EXPECT_EQ(zq_kvlist_get_u64(list.get(), "big", 0), 5000000000u);
  EXPECT_GT(SecondsOption(list.get(), "minus", 1s), 24h) << "a huge limit must not wrap around";
}

TEST(KvList, ClonesAreIndependentAndEmptyKeysNeverMatch) {
  const auto list = MakeKvList("a:1\nb:2");
  EXPECT_EQ(zqft_kvlist_set(list.get(), "", "hidden"), 0);
  EXPECT_EQ(zq_kvlist_find(list.get(), ""), nullptr);
  const KvListPtr copy(zqft_kvlist_clone(list.get()));

  zq_kvlist_remove(list.get(), "a");
  zq_kvlist_set_u32(list.get(), "a", UINT32_MAX);
  zqft_kvlist_set(list.get(), "b", zqft_kvlist_get(list.get(), "b", nullptr));
  EXPECT_EQ(KvListText(list.get()), "b:2\ra:4294967295\r");
  zq_kvlist_clear(list.get());
  EXPECT_STREQ(zqft_kvlist_get(list.get(), "b", "gone"), "gone");
  EXPECT_EQ(KvListText(copy.get()), "a:1\rb:2\r");
}

TEST(KvList, ASharedListLivesUntilItsLastHolderLetsGo) {
  const KvListPtr list(zq_kvlist_create(1));
  zq_kvlist_addref(list.get());
  zq_kvlist_destroy(list.get());
  EXPECT_EQ(zq_kvlist_set(list.get(), "still", "there"), 0);
}

TEST(KvList, SurvivesNullArguments) {
  const auto list = MakeKvList();
  EXPECT_EQ(zqft_kvlist_set(nullptr, "k", "v"), -1);
  EXPECT_EQ(zqft_kvlist_set(list.get(), nullptr, "v"), -1);
  EXPECT_EQ(zqft_kvlist_set(list.get(), "k", nullptr), -1);
  EXPECT_EQ(zqft_kvlist_parser(list.get(), nullptr), -1);
  EXPECT_EQ(zqft_kvlist_parser(nullptr, "k:v"), -1);
  EXPECT_STREQ(zqft_kvlist_get(nullptr, "k", "fallback"), "fallback");
  EXPECT_EQ(zqft_kvlist_clone(nullptr), nullptr);
  EXPECT_EQ(zqft_kvlist_build(nullptr), nullptr);
  zqft_kvlist_destroy(nullptr);
  zqft_kvlist_release_buf(nullptr);
}

TEST(KvList, UserFieldsNeedANameAfterTheirPrefix) {
  zq_string text;
  zq_string_assign(&text, "first:1\r", kWholeText);
  ft_str_append_user_inet_field(&text, MakeKvList("X_UIFP_:no\nX_UIFP_a:yes\nx_uifp_b:no").get());
  EXPECT_EQ(text.view(), "first:1\rX_UIFP_a:yes\r");
}

TEST(ZqString, GrowsExactlyAndStaysTerminated) {
  zq_string text;
  zq_string_format(&text, "%s", "");
  EXPECT_STREQ(text.text, "");
  EXPECT_EQ(text.capacity, 16u);
  zq_string_append(&text, "12345678901234567890 and more", 20);
  EXPECT_EQ(text.capacity, 21u);
  zq_string_append_chr(&text, '-');
  zq_string_append_fmt(&text, "%d", 42);
  EXPECT_STREQ(text.text, "12345678901234567890-42");
  zq_string_format(&text, "%s", "short");
  EXPECT_EQ(text.view(), "short");

  wchar_t* wide = zq_str_utf8_to_wcs(text.text);
  EXPECT_STREQ(wide, L"short");
  rnd_free(wide);
}

TEST(ZqString, FindsAndCutsTheExtensionOfAPath) {
  zq_string path;
  zq_string_assign(&path, "a.b\\c", kWholeText);
  zq_string_replace_chr(&path, '\\', '/');
  EXPECT_EQ(zq_string_rfind_chr_until(&path, '.', '/'), nullptr);
  zq_string_append(&path, ".d", kWholeText);
  EXPECT_STREQ(zq_string_find_chr(&path, '.'), ".b/c.d");
  EXPECT_STREQ(zq_string_rfind_chr(&path, '.'), ".d");

  EXPECT_EQ(zq_string_cut(&path, path.text + path.length + 1), -1);
  EXPECT_EQ(zq_string_cut(&path, path.text + path.length), 0);
  EXPECT_EQ(zq_string_cut(&path, zq_string_rfind_chr_until(&path, '.', '/')), 0);
  EXPECT_STREQ(path.text, "a.b/c");
}

TEST(Packet, HasItsWireLayout) {
  char buffer[4200] = {};
  ft_packet packet{PacketType::kStartPosition, 1, "k:v\r", 4, "xy", 2};
  EXPECT_EQ(ft_packet_write(buffer, 13, &packet), -1);
  ASSERT_EQ(ft_packet_write(buffer, 14, &packet), 14);
  EXPECT_EQ(std::string(buffer, 14), FromHex("0000000e 0c 01 0004") + "k:v\rxy");

  ft_packet read;
  ASSERT_EQ(ft_packet_read(buffer, 14, &read), 14);
  EXPECT_EQ(read.type, PacketType::kStartPosition);
  EXPECT_EQ(read.flag, 1);
  EXPECT_EQ(read.text_view(), "k:v\r");
  EXPECT_EQ(read.payload, buffer + 12);
  EXPECT_EQ(read.payload_length, 2);

  packet = {.type = PacketType::kFileData, .payload_length = 4096, .header_only = true};
  ASSERT_EQ(ft_packet_write(buffer, sizeof buffer, &packet), 8);
  EXPECT_EQ(std::string(buffer, 12), FromHex("00001008 1f 00 0000") + "k:v\r");
}

TEST(Packet, RefusesInconsistentLengths) {
  for (const char* hex : {"00000007 01 00 00", "00000009 01 00 0000", "00000009 01 00 0002 61"}) {
    const std::string bytes = FromHex(hex);
    ft_packet packet;
    EXPECT_EQ(ft_packet_read(bytes.data(), static_cast<int>(bytes.size()), &packet), -1) << hex;
  }
}

TEST(AddressText, ParsesHostAndPort) {
  EXPECT_EQ(AddressText(Address(":5000")), "0.0.0.0:5000");
  EXPECT_EQ(AddressText(Address("localhost:80")), "127.0.0.1:80");
  uint64_t ip = 0;
  uint32_t port = 0;
  EXPECT_EQ(ft_parser_addr("10.0.0.2:80", &ip, &port), 0);
  EXPECT_EQ(ip, 0x0A000002u);
  EXPECT_EQ(port, 80u);
  for (const std::string& bad :
       {""s, ":"s, "10.0.0.2"s, "10.0.0.2:x"s, std::string(63, '0') + ":1"}) {
    EXPECT_EQ(ft_parser_addr(bad.c_str(), &ip, &port), -1) << bad;
  }
}

TEST(AddressText, ListsComeOutReversedWithoutUnusableEntries) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.2:4000:1|127.0.0.1:4001:1|192.168.1.5:4002:2", "192.168.1.5:4002:2|10.0.0.2:4000:1"},
      {"10.0.0.2:4000|10.0.0.3:4001", "10.0.0.2:4000:0"},
      {"10.0.0.2:4000|10.0.0.3:4001|", "10.0.0.3:4001:0|10.0.0.2:4000:0"},
      {"||::4|10.0.0.2:x:1|10.0.0.2:1:4:extra", "10.0.0.2:1:4"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(AddressListText(ParseAddressList(text)), expected) << text;
  }
}

TEST(AddressText, TellsInnerFromOuterAddresses) {
  for (const std::string ip : {"10.9.9.9", "127.0.0.2", "172.5.0.1", "172.31.0.1", "192.168.0.1"}) {
    EXPECT_EQ(ClassOf(Address(ip + ":1")), 1) << ip;
  }
  for (const std::string ip : {"127.0.0.1", "172.32.0.1", "192.169.0.1", "198.51.100.1"}) {
    EXPECT_EQ(ClassOf(Address(ip + ":1")), 2) << ip;
  }
}

}  // namespace
}  // namespace kelvo::test
