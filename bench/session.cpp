#include "bench/session.h"

#include <filesystem>
#include <iostream>
#include <thread>

#include "bench/benchmarks.h"
#include "support/waiting.h"

namespace kelvo::bench {
namespace {

constexpr uint32_t kSendTimeoutSeconds = 30;

}  // namespace

Member::Member() { api_.StartLogger(kKelvoLogWarning, log_folder_.path().c_str()); }

void Member::Send(const std::vector<const char*>& receivers, std::string_view data) {
  const int64_t sid = api_.SendCmd(api_.CreateSessionID(), receivers.data(), receivers.size(),
                                   data.data(), data.size(), kSendTimeoutSeconds);
  Require(sid > 0, "a send was refused");
}

Master::Master() {
  api().AddMasterCallback(&listener_);
  Require(api().StartMaster() == kErrorNone, "the master did not start");
}

std::string Master::address() {
  KelvoMasterInfo self;
  const auto listens = [&] {
    api().GetSelfMasterInfo(self);
    return api().DecodeMasterAddr(self.addresses.c_str(), nullptr, nullptr, nullptr, 0) > 0;
  };
  Require(test::WaitUntil(listens), "the master does not listen");
  return self.addresses;
}

Servant::Servant() {
  api().AddServantCallback(&listener_);
  Require(api().StartServant() == kErrorNone, "a servant did not start");
}

void Servant::Connect(const std::string& address) {
  Require(api().ServantConnect(address.c_str(), "") == kErrorNone, "a servant did not connect");
}

const char* Servant::uuid() {
  if (!self_.self) api().GetSelfConnectionInfo(self_);
  return self_.uuid.c_str();
}

Servants::~Servants() {
  std::vector<std::jthread> leaving;
  for (Servant& servant : *this) leaving.emplace_back([&servant] { servant.api().Stop(); });
}

void Servants::Join(const std::string& address) {
  for (Servant& servant : *this) servant.Connect(address);
  for (Servant& servant : *this) servant.participants().Await(size() + 1);
}

void ServeAsMaster() {
  Master master;
  std::cout << master.address() << std::endl;
  std::cin.get();
}

MasterProcess::MasterProcess(const test::Host& host)
    : process_(host.Run([] {
        return test::Process({std::filesystem::read_symlink("/proc/self/exe"), kMasterProcessFlag});
      })) {
  Require(process_.WaitForOutput("\n"), "the master did not start");
  address_ = process_.output().substr(0, process_.output().find('\n'));
}

MasterProcess::~MasterProcess() noexcept(false) {
  process_.CloseInput();
  if (process_.Wait() != 0 && std::uncaught_exceptions() == 0) {
    throw std::runtime_error("the master did not stop");
  }
}

Session::Session(int servant_count) {
  servants_.resize(servant_count);
  servants_.Join(master_.address());
}

}  // namespace kelvo::bench
