#include "support/node.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace kelvo::test {
namespace {

void Require(bool holds, const std::string& complaint) {
  if (!holds) throw std::runtime_error(complaint);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "send " << outcome.sid << " to " << outcome.receiver << ": " << outcome.error;
}

std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << '"' << report.id << "\": " << report.value;
}

template <typename Listener>
class Node::Recorder : public Listener {
 public:
  explicit Recorder(Node& node) : node_(node) {}

  void OnCmdArrive(int64_t sid, const char* from, const char* cmd, uint32_t len) override {
    node_.commands.Push({sid, from, std::string(cmd, len)});
  }
  void OnSendException(int64_t sid, const char* uid, int error, const char*) override {
    node_.outcomes.Push({sid, uid, error});
  }
  void OnSendComplete(int64_t sid, const char* uid) override {
    node_.outcomes.Push({sid, uid, kErrorNone});
  }
  void OnSendCompleteAll(int64_t sid, const char** receivers, uint32_t receiver_count,
                         const char** failed, uint32_t failed_count) override {
    node_.ends.Push(
        {sid, {receivers, receivers + receiver_count}, {failed, failed + failed_count}});
  }
  void OnServantConnected(const char* uuid, const char* info, KelvoConnectionType type, bool self,
                          bool master) override {
    node_.arrivals.Push({uuid, info, type, self, master});
  }
  void OnServantConnUpdated(const char* uuid, KelvoConnectionType type) override {
    node_.moves.Push({uuid, type});
  }
  void OnServantDisconnected(const char* uuid, int reason) override {
    node_.departures.Push({uuid, reason});
  }
  void OnTurnSuccess(const char* id) override { node_.turn_results.Push({id, kErrorNone}); }
  void OnTurnException(const char* id, int error) override { node_.turn_results.Push({id, error}); }
  void OnTokenInvalid(const char* reason) override { node_.invalid_tokens.Push(reason); }
  void OnAvailableMasterinfoUpdated() override { node_.master_list_updates.Push(true); }
  void OnSelfMasterInfoUpdated() override { node_.master_info_updates.Push(true); }

 private:
  Node& node_;
};

Node::Node(const Host& host, const std::string& config, const Prepare& prepare)
    : host_(host), api_(new core::KelvoApi) {
  if (const char* folder = std::getenv("KELVO_TEST_LOGS")) {
    api_->StartLogger(kKelvoLogAll, (std::string(folder) + "/" + host.ip()).c_str());
  }
  api_->AddConfig(config.c_str());
  if (prepare) host.Run([&] { prepare(*api_); });
}

Node::~Node() { Destroy(); }

// The pointer stays set meanwhile, since listeners may still use the handle.
void Node::Destroy() {
  delete api_;
  api_ = nullptr;
}

std::string Node::id() const {
  KelvoConnectionInfo self;
  api_->GetSelfConnectionInfo(self);
  return self.uuid;
}

int64_t Node::Send(const std::vector<std::string>& receivers, const std::string& data,
                   uint32_t timeout_s) const {
  std::vector<const char*> texts;
  for (const std::string& receiver : receivers) texts.push_back(receiver.c_str());
  return api_->SendCmd(api_->CreateSessionID(), texts.data(), texts.size(), data.data(),
                       data.size(), timeout_s);
}

bool Node::Confirmed(int64_t sid, Duration limit) {
  const auto end = ends.TakeIf([sid](const SendEnd& end) { return end.sid == sid; }, limit);
  return end && end->failed.empty();
}

class MasterNode::Listener : public Recorder<core::KelvoMasterCallback> {
 public:
  explicit Listener(MasterNode& node) : Recorder(node), node_(node) {}

  void OnServantNetworkStatus(const char** uuids, KelvoNetworkStatus* statuses,
                              size_t count) override {
    for (size_t i = 0; i < count; ++i) node_.servant_statuses.Push({uuids[i], statuses[i]});
  }
  void OnLocalNetworkProblem() override { node_.local_network_problems.Push(true); }

 private:
  MasterNode& node_;
};

MasterNode::MasterNode(const Host& host, const std::string& config, const Prepare& prepare)
    : Node(host, config, prepare), listener_(std::make_unique<Listener>(*this)) {
  Restart();
}

MasterNode::~MasterNode() { Destroy(); }

void MasterNode::Restart() {
  const auto visit = host().Enter();
  api().Stop();
  api().AddMasterCallback(listener_.get());
  Require(api().StartMaster() == kErrorNone, "the master did not start");
}

std::string MasterNode::address() const {
  KelvoMasterInfo self;
  const bool listens = WaitUntil([&] {
    api().GetSelfMasterInfo(self);
    return api().DecodeMasterAddr(self.addresses.c_str(), nullptr, nullptr, nullptr, 0) > 0;
  });
  Require(listens, "the master does not listen");
  return self.addresses;
}

sockaddr_in EndpointOf(const MasterNode& master) {
  KelvoString<32> ip;
  int port = 0;
  int channel = 0;
  master.api().DecodeMasterAddr(master.address().c_str(), &ip, &port, &channel, 1);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr{}, .sin_zero{}};
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

Descriptor DialMaster(const Host& from, const MasterNode& master) {
  const sockaddr_in address = EndpointOf(master);
  Descriptor link(from.Run([] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
  Require(connect(link.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          "the master does not answer");
  return link;
}

class ServantNode::Listener : public Recorder<core::KelvoServantCallbackV2> {
 public:
  explicit Listener(ServantNode& node) : Recorder(node), node_(node) {}

  int OnConnectionAvailable(const char* master, KelvoConnectionType type) override {
    node_.available.Push({master, type});
    return kErrorNone;
  }
  void OnConnectionUpdated(const char* master, KelvoConnectionType type) override {
    node_.updated.Push({master, type});
  }
  void OnConnectionFailed(const char* master, int error) override {
    node_.failed.Push({master, error});
  }
  void OnConnectionClosed(const char* master, int error) override {
    node_.closed.Push({master, error});
  }
  void OnNetworkStatus(const char* master, KelvoNetworkStatus status) override {
    node_.network_statuses.Push({master, status});
  }
  void OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus status, const char* text) override {
    node_.airplay_results.Push({text, status});
  }

 private:
  ServantNode& node_;
};

ServantNode::ServantNode(const Host& host, const std::string& config, const Prepare& prepare)
    : Node(host, config, prepare), listener_(std::make_unique<Listener>(*this)) {
  Restart();
}

ServantNode::~ServantNode() { Destroy(); }

void ServantNode::Restart() {
  const auto visit = host().Enter();
  api().Stop();
  api().AddServantCallback(listener_.get());
  Require(api().StartServant() == kErrorNone, "the servant did not start");
}

void ServantNode::Join(const MasterNode& master, const std::string& info) {
  Join(master.address(), info);
  KelvoConnectionInfo record;
  Require(WaitUntil([&] { return master.api().GetConnectionInfo(id().c_str(), record) == 0; }),
          "the master does not know of the servant");
}

void ServantNode::Join(const std::string& address, const std::string& info) {
  Require(api().ServantConnect(address.c_str(), info.c_str()) == kErrorNone, "no servant runs");
  if (available.Take()) return;
  const auto failure = failed.Take(0ms);
  throw std::runtime_error("joining " + address + " gave " +
                           (failure ? std::to_string(failure->value) : "no answer"));
}

void ServantNode::ResetLinks() const { host().Shell("ss --kill --tcp state established"); }

}  // namespace kelvo::test
