// A host that exits in the midst of traffic, without stopping its mode.
//
//   exiting_host WAY CONFIG            a master; prints "address <text>;"
//   exiting_host WAY CONFIG ADDRESS    a servant
//
// It returns every command to its sender, and exits when its input ends. WAY says how:
//   default    main returns, and the handle is the library's default one
//   static     main returns, and the handle is a static object of the host
//   leaked     main returns, and nobody ever destroys the handle
//   listener   a listener of the default handle calls exit
#include <kelvo/api.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "support/sandbox.h"
#include "support/waiting.h"

namespace {

using kelvo::core::KelvoApi;
using namespace std::chrono_literals;

KelvoApi* api = nullptr;
std::atomic<bool> exit_from_listener = false;

template <typename Listener>
struct Returning : Listener {
  void OnCmdArrive(int64_t, const char* from, const char* cmd, uint32_t len) override {
    if (exit_from_listener.exchange(false)) std::exit(EXIT_SUCCESS);
    api->SendCmd(api->CreateSessionID(), &from, 1, cmd, len, 10);
  }
};

struct Master : Returning<kelvo::core::KelvoMasterCallback> {
  void OnSelfMasterInfoUpdated() override {
    KelvoMasterInfo self;
    api->GetSelfMasterInfo(self);
    if (api->DecodeMasterAddr(self.addresses.c_str(), nullptr, nullptr, nullptr, 0) < 1) return;
    dprintf(STDOUT_FILENO, "address %s;\n", self.addresses.c_str());
  }
  void OnTurnSuccess(const char*) override { dprintf(STDOUT_FILENO, "relayed\n"); }
};

struct Servant : Returning<kelvo::core::KelvoServantCallbackV2> {
  int OnConnectionAvailable(const char*, KelvoConnectionType) override { return 0; }
};

// They are never destroyed, as they must outlive the mode.
Master* const master = new Master;
Servant* const servant = new Servant;

KelvoApi* MakeHandle(std::string_view way) {
  if (way == "leaked") return new KelvoApi;
  if (way != "static") return KelvoApi::GetInstance();
  static KelvoApi handle;
  return &handle;
}

// Streams are flushed after all static objects have been destroyed. One that is slow to flush gives
// the threads that still run the time to stumble over them.
void LingerAtExit() {
  const auto slowly = [](void*, const char*, size_t size) {
    std::this_thread::sleep_for(300ms);
    return static_cast<ssize_t>(size);
  };
  std::fputc('.', fopencookie(nullptr, "w", {.write = slowly}));
}

}  // namespace

// This host never stops its mode, so a thread that has just ended may still be waiting for its
// join.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "report_thread_leaks=0";
}

int main(int argc, char** argv) {
  if (argc < 3) return EXIT_FAILURE;
  kelvo::test::Sandboxed(argv);
  const std::string_view way = argv[1];
  LingerAtExit();
  // This stays in the stream's buffer, which only the exit flushes.
  std::ios::sync_with_stdio(false);
  std::cout << "exited\n";
  api = MakeHandle(way);
  api->AddConfig(argv[2]);
  api->AddMasterCallback(master);
  api->AddServantCallback(servant);

  const bool is_servant = argc > 3;
  if ((is_servant ? api->StartServant() : api->StartMaster()) != 0) return EXIT_FAILURE;
  if (is_servant) api->ServantConnect(argv[3], "exiting");
  while (std::getchar() != EOF) {
  }
  if (way != "listener") return EXIT_SUCCESS;
  exit_from_listener = true;
  while (true) pause();
}
