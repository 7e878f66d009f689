#include "framework/servant/mdns_relay/airplay_records.h"

#include <gmock/gmock.h>

#include "framework/servant/mdns_relay/mdns_writer.h"

namespace kelvo::core {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

std::optional<std::string> Build(const std::string& name, const std::string& id = "7",
                                 const std::string& hwaddr = "AB", uint16_t port = 0x1B58) {
  return BuildAirplayAnnouncement({id, name, hwaddr, {}, port}, "id", /*10.4.0.3*/ 0x0A040003);
}

std::string Repeated(const std::string& text, int count) {
  std::string all;
  while (count-- > 0) all += text;
  return all;
}

TEST(AirplayRecords, CompressesNamesAndGivesEveryRecordTheSameClassAndLife) {
  const std::string flush_15s = "\x80\1\0\0\0\x0F"s;
  const std::string message = Build("TV").value();

  EXPECT_THAT(message,
              StartsWith("\0\0\x84\0\0\0\0\6\0\0\0\1"s +
                         // PTR, with "_tcp" at 21, "local" at 26 and "TV" at 43.
                         "\x08_airplay\4_tcp\5local\0\0\x0C"s + flush_15s + "\0\5\2TV\xC0\x0C"s +
                         // SRV, with the host at 66.
                         "\xC0\x2B\0\x21"s + flush_15s + "\0\x16\0\0\0\0\x1B\x59"s +
                         "\x0DMorvelstane-7\xC0\x1A"s +
                         // TXT
                         "\xC0\x2B\0\x10"s + flush_15s));
  EXPECT_THAT(message, HasSubstr("\5_raop\xC0\x15\0\x0C"s + flush_15s));
  EXPECT_THAT(message, HasSubstr("\0\x21"s + flush_15s + "\0\x08\0\0\0\0\x1B\x58\xC0\x42"s));
  EXPECT_THAT(message, EndsWith("\xC0\x42\0\1"s + flush_15s + "\0\4\x0A\4\0\3"s));
}

TEST(AirplayRecords, KeepsAnEmptyValueAndWrapsTheLastPort) {
  const std::string message = Build("TV", "7", "", 65535).value();
  EXPECT_THAT(message, HasSubstr("\11deviceid="));
  EXPECT_THAT(message, HasSubstr("\0\x16\0\0\0\0\0\0\x0DMorvelstane"s));
}

TEST(AirplayRecords, DropsEmptyLabelsAndCutsLongOnesBetweenCharacters) {
  EXPECT_THAT(ToDnsName(".Room..1."), ElementsAre("Room", "1"));
  EXPECT_THAT(ToDnsName(std::string(64, 'a') + ".b"), ElementsAre(std::string(63, 'a'), "b"));
  EXPECT_THAT(ToDnsName(Repeated("é", 40)), ElementsAre(Repeated("é", 31)));
  EXPECT_THAT(ToDnsName(Repeated("😀", 16)), ElementsAre(Repeated("😀", 15)));
  EXPECT_THAT(ToDnsName(std::string(64, '\x80') + ".b"), ElementsAre("b"));
}

TEST(AirplayRecords, RefusesWhatDnsCannotCarry) {
  EXPECT_FALSE(Build(""));
  EXPECT_FALSE(Build(".."));

  // With "_airplay._tcp.local." these make names of 255 and 256 bytes.
  const std::string three_labels = Repeated(std::string(59, 'n') + ".", 3);
  EXPECT_TRUE(Build(three_labels + std::string(53, 'n')));
  EXPECT_FALSE(Build(three_labels + std::string(54, 'n')));
  EXPECT_FALSE(Build("TV", Repeated("id.", 90)));

  // With "deviceid=" these make strings of 255 and 256 bytes.
  EXPECT_TRUE(Build("TV", "7", std::string(246, 'h')));
  EXPECT_FALSE(Build("TV", "7", std::string(247, 'h')));

  // Each name is legal, but has too many labels to be compressed.
  EXPECT_FALSE(Build(Repeated("n.", 110), Repeated("i.", 110)));
}

}  // namespace
}  // namespace kelvo::core
