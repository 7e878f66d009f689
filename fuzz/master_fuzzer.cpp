// Session frames into a live master, over up to three TCP links. Whatever they say, a bystander
// must go on being served.
//
//   join LINK request             dials, exchanges keys and sends a ConnectReq
//   dial LINK                     dials and no more
//   send LINK op cmd seq body     enciphered where the link has a key and the body is well formed
//   plain LINK op cmd seq body
//   raw LINK bytes
//   drop LINK                     a TCP reset
//   host 0 cmd sid target         the master sends
#include <array>

#include "framework/master/kelvo_master.h"
#include "framework/master/kelvo_master_network.h"
#include "support/session.h"
#include "support/waiting.h"
#include "support/wire_peer.h"
#include "zemba/uuid.h"

namespace kelvo::fuzz {
namespace {

using namespace core;
using test::WirePeer;

constexpr const char* kConfig =
    R"({"lan_config": {"teacher_id": "u_master", "announce_enable": false}})";

// One master serves all inputs, since a start costs more than many of them.
class Room {
 public:
  Room() {
    master_.set_logger(Log());
    master_.context().AddConfig(kConfig);
    const auto addresses = [&] { return master_.context().self_master_info().addresses(); };
    Check(master_.Start() == 0 && test::WaitUntil([&] { return !addresses().empty(); }),
          "the master listens");
    port_ = addresses().front().port();
    // With a token that it could guess, an input would be entitled to take the bystander's place.
    bystander_.request.set_device_token(sole::uuid4().str());
  }

  void Play(std::string_view input) {
    bystander_.Dial(host_.ip(), port_);
    bystander_.RequestConnection();
    const WirePeer* former = nullptr;
    for (Step& step : Steps(input)) {
      WirePeer& peer = peers_[step.Number() % peers_.size()];
      // The master reads all links on one thread, so this keeps the steps in their order.
      if (std::exchange(former, &peer) != &peer) bystander_.Sync();
      Take(step, peer);
    }
    bystander_.Sync();
    ReadTables(master_.context());
    SendEverybodyAway();
  }

 private:
  void Take(Step& step, WirePeer& peer) {
    if (step.verb() == "join") {
      peer.Dial(host_.ip(), port_);
      peer.ExchangeKeys();
      peer.SendUnnumbered(CmdData(OpType::kRequest, Cmd::kConnectReq, "", step.Bytes()));
    } else if (step.verb() == "dial") {
      peer.Dial(host_.ip(), port_);
    } else if (step.verb() == "send") {
      const std::string frame = PlainFrame(step);
      const auto cmd = CommandIn(frame);
      cmd ? peer.SendUnnumbered(*cmd) : peer.SendBytes(frame);
    } else if (step.verb() == "plain") {
      peer.SendBytes(PlainFrame(step));
    } else if (step.verb() == "raw") {
      peer.SendBytes(step.Bytes());
    } else if (step.verb() == "drop") {
      peer.Reset();
    } else if (step.verb() == "host") {
      SendAsHost(master_.context(), step);
    }
  }

  void SendEverybodyAway() {
    for (WirePeer& peer : peers_) peer.Reset();
    bystander_.Sync();
    bystander_.Reset();
    master_.context().master_network()->CloseAll();
  }

  test::Lan lan_;
  test::Host& host_ = lan_.AddHost("10.7.0.1/24");
  const test::Host::Visit visit_{host_};
  KelvoMaster master_;
  int port_ = 0;
  WirePeer bystander_{host_, "u_bystander"};
  std::array<WirePeer, 3> peers_{{{host_, "0"}, {host_, "1"}, {host_, "2"}}};
};

}  // namespace

void Run(std::string_view input) {
  static Room room;
  room.Play(input);
}

}  // namespace kelvo::fuzz
