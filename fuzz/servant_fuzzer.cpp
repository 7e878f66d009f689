// Session frames into a live servant, which has dialled, exchanged keys and asked to join. A $ is
// the servant's uuid.
//
//   admit version            as the first step only: lets it in, and waits for it to notice
//   stream                   admits its stream connection; the steps that follow use that link
//   send op cmd seq body     enciphered where the body is well formed
//   plain op cmd seq body
//   raw bytes                as the last step only, since the next frame could begin anywhere
//   host cmd sid target      the servant sends
#include <deque>
#include <stdexcept>

#include "common/ip_address.h"
#include "common/utils.h"
#include "framework/servant/kelvo_servant.h"
#include "kelvo/config_manager.h"
#include "scripted_master.h"
#include "support/session.h"

namespace kelvo::fuzz {
namespace {

using namespace core;
using namespace std::chrono_literals;
using test::MasterLink;

// Spent in vain by the inputs that give the servant no reason to dial.
constexpr auto kStreamDialWait = 50ms;

// The servant dials many times a second, far more often than any real one, and each link that it
// closes holds its local port for a minute. The default range of a thousand ports would run out.
constexpr const char* kConfig =
    R"({"lan_config": {"local_port_base": 10000, "listen_attempts": 50000}})";

// One servant serves all inputs, and makes a new connection for each.
class Desk : public KelvoServantCallbackV2 {
 public:
  Desk() {
    servant_.set_logger(Log());
    servant_.context().AddConfig(kConfig);
    servant_.context().servant_callback().add_servant_callback(this);
    Check(servant_.Start() == 0, "the servant starts");
  }

  void Play(std::string_view input) {
    test::ScriptedMaster master;
    const SocketUtils::IpAddress address(kChannelTcp, master.ip(), master.port());
    servant_.Connect("0|" + address.EncodeToString(), "");
    MasterLink& link = links_.emplace_back(master.Accept());
    link.ExchangeKeys();
    uuid_ = link.ReadRequest().uuid();
    try {
      Converse(master, Steps(input));
    } catch (const std::runtime_error&) {
      // The servant has hung up, or has been talked into another key. Both are its right.
    }
    Vanish(master);
    Leave();
  }

 private:
  void Converse(test::ScriptedMaster& master, std::vector<Step> steps) {
    const bool admitted = !steps.empty() && steps.front().verb() == "admit";
    if (admitted) {
      links_.front().Respond(static_cast<int>(steps.front().Number()));
      Check(available_.Take().has_value(), "an admitted servant says so");
    }
    for (Step& step : steps) Take(step, master);
    AwaitEcho(links_.front());
    // Until it is admitted, the servant's "callback" thread is busy connecting.
    if (admitted) ReadTables(servant_.context());
    if (!steps.empty() && steps.back().verb() == "raw") {
      links_.back().SendBytes(steps.back().Bytes(uuid_));
    }
  }

  // A servant that still had a link would linger over its goodbye, and take most of the time.
  void Vanish(test::ScriptedMaster& master) {
    master.StopListening();
    for (MasterLink& link : links_) link.HangUp();
  }

  void Take(Step& step, test::ScriptedMaster& master) {
    MasterLink& link = links_.back();
    if (step.verb() == "send") {
      const std::string frame = PlainFrame(step, uuid_);
      const auto cmd = CommandIn(frame);
      cmd ? link.Send(*cmd) : link.SendBytes(frame);
    } else if (step.verb() == "plain") {
      link.SendBytes(PlainFrame(step, uuid_));
    } else if (step.verb() == "host") {
      SendAsHost(servant_.context(), step);
    } else if (step.verb() == "stream" && !std::exchange(stream_asked_, true) &&
               master.IsDialedWithin(kStreamDialWait)) {
      links_.emplace_back(master.AcceptAny()).Admit(kProtocolVersion);
    }
  }

  // Returns when the servant has read all that was sent on `link`, or has closed it.
  static void AwaitEcho(MasterLink& link) {
    link.Send(CmdData(OpType::kHeartbeat, Cmd::kHeartbeat));
    while (const auto next = link.Read()) {
      if (next->header().op() == OpType::kHeartbeatAck) return;
    }
  }

  void Leave() {
    KelvoServantContext& context = servant_.context();
    context.Close();
    links_.clear();
    ReadTables(context);
    context.master_info_manager().Clear();
    context.config().Lock()->clear_remote_config();
    available_.TakeAll();
    stream_asked_ = false;
  }

  int OnConnectionAvailable(const char*, KelvoConnectionType) override {
    available_.Push(true);
    return 0;
  }

  test::Inbox<bool> available_;
  std::deque<MasterLink> links_;
  std::string uuid_;
  bool stream_asked_ = false;
  KelvoServant servant_;
};

}  // namespace

void Run(std::string_view input) {
  static Desk desk;
  desk.Play(input);
}

}  // namespace kelvo::fuzz
