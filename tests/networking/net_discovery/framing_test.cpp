#include <gtest/gtest.h>

#include "networking/net_discovery/lan_broadcast/broadcast_content.h"
#include "networking/net_discovery/lan_broadcast/norm/norm_msg.h"
#include "networking/net_discovery/lan_broadcast/ssdp_msg.h"

namespace kelvo::core {
namespace {

using namespace std::literals;

const std::string kSsdpHead = "NOTIFY * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\n";

TEST(Ssdp, WritesBothTextsAndCarriesAnyBytes) {
  const ssdp::SSDPMsg codec("8600");
  const std::string data = "\r\nNTS:x\0y"s;
  const std::string alive = codec.Encode(data);
  EXPECT_EQ(alive, kSsdpHead + "NTS:ssdp:alive\r\nUSN:KelvoService3.0:1\r\nLOCATION:8600\r\n" +
                       "KELVODATA:" + data);
  EXPECT_EQ(codec.DecodeData(alive).value().data, data);
  EXPECT_FALSE(codec.DecodeData(alive).value().is_query);

  EXPECT_EQ(codec.EncodeQuery(), kSsdpHead + "NTS:ssdp:query\r\n");
  EXPECT_TRUE(codec.DecodeData(codec.EncodeQuery()).value().is_query);
}

TEST(Ssdp, AcceptsOnlyOurOwnTextsForItsLocation) {
  const std::string alive = kSsdpHead + "NTS:ssdp:alive\r\n";
  const std::pair<std::string, bool> cases[] = {
      {alive + "LOCATION:8600\r\nUSN:KelvoService9.9:7\r\nKELVODATA:", true},
      {alive + "LOCATION:8600\r\nUSN:KelvoService9.9:7\r\nKELVODATA", false},
      {alive + "LOCATION:8601\r\nUSN:KelvoService\r\nKELVODATA:x", false},
      {alive + "LOCATION:8600\r\nUSN:printer\r\nKELVODATA:x", false},
      {alive + "LOCATION", false},
      {kSsdpHead + "NTS: ssdp:query\r\n", false},
      {"M-SEARCH * HTTP/1.1\r\nNTS:ssdp:query\r\n", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(ssdp::SSDPMsg("8600").DecodeData(text).has_value(), accepted) << text;
  }
}

TEST(Norm, FramesAnAnnouncementAsInfoAndData) {
  NormFramer framer;
  const std::string announcement(300, 'a');
  for (int i = 0; i < 3; ++i) framer.Frame(announcement);
  const auto [info, data] = framer.Frame(announcement);

  const std::string source = info.substr(4, 4);
  const std::string fti = "\x40\x03\0\0\0\0\x01\x2C\xC8\0\x04\x01"s;
  EXPECT_EQ(info, "\x11\x07\0\x07"s + source + "\0\0\0\0\x04\x05\0\0"s + fti + "noinfo\0"s);
  EXPECT_EQ(data,
            "\x12\x08\0\x08"s + source + "\0\0\0\0\x04\x05\0\x01\0\0\0\0"s + fti + announcement);

  NormMsg message;
  ASSERT_TRUE(message.InitFromBuffer(data));
  EXPECT_EQ(message.type(), NormMsg::Type::kData);
  EXPECT_EQ(message.payload(), announcement);
  EXPECT_THROW(framer.Frame(std::string(70'000, 'a')), NormException);
}

TEST(Norm, RejectsWhatIsUnknownOrTooShortForItsType) {
  const auto message = [](char type, char flavor, char fec_id) {
    return std::string{type, 4} + std::string(10, 0) + flavor + fec_id + "id";
  };
  const std::pair<std::string, bool> cases[] = {
      {message('\x12', 0, '\x81'), true},
      {message('\x12', 0, 3), false},
      {message('\x13', 2, 3), true},
      {message('\x13', 1, 3), false},
      {message('\x13', 8, 5), false},
      {message('\x0A', 0, 5), false},
      {"\x11\x08........", false},
      {"\x12\x01..", false},
      {"\x13\x01..", false},
      {"\x16", false},
  };
  for (const auto& [bytes, accepted] : cases) {
    // Sized exactly, so that a read past the end shows under the address sanitizer.
    const std::vector<char> datagram(bytes.begin(), bytes.end());
    EXPECT_EQ(NormMsg().InitFromBuffer({datagram.data(), datagram.size()}), accepted)
        << testing::PrintToString(bytes);
  }
}

TEST(BroadcastContent, RidesOnceAnIntervalUntilItsDurationIsUsedOrItIsCancelled) {
  BroadcastContent content;
  content.Set(7, "x", 10s, 4s);
  std::string passes;
  for (auto now = 0s; now < 16s; now += 2s) {
    passes += content.TakeTurn(zemba::TimePoint(now)) ? 'x' : '-';
  }
  EXPECT_EQ(passes, "x-x-x---");

  content.Set(7, "x", 10s, 1s);
  EXPECT_FALSE(content.Cancel(8));
  EXPECT_TRUE(content.TakeTurn(zemba::TimePoint(20s)));
  EXPECT_TRUE(content.Cancel(7));
  EXPECT_FALSE(content.TakeTurn(zemba::TimePoint(30s)));
}

}  // namespace
}  // namespace kelvo::core
