// One text into every reader of JSON: the configuration, the master list and the answers of the
// relay service.
#include "common/config_json.h"
#include "common/config_values.h"
#include "common/utils.h"
#include "framework/common/master_info_manager.h"
#include "framework/master/tcpturn/allocation_reply.h"
#include "framework/servant/tcpturn/turn_query_reply.h"
#include "kelvo/config_manager.h"
#include "support/target.h"

namespace kelvo::fuzz {
namespace {

using namespace core;

void ReadAsConfiguration(const std::string& text) {
  ConfigManager manager;
  manager.set_logger(Log());
  if (!manager.MergeConfigFromStr(text)) {
    return Check(manager.Snapshot().ByteSizeLong() == 0, "a refused text changes nothing");
  }
  const Config config = manager.Snapshot();
  Check(ConnectTimeout(config.remote_config()).count() >= 1, "connecting is given time");
  Check(!Utils::RetryFactor(config, INT32_MAX).retry, "the retries end");
  Utils::RetryFactor(config, 1);
  LocalPortRange(config.lan_config()).Draw();
  TurnAppId(config.lan_config());
  GetRegionUrl(config);
  manager.GetRegionNatStunServerAddr();
}

MasterInfoManager MakeList() {
  return {[] { return std::string(); }, [] { return std::chrono::milliseconds(1); }};
}

void ReadAsMasterList(std::string_view text) {
  MasterInfoManager list = MakeList();
  list.set_logger(Log());
  if (list.PutEncodedMasterInfos(text.data(), static_cast<int>(text.size())) != 0) {
    return Check(list.Empty(), "a refused list changes nothing");
  }
  list.GetChannelAbilityByWanId("room");
  list.GetAll();
  list.Check();
  list.Dump();

  const auto exported = list.GetAllMasterInfosEncoded();
  const int length = static_cast<int>(exported.view().size());
  Check(MakeList().PutEncodedMasterInfos(exported.c_str(), length) == 0,
        "an exported list can be imported");
}

void ReadAsServiceAnswer(const std::string& text) {
  const TurnsrvInfo own{.turnid = "room", .uuid = "u_master"};
  TurnsrvInfo allocated;
  ParseTurnsrvInfo(text, own, allocated, Log());
  if (std::vector<TurnsrvInfo> pair; ParseTurnsrvInfoV2(text, own, pair, Log()) == kReplyOk) {
    Check(pair.size() == 2, "an allocation has two relays");
  }

  const HttpResponse response{.status = kHttpOk, .text = text};
  TurnInfo found;
  for (const bool prefer_tls : {false, true}) ParseTurnInfoV1(response, "room", prefer_tls, found);
  if (std::vector<TurnInfo> pair; ParseTurnInfoV2(response, "room", pair) == kQueryOk) {
    Check(pair.size() == 2, "a query finds two relays");
  }
}

}  // namespace

void Run(std::string_view input) {
  const std::string text(input);
  ReadAsConfiguration(text);
  ReadAsMasterList(input);
  ReadAsServiceAnswer(text);
}

}  // namespace kelvo::fuzz
