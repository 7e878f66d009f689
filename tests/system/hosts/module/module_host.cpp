// A host with a module that changes the configuration and logs what it then reads.
//
//   module_host LOG_FOLDER
#include <kelvo/api.h>
#include <kelvo/config_manager.h>
#include <kelvo/module.h>

namespace {

using namespace kelvo::core;

class Module : public AbstractModule, public kelvo::airplay::KelvoAirplayApi {
  int Init() override {
    ConfigManager& config = *context()->config();
    config.Lock()->mutable_lan_config()->set_teacher_port(4711);
    (*config.Lock()->mutable_wan_config()->mutable_region_nat_stun_server_addrs())[0] = "stun:3478";
    KELVO_LOG(context()->logger(), kLogInfo, "port {}, STUN server {}", config.lan().teacher_port(),
              config.GetRegionNatStunServerAddr());
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  ModCreationsSingleton::instance().airplay = []() -> AbstractModule* { return new Module; };
  KelvoApi api;
  api.StartLogger(kKelvoLogInfo, argv[1]);
  return api.StartServant() == 0 && api.GetAirplayModule() != nullptr ? 0 : 1;
}
