#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "framework/servant/client/servant_connection.h"
#include "kelvo/config_manager.h"
#include "scripted_master.h"

namespace kelvo::test {

// Stands in for the servant's context and writes down what it is told.
class RecordingHost : public core::ServantConnectionHost {
 public:
  using Connection = core::KelvoServantConnection;

  RecordingHost() { remote()->set_retry_delay_ms(50); }
  virtual ~RecordingHost() = default;

  // For changes made before a connection exists.
  core::RemoteConfig* remote() { return config_.Lock()->mutable_remote_config(); }

  core::LoggerPtr logger() const override { return log; }
  core::ConfigManager& config() override { return config_; }
  std::string log_path_utf8() const override { return {}; }
  int64_t CreateSessionID() override { return 1; }
  bool IsRunning() const override { return running; }
  std::string master_id() const override { return master_id_.read(); }
  int master_protover() const override { return protover; }
  void FailSend(int64_t sid, KelvoError error) override {
    Note("send " + std::to_string(sid) + " failed", error);
  }
  void set_master_id(const std::string& id) override { master_id_.write(id); }
  void set_master_protover(int version) override { protover = version; }
  void UpdateMasterAddrs(const std::vector<std::string>& ips) override { addresses.Push(ips); }
  void SetTimeDelta(int64_t delta_ms) override { time_deltas.Push(delta_ms); }
  bool GetMasterInfo(const std::string& uuid, core::MasterInfoInternal& out) override {
    out = known_master.read();
    return out.uuid() == uuid;
  }
  int64_t MilliSecondsFromLastBroadCastReceived(const core::MasterInfoInternal&) override {
    ++broadcast_lookups;
    return since_broadcast_ms;
  }

  void OnConnectionAvailable(const std::string&, Connection&, KelvoConnectionType type) override {
    Note("available", type);
  }
  void OnConnectionChanged(const std::string&, Connection&, KelvoConnectionType type) override {
    Note("changed", type);
  }
  void OnNetworkStatus(const std::string&, Connection&, KelvoNetworkStatus status) override {
    statuses.Push(status);
  }
  void OnConnectionClosed(const std::string&, Connection&, int reason) override {
    Note("closed", reason);
  }
  void HandleCmd(Connection&, core::CmdData cmd) override { commands.Push(std::move(cmd)); }
  void OnTurnSuccess(const std::string& id) override { Note("relay up " + id, 0); }
  void OnTurnException(const std::string& id, int error) override { Note("relay " + id, error); }

  core::LoggerPtr log;
  std::atomic<bool> running{true};
  std::atomic<int> protover{0};
  std::atomic<int64_t> since_broadcast_ms{0};
  std::atomic<int> broadcast_lookups{0};  // One for each failed dial.
  zemba::ThreadSafe<core::MasterInfoInternal, std::mutex> known_master;

  Inbox<std::string> events;
  Inbox<KelvoNetworkStatus> statuses;
  Inbox<core::CmdData> commands;
  Inbox<std::vector<std::string>> addresses;
  Inbox<int64_t> time_deltas;

 private:
  void Note(const std::string& event, int value) {
    events.Push(event + " " + std::to_string(value));
  }

  core::ConfigManager config_;
  zemba::ThreadSafe<std::string> master_id_;
};

using Texts = std::vector<std::string>;

inline core::MasterInfoInternal RecordOf(const ScriptedMaster& master) {
  core::MasterInfoInternal record;
  record.set_uuid(kMasterId);
  record.ip_addresses().emplace_back(core::kChannelTcp, master.ip(), master.port());
  return record;
}

inline core::OutgoingCommand Command(std::string data, core::Cmd cmd = core::Cmd::kCmdV1) {
  return {.sid = 7, .cmd = cmd, .targets = {"b", "a"}, .data = std::move(data)};
}

// A control connection whose `connect` runs on a thread of its own, as on the context's.
class Servant {
 public:
  Servant(RecordingHost& host, const core::MasterInfoInternal& master)
      : connection_(host, master, "hello"), connected_(std::async(std::launch::async, [this] {
          return connection_.connect(kErrorNotEstablished);
        })) {}
  ~Servant() { connection_.Close(); }

  core::KelvoServantConnection* operator->() { return &connection_; }
  // What `connect` returned.
  bool Connected() { return connected_.get(); }

 private:
  core::KelvoServantConnection connection_;
  std::future<bool> connected_;
};

}  // namespace kelvo::test
