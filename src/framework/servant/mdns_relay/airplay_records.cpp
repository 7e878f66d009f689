#include "framework/servant/mdns_relay/airplay_records.h"

#include "framework/servant/mdns_relay/mdns_writer.h"

namespace kelvo::core {
namespace {

constexpr const char* kAirplayService = "_airplay._tcp.local.";
constexpr const char* kRaopService = "_raop._tcp.local.";
constexpr const char* kHostPrefix = "Morvelstane-";

// Every panel presents itself to senders as the same kind of receiver.
constexpr const char* kFeatures = "0x527FFFE2,0x1E";
constexpr const char* kSourceVersion = "220.68";
constexpr const char* kStatusFlags = "0x4";
constexpr const char* kModel = "AppleTV3,2";
constexpr const char* kPublicKey =
    "5e0c8a7f3b1d9e2a4c6b8d0f1e3a5c7b9d2f4e6a8c0b1d3f5a7c9e2b4d6f8a01";

using TxtTable = std::vector<std::pair<std::string, std::string>>;

TxtTable airplay_txt_kv(const std::string& hwaddr, const std::string& receiver_id) {
  return {
      {"deviceid", hwaddr},
      {"features", kFeatures},
      {"srcvers", kSourceVersion},
      {"flags", kStatusFlags},
      {"vv", "2"},
      {"model", kModel},
      {"rhd", "5.6.0.0"},
      {"pw", "false"},
      {"pk", kPublicKey},
      {"pi", receiver_id},
  };
}

TxtTable raop_txt_kv() {
  return {
      {"ch", "2"},
      {"cn", "0,1,2,3"},
      {"da", "true"},
      {"et", "0,3,5"},
      {"vv", "2"},
      {"ft", kFeatures},
      {"am", kModel},
      {"md", "0,1,2"},
      {"rhd", "5.6.0.0"},
      {"pw", "false"},
      {"sr", "44100"},
      {"ss", "16"},
      {"sv", "false"},
      {"tp", "UDP"},
      {"txtvers", "1"},
      {"sf", kStatusFlags},
      {"vs", kSourceVersion},
      {"vn", "65537"},
      {"pk", kPublicKey},
  };
}

struct Service {
  const char* type;
  std::string instance;
  uint16_t port;
  TxtTable txt;
};

constexpr uint16_t kRecordsPerService = 3;

void AddService(MdnsWriter& writer, const Service& service, const DnsName& host) {
  const DnsName instance = ToDnsName(service.instance + "." + service.type);
  std::vector<std::string> strings;
  for (const auto& [key, value] : service.txt) strings.push_back(key + "=" + value);

  writer.AddPtr(ToDnsName(service.type), instance);
  writer.AddSrv(instance, service.port, host);
  writer.AddTxt(instance, strings);
}

}  // namespace

std::optional<std::string> BuildAirplayAnnouncement(const AirplayInfo& panel,
                                                    const std::string& receiver_id,
                                                    uint32_t address) {
  if (ToDnsName(panel.panel_name).empty()) return std::nullopt;
  const DnsName host = ToDnsName(kHostPrefix + panel.panel_id + ".local.");
  // A panel names its RAOP port, and takes AirPlay on the next one.
  const Service airplay{kAirplayService, panel.panel_name, static_cast<uint16_t>(panel.port + 1),
                        airplay_txt_kv(panel.hwaddr, receiver_id)};
  const Service raop{kRaopService, panel.hwaddr + "@" + panel.panel_name, panel.port,
                     raop_txt_kv()};

  MdnsWriter writer(/*answers=*/2 * kRecordsPerService, /*additionals=*/1);
  AddService(writer, airplay, host);
  AddService(writer, raop, host);
  writer.AddA(host, address);
  return writer.message();
}

}  // namespace kelvo::core
