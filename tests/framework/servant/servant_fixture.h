#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <string>

#include "client/recording_host.h"
#include "framework/servant/kelvo_servant.h"

namespace kelvo::test {

// A servant engine that joins a master scripted on the wire, and the events that its host hears.
class ServantTest : public testing::Test, public core::KelvoServantCallbackV2 {
 protected:
  ServantTest() {
    servant_.context().servant_callback().add_servant_callback(this);
    servant_.Start();
  }

  MasterLink Join() {
    servant_.Connect(RecordOf(master_).EncodeAddressToString(), "");
    MasterLink link = master_.Accept();
    uuid_ = link.Admit().uuid();
    EXPECT_EQ(events_.Take(), "available");
    return link;
  }

  static core::CmdData Request(core::Cmd code, const Texts& targets, std::string msg,
                               int64_t sid = 0, std::string sender = "sender") {
    core::CmdData cmd(core::OpType::kRequest, code, std::move(sender), std::move(msg));
    cmd.body().set_sid(sid);
    for (const std::string& target : targets) cmd.body().add_targets(target);
    return cmd;
  }

  int OnConnectionAvailable(const char*, KelvoConnectionType) override {
    events_.Push("available");
    return answer_;
  }
  void OnConnectionFailed(const char*, int error) override {
    events_.Push("failed " + std::to_string(error));
  }
  void OnCmdArrive(int64_t, const char*, const char* cmd, uint32_t len) override {
    events_.Push(std::string(cmd, len));
  }
  void OnAvailableMasterinfoUpdated() override { events_.Push("masters"); }
  void OnServantConnected(const char* uuid, const char*, KelvoConnectionType, bool, bool) override {
    ++arrivals_;
    if (tells_participants_) events_.Push(std::string("participant ") + uuid);
  }
  void OnServantDisconnected(const char* uuid, int) override {
    ++departures_;
    if (tells_participants_) events_.Push(std::string("left ") + uuid);
  }

  int answer_ = 0;
  // Off for floods of participants, which are only counted.
  std::atomic<bool> tells_participants_ = true;
  std::atomic<int> arrivals_ = 0;
  std::atomic<int> departures_ = 0;
  Inbox<std::string> events_;
  std::string uuid_;
  ScriptedMaster master_;
  core::KelvoServant servant_;
};

}  // namespace kelvo::test
