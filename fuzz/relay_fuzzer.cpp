// What a relay says to a master, or, after the first step "servant", to a servant that logs in.
//
//   frame op cmd seq body
//   raw bytes
#include <future>

#include "framework/master/tcpturn/relay_session.h"
#include "framework/servant/tcpturn/tcp_turn_connector.h"
#include "kelvo/config_manager.h"
#include "scripted_master.h"
#include "support/fake_link.h"
#include "support/script.h"
#include "support/target.h"

namespace kelvo::fuzz {
namespace {

using namespace core;

// Whether `bytes` are one header and just the body that it announces.
bool IsOnePackage(std::string_view bytes) {
  Header header;
  return header.Parse(bytes.data(), bytes.size()) == 0 &&
         bytes.size() == Header::kSize + header.body_size();
}

class LinkToRelay final : public test::FakeLink {
 public:
  int Send(const char* data, int len) override {
    Check(IsOnePackage({data, static_cast<size_t>(len)}), "the master sends whole frames");
    return 1;
  }
};

// Sends each package back, and closes the link of a servant that says goodbye or sends a package
// that is refused.
class EchoingMaster final : public TurnHost {
 public:
  MasterIdentity identity() override { return {}; }
  void OnTurnSuccess(const std::string&) override {}
  void OnTurnException(const std::string&, int) override {}
  void OnTokenInvalid(const std::string&) override {}
  // The door that bounds links before they join is the master's, not the relay session's.
  void OnRelayedServantAdded(const std::shared_ptr<IConnection>&) override {}
  void OnRelayedPackage(const NetAdaptor&, const std::shared_ptr<IConnection>& link,
                        std::string_view package) override {
    Check(IsOnePackage(package), "slices are joined to whole packages");
    link->Send(package.data(), static_cast<int>(package.size()));
    Header header;
    header.Parse(package.data(), package.size());
    if (header.cmd() == Cmd::kConnectionClose) link->Close();
  }
  void OnRelayedPackageRefused(const std::shared_ptr<IConnection>& link) override { link->Close(); }
};

void TellMaster(std::string_view stream) {
  EchoingMaster master;
  const auto link = std::make_shared<LinkToRelay>();
  RelaySession session(master, {.turnid = "room", .uuid = "u_master"}, link, Log());
  session.RequestLogin("app");
  while (!link->IsClosed() && stream.size() >= Header::kSize) {
    const int body_size = session.OnTcpHeader(stream.substr(0, Header::kSize));
    if (body_size < 0 || stream.size() < Header::kSize + body_size) break;
    // A copy, so that reading past the frame is noticed.
    const std::vector<char> frame(stream.data(), stream.data() + Header::kSize + body_size);
    session.OnTcpPackage({frame.data(), frame.size()});
    stream.remove_prefix(frame.size());
  }
  session.RequestLogout();
}

void TellServant(const std::string& stream) {
  static ConfigManager config;
  test::ScriptedMaster relay;
  TcpTurnConnector connector(config, {.ip = relay.ip(), .port = relay.port(), .turn_id = "room"},
                             "u_servant", Log());
  auto logged_in = std::async(std::launch::async, [&] { return connector.Connect(); });
  test::MasterLink link = relay.Accept();
  link.SendBytes(stream);
  link.FinishSending();
  if (!logged_in.get()) return;
  constexpr int kWaitMs = 1000;
  for (CmdData cmd; connector.Recv(cmd) >= 0;) connector.Select(/*write=*/false, kWaitMs);
}

}  // namespace

void Run(std::string_view input) {
  std::string stream;
  for (Step& step : Steps(input)) {
    if (step.verb() == "frame") stream += PlainFrame(step);
    if (step.verb() == "raw") stream += step.Bytes();
  }
  input.starts_with("servant\n") ? TellServant(stream) : TellMaster(stream);
}

}  // namespace kelvo::fuzz
