#pragma once

#include <map>
#include <memory>

#include "common/rudp/channel.h"
#include "common/rudp/link.h"

namespace kelvo::core::rudp {

// The engine's side of one channel: it dials or answers for the socket that made the channel, and
// hands each datagram to its link. Destroying it aborts the links and closes the channel. Used on
// the engine's thread only.
class Endpoint {
 public:
  Endpoint(SctpStack& stack, std::shared_ptr<Socket> owner);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // -1 until the owner listens or dials. Datagrams that come earlier wait in the system, so that
  // none is lost or slips past hooks that are yet to be installed.
  int descriptor_to_poll() const { return started_ ? channel_.descriptor() : -1; }
  void ReceiveDatagrams(TimePoint now);
  // As Link::Service.
  TimePoint Service(TimePoint now, bool hurry);

  bool has_links() const { return !links_.empty(); }
  bool finished() const { return !has_links() && !channel_.has_open_sockets(); }

 private:
  using Key = std::pair<Address, uint32_t>;  // the peer and the conversation

  void Start(TimePoint now);
  void Dial(Address peer, TimePoint now);
  void Answer(const Key& key, const Datagram& datagram, TimePoint now);
  void MakeRoomForHandshake();

  SctpStack& stack_;
  const std::shared_ptr<Socket> owner_;
  Channel& channel_;
  bool started_ = false;
  // Peers that have not yet shown that they can hear us. The stack keeps nothing for them.
  std::map<Key, std::unique_ptr<Conversation>> handshakes_;
  std::map<Key, Link> links_;
};

}  // namespace kelvo::core::rudp
