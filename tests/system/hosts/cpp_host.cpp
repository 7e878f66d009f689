// A host that answers every command and runs until its input ends. First it prints
// "headers <major>.<minor>.<patch> <version>;" as its headers have them.
//
//   cpp_host master            prints "address <text>;"
//   cpp_host servant ADDRESS   prints "id <uuid>;" once it has joined
#include <kelvo/api.h>
#include <kelvo/version.h>

#include <cstdio>
#include <string>

namespace {

using kelvo::core::KelvoApi;

void Print(const char* label, const char* text) {
  std::printf("%s %s;\n", label, text);
  std::fflush(stdout);
}

template <typename Listener>
struct Answering : Listener {
  void OnCmdArrive(int64_t, const char* from, const char* cmd, uint32_t len) override {
    const std::string answer = "got " + std::string(cmd, len);
    KelvoApi* api = KelvoApi::GetInstance();
    api->SendCmd(api->CreateSessionID(), &from, 1, answer.data(), answer.size(), 10);
  }
};

struct Master : Answering<kelvo::core::KelvoMasterCallback> {
  void OnSelfMasterInfoUpdated() override {
    KelvoApi* api = KelvoApi::GetInstance();
    KelvoMasterInfo self;
    api->GetSelfMasterInfo(self);
    if (api->DecodeMasterAddr(self.addresses.c_str(), nullptr, nullptr, nullptr, 0) > 0) {
      Print("address", self.addresses.c_str());
    }
  }
};

struct Servant : Answering<kelvo::core::KelvoServantCallbackV2> {
  int OnConnectionAvailable(const char*, KelvoConnectionType) override {
    KelvoConnectionInfo self;
    KelvoApi::GetInstance()->GetSelfConnectionInfo(self);
    Print("id", self.uuid.c_str());
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::printf("headers %d.%d.%d %s;\n", KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR,
              KELVO_VERSION_PATCH, KELVO_VERSION);
  Master master;
  Servant servant;
  KelvoApi* api = KelvoApi::GetInstance();
  api->AddMasterCallback(&master);
  api->AddServantCallback(&servant);

  const bool is_servant = argc == 3;
  if ((is_servant ? api->StartServant() : api->StartMaster()) != 0) return 1;
  if (is_servant && api->ServantConnect(argv[2], "a C++ host") != 0) return 1;
  while (std::getchar() != EOF) {
  }
  KelvoApi::DestoryInstance();
}
