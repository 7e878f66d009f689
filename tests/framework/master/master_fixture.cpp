#include "master_fixture.h"

#include <fmt/format.h>

namespace kelvo::test {

bool Application::Hears(const std::string& line, Duration limit) {
  return lines_.TakeIf([&](const std::string& heard) { return heard == line; }, limit).has_value();
}

void Application::OnCmdArrive(int64_t sid, const char* from, const char* cmd, uint32_t len) {
  lines_.Push(fmt::format("command {} from {}: {}", sid, from, std::string_view(cmd, len)));
  if (on_command) on_command();
}

void Application::OnSendException(int64_t sid, const char* uid, int error, const char*) {
  lines_.Push(fmt::format("send {} failed for {} with {}", sid, uid, error));
}

void Application::OnSendComplete(int64_t sid, const char* uid) {
  lines_.Push(fmt::format("send {} reached {}", sid, uid));
}

void Application::OnServantConnected(const char* uuid, const char* info, KelvoConnectionType, bool,
                                     bool) {
  lines_.Push(fmt::format("joined {}: {}", uuid, info));
}

void Application::OnServantDisconnected(const char* uuid, int reason) {
  lines_.Push(fmt::format("left {} with {}", uuid, reason));
}

void Application::OnServantNetworkStatus(const char** uuids, KelvoNetworkStatus* statuses,
                                         size_t count) {
  std::string line = "status";
  for (size_t i = 0; i < count; ++i) line += fmt::format(" {}={}", uuids[i], int{statuses[i]});
  lines_.Push(line);
}

void Application::OnTurnException(const char* id, int error) {
  lines_.Push(fmt::format("relay {} failed with {}", id, error));
}

MasterTest::MasterTest() {
  master_.context().master_callback().add_master_callback(&application_);
  const std::string base = fmt::format(
      R"({{"lan_config": {{"teacher_id": "{}", "heartbeat_interval": 200}}}})", kMasterId);
  master_.context().AddConfig(base.c_str());
}

void MasterTest::Start(const std::string& config) {
  master_.context().AddConfig(config.c_str());
  if (panel_.Run([&] { return master_.Start(); }) != 0 ||
      !WaitUntil([&] { return !Addresses().empty(); })) {
    throw std::runtime_error("the master does not listen");
  }
}

std::vector<SocketUtils::IpAddress> MasterTest::Addresses() {
  return master_.context().self_master_info().addresses();
}

WirePeer& MasterTest::Peer(const std::string& uuid) { return peers_.emplace_back(desk_, uuid); }

void MasterTest::OpenLink(WirePeer& peer) {
  peer.Dial(panel_.ip(), Addresses().at(0).port());
  peer.ExchangeKeys();
}

int MasterTest::Connect(WirePeer& peer) {
  OpenLink(peer);
  return PayloadOf<ConnectResp>(peer.RequestConnection().back()).error();
}

WirePeer& MasterTest::Join(const std::string& uuid,
                           const std::function<void(ConnectReq&)>& adjust) {
  WirePeer& peer = Peer(uuid);
  if (adjust) adjust(peer.request);
  if (Connect(peer) != 0) throw std::runtime_error(uuid + " was refused");
  joined_.push_back(&peer);
  for (WirePeer* joined : joined_) {
    // The second round lets the master take the acknowledgements of the first.
    joined->Sync();
    joined->Sync();
  }
  return peer;
}

WirePeer& MasterTest::SubChannelOf(const WirePeer& parent) {
  WirePeer& channel = Peer(parent.uuid() + "_stream");
  channel.request.set_parent_uuid(parent.uuid());
  channel.request.set_device_token(parent.request.device_token());
  return channel;
}

int64_t MasterTest::SendFromMaster(const std::set<std::string>& targets, const std::string& text,
                                   int timeout_s) {
  return master_.context().SendCmd({.sid = master_.CreateSessionID(),
                                    .cmd = Cmd::kCmdV1,
                                    .targets = targets,
                                    .data = text,
                                    .timeout_s = timeout_s});
}

CmdData Command(Cmd code, const std::vector<std::string>& targets, int64_t sid,
                const std::string& text) {
  CmdData cmd(OpType::kRequest, code, "", text);
  cmd.body().set_sid(sid);
  for (const std::string& target : targets) cmd.body().add_targets(target);
  return cmd;
}

CmdData BindRequest(const std::string& uuid, const std::string& user_id) {
  StudentBindRequest request;
  request.set_uuid(uuid);
  request.set_user_id(user_id);
  return CmdData(OpType::kRequest, Cmd::kStudentBind, "", SerializeMessage(request));
}

CmdData TeacherBind(const std::string& user_id) {
  TeacherBindRequest request;
  request.set_user_id(user_id);
  return CmdData(OpType::kRequest, Cmd::kTeacherBind, "", SerializeMessage(request));
}

std::vector<std::string> Codes(const Packages& packages) {
  std::vector<std::string> codes;
  for (const CmdData& package : packages) {
    codes.push_back(fmt::format("{}/{}", static_cast<int>(package.header().op()),
                                static_cast<int>(package.header().cmd())));
  }
  return codes;
}

Packages Only(Cmd code, const Packages& packages) {
  Packages kept = packages;
  std::erase_if(kept, [&](const CmdData& package) { return package.header().cmd() != code; });
  return kept;
}

std::vector<std::string> Outcomes(Cmd code, const Packages& packages) {
  std::vector<std::string> outcomes;
  for (const CmdData& package : Only(code, packages)) {
    const Body& body = package.body();
    outcomes.push_back(fmt::format("{} {} {}", body.sender(), body.sid(), body.error_code()));
  }
  return outcomes;
}

}  // namespace kelvo::test
