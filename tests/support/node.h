// Real masters and servants, driven through the public interface, that record what they are told:
//
//   Lan lan;
//   MasterNode master(lan.AddHost("10.0.0.1/24"));
//   ServantNode servant(lan.AddHost("10.0.0.2/24"));
//   servant.Join(master);
//   master.Send({servant.id()}, "hello");
//   EXPECT_EQ(servant.commands.Take().value().data, "hello");
//
// With KELVO_TEST_LOGS set to a folder, each node logs to a folder in it that is named by its ip.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kelvo/api.h"
#include "support/network.h"
#include "support/waiting.h"

namespace kelvo::test {

// Whether a test may carry commands of a hundred MiB from one node to another's host. Under a
// sanitizer that takes minutes and gigabytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCarryTheLargest = false;
#else
inline constexpr bool kCarryTheLargest = true;
#endif

struct Command {
  int64_t sid;
  std::string from;
  std::string data;
};

// What became of a send at one receiver; 0 means that it confirmed.
struct Outcome {
  int64_t sid;
  std::string receiver;
  int error;

  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

struct SendEnd {
  int64_t sid;
  std::vector<std::string> receivers;
  std::vector<std::string> failed;
};

struct Participant {
  std::string uuid;
  std::string info;
  KelvoConnectionType type;
  bool self;
  bool master;
};

// An event that names a participant, a master or a relay, and gives one number: a reason, a
// connection type or a status.
struct Report {
  std::string id;
  int value;

  bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Report& report);

// A handle on a host, with the events that masters and servants have in common. The helpers throw
// when what they wait for does not happen.
class Node {
 public:
  // Runs on the node's host before its first start.
  using Prepare = std::function<void(core::KelvoApi&)>;

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const Host& host() const { return host_; }
  // Calls that start a thread or open a socket belong in `host().Run`.
  core::KelvoApi& api() const { return *api_; }
  // Destroys the handle without stopping it first.
  void Destroy();

  // The uuid under which the others know this participant; "" outside a session.
  std::string id() const;
  // Sends under a new session id and returns the result of SendCmd.
  int64_t Send(const std::vector<std::string>& receivers, const std::string& data,
               uint32_t timeout_s = 60) const;
  // Waits for the end of a send, and tells whether every receiver confirmed it.
  [[nodiscard]] bool Confirmed(int64_t sid, Duration limit = kPatience);

  Inbox<Command> commands;
  Inbox<Outcome> outcomes;
  Inbox<SendEnd> ends;
  Inbox<Participant> arrivals;
  // With the new connection type, and with the reason.
  Inbox<Report> moves;
  Inbox<Report> departures;
  // With 0 for a success.
  Inbox<Report> turn_results;
  Inbox<std::string> invalid_tokens;
  // One entry for each time that the master list, or the record of the session's master, changed.
  Inbox<bool> master_list_updates;
  Inbox<bool> master_info_updates;

 protected:
  template <typename Listener>
  class Recorder;

  Node(const Host& host, const std::string& config, const Prepare& prepare);
  ~Node();

 private:
  const Host& host_;
  core::KelvoApi* api_;
};

class MasterNode : public Node {
 public:
  // Starts at once. `config` is a JSON text.
  explicit MasterNode(const Host& host, const std::string& config = "{}",
                      const Prepare& prepare = {});
  ~MasterNode();

  // Starts anew, as a master with another id.
  void Restart();
  // What a servant dials, as soon as the master listens.
  std::string address() const;

  // One entry for each servant in each report.
  Inbox<Report> servant_statuses;
  Inbox<bool> local_network_problems;

 private:
  class Listener;
  const std::unique_ptr<Listener> listener_;
};

// The master's first address, as a socket takes it.
sockaddr_in EndpointOf(const MasterNode& master);
// A TCP link from `from` to the master's first address, for a peer that speaks the wire itself.
Descriptor DialMaster(const Host& from, const MasterNode& master);

class ServantNode : public Node {
 public:
  // Starts at once, without connecting. `config` is a JSON text.
  explicit ServantNode(const Host& host, const std::string& config = "{}",
                       const Prepare& prepare = {});
  ~ServantNode();

  void Restart();
  // Connect, and wait for the connection to be available and for the master to have told of it.
  // The event is taken from `available`.
  void Join(const MasterNode& master, const std::string& info = "");
  // The same for a master of which only the address, or "TURNID:" and the WAN id, is at hand.
  void Join(const std::string& address, const std::string& info = "");
  // Resets the servant's TCP connections, at both ends, as a failing router would.
  void ResetLinks() const;

  // Each names the master. These two give the connection type,
  Inbox<Report> available;
  Inbox<Report> updated;
  // these two the reason,
  Inbox<Report> failed;
  Inbox<Report> closed;
  // and these a status; the second has the relay's text in place of the master.
  Inbox<Report> network_statuses;
  Inbox<Report> airplay_results;

 private:
  class Listener;
  const std::unique_ptr<Listener> listener_;
};

}  // namespace kelvo::test
