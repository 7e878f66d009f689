#pragma once

#include <gmock/gmock.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/master/kelvo_master.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "support/waiting.h"
#include "support/wire_peer.h"

namespace kelvo::test {

using namespace core;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Packages = WirePeer::Packages;

// What the master's application hears, one line for each event.
class Application : public KelvoMasterCallback {
 public:
  // Whether `line` has been heard, or is within `limit`. Each line counts once.
  bool Hears(const std::string& line, Duration limit = kPatience);

  void OnCmdArrive(int64_t sid, const char* from, const char* cmd, uint32_t len) override;
  void OnSendException(int64_t sid, const char* uid, int error, const char*) override;
  void OnSendComplete(int64_t sid, const char* uid) override;
  void OnServantConnected(const char* uuid, const char* info, KelvoConnectionType, bool,
                          bool) override;
  void OnServantDisconnected(const char* uuid, int reason) override;
  void OnServantNetworkStatus(const char** uuids, KelvoNetworkStatus* statuses,
                              size_t count) override;
  void OnAvailableMasterinfoUpdated() override { lines_.Push("masters changed"); }
  void OnTurnException(const char* id, int error) override;
  void OnLocalNetworkProblem() override { lines_.Push("network problem"); }

  // Runs within `OnCmdArrive`. Set it before the master starts.
  std::function<void()> on_command;

 private:
  Inbox<std::string> lines_;
};

// A master on a host of its own, and scripted servants on another.
class MasterTest : public ::testing::Test {
 protected:
  static constexpr const char* kMasterId = "u_teacher_of_the_test";

  MasterTest();

  // Starts the master and waits for its listener. Unless `config` says otherwise, servants may be
  // silent for as long as any test runs.
  void Start(const std::string& config = "{}");
  std::vector<SocketUtils::IpAddress> Addresses();

  // A peer with no link yet.
  WirePeer& Peer(const std::string& uuid);
  // Dials the master's first address and exchanges keys.
  void OpenLink(WirePeer& peer);
  // Opens a link and sends the peer's request. Returns the error of the response.
  int Connect(WirePeer& peer);
  // A connected peer. Afterwards no peer that joined this way has anything left to read.
  WirePeer& Join(const std::string& uuid, const std::function<void(ConnectReq&)>& adjust = {});
  // The stream sub-channel of `parent`, not yet connected.
  WirePeer& SubChannelOf(const WirePeer& parent);
  // Sends a command as the application would, and returns its session id.
  int64_t SendFromMaster(const std::set<std::string>& targets, const std::string& text,
                         int timeout_s = 100);

  Lan lan_;
  Host& panel_ = lan_.AddHost("10.7.0.1/24");
  Host& desk_ = lan_.AddHost("10.7.0.2/24");
  Application application_;
  KelvoMaster master_;

 private:
  std::deque<WirePeer> peers_;
  std::vector<WirePeer*> joined_;
};

CmdData Command(Cmd code, const std::vector<std::string>& targets, int64_t sid = 1,
                const std::string& text = "text");
CmdData BindRequest(const std::string& uuid, const std::string& user_id);
CmdData TeacherBind(const std::string& user_id);

// Each package as "op/cmd".
std::vector<std::string> Codes(const Packages& packages);
Packages Only(Cmd code, const Packages& packages);
// Each package with this code as "sender sid error".
std::vector<std::string> Outcomes(Cmd code, const Packages& packages);

}  // namespace kelvo::test
