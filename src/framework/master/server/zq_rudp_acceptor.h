#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/master/server/rudp_nat_table.h"
#include "framework/master/server/zq_rudp_connection.h"

namespace kelvo::core {

// The master's reliable-UDP links, both those dialled to its listening port and those that were
// punched. One poll thread serves them all, and sleeps while none has anything to do.
//
// The poll thread owns `sockets_` and raises the events, but for the accept event of a punched
// link, which comes on the thread of its setup. `arrivals_mutex_` guards `arrivals_`, through which
// the setups hand their links over. `Start` and `Stop` belong to the owner's thread.
class RudpAcceptor final : public ITcpAcceptor {
 public:
  // The adaptor by which the master reaches a peer with this ip.
  using AdaptorChooser = std::function<NetAdaptor(const std::string& remote_ip)>;

  // Listens on the option's address; its poller is not used. A port of "0" is drawn at random.
  RudpAcceptor(TcpAcceptorOption option, AdaptorChooser choose_adaptor, LoggerPtr logger,
               const std::string& log_directory);
  ~RudpAcceptor() override;

  // Whether it listens. One that does not can still be started, and serves punched links.
  bool IsInit() const { return listener_ != nullptr; }
  // Works once.
  bool Start();
  // Also ends the setups under way. Not on the poll thread.
  bool Stop() override;
  // It never turns a connection away.
  bool SetEnable(bool /*enable*/) override { return true; }

  const std::string& GetLocalIp() override { return option_.ip; }
  const std::string& GetLocalPort() override { return option_.port; }
  IoPollerInterface* GetIoPoller() override { return &EmptyIoPollerInterfaceIoPoller::instance(); }

  // Takes a servant's NAT text on any thread, without waiting. Dropped unless it runs.
  void RecvZqNatCmd(const NatRequest& request, const std::string& text);

 private:
  using ConnectionPtr = std::shared_ptr<RudpConnection>;

  rudp::UniqueSocket Listen() const;
  ConnectionPtr MakeConnection(rudp::UniqueSocket socket, NetAdaptor adaptor,
                               TcpConnectionEvents events) const;
  ConnectionPtr AdoptPunched(rudp::UniqueSocket socket) const;
  void OnSetupFinished(const ConnectionPtr& connection);

  void Loop();
  void CollectInterest(zqrudp_poll_t& interest) const;
  void Dispatch(const zqrudp_poll_entry_t& ready);
  void AcceptNoblockInloop();
  void Register(const ConnectionPtr& connection);
  bool RegisterArrivals();
  bool RemoveClosed();

  const TcpAcceptorOption option_;
  const AdaptorChooser choose_adaptor_;
  const LoggerPtr logger_;
  const rudp::CoreReference core_;
  const std::shared_ptr<zqrudp_xpoll_s> xpoll_{zqrudp_xpoll_create(), rudp::HandleCloser()};
  const rudp::UniqueSocket listener_;

  std::map<zqrudp_socket_t, ConnectionPtr> sockets_;
  std::mutex arrivals_mutex_;
  // One entry for each setup that has finished; null for a failed one.
  std::vector<ConnectionPtr> arrivals_;
  RudpNatTable nat_table_;

  bool started_ = false;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace kelvo::core
