#include <gtest/gtest.h>

#include "common/json_utils.h"
#include "framework/common/test_context.h"

namespace kelvo::test {
namespace {

using SocketUtils::IpAddress;

const IpAddress kLan(kChannelTcp, "10.0.0.1", 22000);
const IpAddress kRelay(kChannelTurn, "relay.test", 443, "room|7,b");

MasterInfoInternal Master(const std::string& uuid, const std::vector<IpAddress>& addresses) {
  MasterInfoInternal master;
  master.set_uuid(uuid);
  for (const IpAddress& address : addresses) master.AddIpAddress(address);
  return master;
}

MasterInfoInternal RelayedMaster(const std::string& uuid) {
  MasterInfoInternal master = Master(uuid, {kLan, kRelay});
  master.set_master_type(kKelvoMasterWan);
  master.set_stream_turn_id("stream");
  master.set_stream_turn_ip("10.9.9.9");
  master.set_stream_turn_port(50000);
  return master;
}

class MasterList : public testing::Test {
 protected:
  int Import(const std::string& text) {
    // No terminator follows, so a read past the end is caught.
    const std::vector<char> bytes(text.begin(), text.end());
    return context_.PutEncodedMasterInfos(bytes.data(), bytes.size());
  }

  std::string Export() { return context_.GetAllMasterInfosEncoded(); }

  MasterInfoInternal Stored(const std::string& uuid) {
    MasterInfoInternal master;
    masters_.Get(uuid, master);
    return master;
  }

  ManualClock clock_;
  LogFile log_;
  TestContext context_{clock_, log_};
  MasterInfoManager& masters_ = context_.master_info_manager();
};

TEST_F(MasterList, ExportsItsKeysInOrderAndImportsThemAgain) {
  EXPECT_EQ(Export(), "[]");
  MasterInfoInternal master = RelayedMaster("m");
  master.set_master_code("c\n");
  master.set_master_info(R"({"name":"é"})");
  masters_.Add(master, false);
  masters_.Add(Master("own", {kLan}), true);
  const std::string text =
      R"([{"uuid":"m","wanid":"room|7,b","master_code":"c\n","master_info":"{\"name\":\"é\"}",)"
      R"("stream_turn_id":"stream","stream_turn_ip":"10.9.9.9","stream_turn_port":50000,)"
      R"("addresses":"1|)" +
      kLan.EncodeToString() + "," + kRelay.EncodeToString() + R"("}])";
  EXPECT_EQ(Export(), text);

  masters_.Clear();
  // As from a file with a byte order mark, or from a buffer with its padding.
  EXPECT_EQ(Import("\xEF\xBB\xBF" + text + " \n" + std::string(2, '\0')), 0);
  EXPECT_EQ(Export(), text);
  EXPECT_EQ(masters_.latest_wan_master_info().ip_addresses(), (std::vector{kLan, kRelay}));
}

TEST_F(MasterList, ExportsTheRecordsThatFitAsCompleteJson) {
  for (int i = 100; i < 400; ++i) {
    MasterInfoInternal master = Master(std::to_string(i), {kLan});
    master.set_master_info(std::string(900, '"'));
    masters_.Add(master, false);
  }
  MasterInfoInternal last = Master("last", {kLan});
  masters_.Add(last, false);
  const size_t room = 20478 - Export().size();

  for (const size_t excess : {0, 1}) {
    last.set_master_code(std::string(room + excess, 'x'));
    masters_.Add(last, false);
    rapidjson::Document list;
    ASSERT_TRUE(JsonUtils::Parse(Export(), list));
    EXPECT_EQ(Export().size() == 20478, excess == 0);
    EXPECT_EQ(JsonUtils::GetStringMember(list[list.Size() - 1], "uuid"), excess ? "109" : "last");
  }
}

TEST_F(MasterList, ABadTextChangesNothing) {
  const std::string record = Master("new", {kLan}).EncodeToStringFull();
  const std::string deep = std::string(500'000, '[') + std::string(500'000, ']');
  masters_.Add(Master("m", {kLan}), false);
  const std::string before = Export();
  // Padding may follow the text, but nothing after it.
  const std::string cut_short = "[" + record + "]" + std::string(1, '\0') + "junk";
  for (const std::string& text :
       Lines{"", "null", record, "[" + record, "[" + record + "],", cut_short, deep}) {
    EXPECT_EQ(Import(text), kErrorBadMasterList) << text.substr(0, 200);
  }
  EXPECT_EQ(context_.PutEncodedMasterInfos("[]", -1), kErrorBadMasterList);
  EXPECT_EQ(Export(), before);

  MasterInfoInternal hostile = Master("hostile", {kLan});
  hostile.set_master_info(deep);
  masters_.Add(hostile, false);
  EXPECT_FALSE(masters_.FindByWanId("room", hostile));
}

TEST_F(MasterList, AnImportedRecordWithoutAddressesLastsUntilTheNextCheck) {
  EXPECT_EQ(Import(R"([7, {"uuid":"m","wanid":5,"addresses":"0|"}])"), 0);
  EXPECT_EQ(Stored("m").uuid(), "m");
  EXPECT_FALSE(masters_.Check());
  EXPECT_TRUE(masters_.Empty());
}

TEST_F(MasterList, AddressesExpireUnlessTheirMasterIsInUse) {
  masters_.Add(Master("", {kLan}), false);
  clock_.Advance(15001ms);
  EXPECT_TRUE(masters_.Check());
  EXPECT_TRUE(masters_.Empty());

  context_.set_master_id("used");
  masters_.Add(Master("used", {kLan}), false);
  masters_.Add(RelayedMaster("m"), false);
  clock_.Advance(15s);
  EXPECT_FALSE(masters_.Check());
  EXPECT_TRUE(Stored("m").valid(clock_.reader()()));
  clock_.Advance(1ms);
  EXPECT_TRUE(masters_.Check());
  EXPECT_FALSE(Stored("m").valid(clock_.reader()()));
  EXPECT_EQ(Stored("m").ip_addresses(), std::vector{kRelay});

  clock_.Advance(9999ms);
  masters_.Add(Master("m", {kLan}), false);
  EXPECT_FALSE(masters_.Check());
  EXPECT_EQ(Stored("m").channel_ability(), kKelvoAbilityLan | kKelvoAbilityWan);
  clock_.Advance(1ms);
  EXPECT_TRUE(masters_.Check());
  EXPECT_EQ(Stored("m").EncodeToStringFull(), Master("m", {kLan}).EncodeToStringFull());
  EXPECT_EQ(Stored("used").ip_addresses(), std::vector{kLan});
}

TEST_F(MasterList, OnlyNewsCountsAsAChange) {
  MasterInfoInternal master = RelayedMaster("m");
  EXPECT_TRUE(masters_.Add(master, false));
  clock_.Advance(10s);
  EXPECT_FALSE(masters_.Add(master, false));
  clock_.Advance(10s);
  EXPECT_FALSE(masters_.Check());

  master.set_stream_turn_id("incomplete");
  master.set_stream_turn_port(0);
  EXPECT_FALSE(masters_.Add(master, false));
  master.set_master_code("code");
  EXPECT_TRUE(masters_.Add(master, false));

  const IpAddress other_relay(kChannelTurn, "other.test", 443, "hall");
  EXPECT_TRUE(masters_.Add(Master("m", {other_relay}), false));
  EXPECT_EQ(Stored("m").ip_addresses(), (std::vector{kLan, other_relay}));
  EXPECT_EQ(Stored("m").wanid(), "hall");
  EXPECT_EQ(Stored("m").master_code(), "");
  EXPECT_EQ(Stored("m").stream_turn_id(), "stream");
}

TEST_F(MasterList, FindsMastersByWanIdPanelIdAndAddress) {
  const IpAddress elsewhere(kChannelTcp, "10.0.0.2", 22000);
  MasterInfoInternal panel = Master("a", {elsewhere});
  panel.set_master_info(R"({"panelId":"p"})");
  masters_.Add(panel, false);
  clock_.Advance(3s);
  masters_.Add(RelayedMaster("b"), false);
  EXPECT_EQ(masters_.GetChannelAbilityByWanId("p"), 1);
  EXPECT_EQ(masters_.GetChannelAbilityByWanId(kRelay.extra_info()), 3);
  EXPECT_EQ(masters_.GetChannelAbilityByWanId("unknown"), 0);

  MasterInfoInternal wanted = Master("", {elsewhere, kLan});
  masters_.MatchUUID(wanted);
  EXPECT_EQ(wanted.uuid(), "b");
  EXPECT_EQ(masters_.MilliSecondsFromLastBroadCastReceived(wanted), 3000);

  KelvoMasterInfo freshest;
  EXPECT_EQ(context_.GetAvailableMasterInfos(&freshest, 1), 1);
  EXPECT_EQ(freshest.uuid.view(), "b");
  context_.RemoveMastersByAddr(kLan.ip());
  EXPECT_EQ(context_.GetAvailableMasterInfos().size(), 1u);
}

TEST(AddressList, NeedsExactlyTwoPartsAndSkipsBadAddresses) {
  const std::string lan = kLan.EncodeToString();
  MasterInfoInternal master = Master("m", {kRelay});
  for (const std::string& text : Lines{"", "0|", "|" + lan, "0|" + lan + "|" + lan}) {
    EXPECT_FALSE(master.ParseAddressFromEncodedString(text)) << text;
  }
  EXPECT_EQ(master.ip_addresses(), std::vector{kRelay});

  EXPECT_TRUE(master.ParseAddressFromEncodedString("12x|" + lan + ",,junk," + lan));
  EXPECT_EQ(master.EncodeAddressToString(), "12|" + lan + "," + lan);
}

}  // namespace
}  // namespace kelvo::test
