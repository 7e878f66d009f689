#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/header.h"
#include "common/net_adaptor.h"
#include "framework/master/tcpturn/turn_connection.h"
#include "framework/master/tcpturn/turn_host.h"
#include "framework/master/tcpturn/turnsrv_info.h"

namespace kelvo::core {

class TurnMessageNotify;

// The links of a relay's servants, by the relay's key. Any thread, under `mutex_`: a link leaves
// it from the thread that closes the link.
class RelayedServants {
 public:
  using Link = std::shared_ptr<TurnConnection>;

  // False, and nothing changes, when the key is taken.
  bool Add(int64_t key, Link link);
  Link Find(int64_t key) const;
  // Takes out the entry for `key`, if it is `link`'s, and hands it over.
  Link Remove(int64_t key, const TurnConnection* link = nullptr);
  std::unordered_map<int64_t, Link> TakeAll();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<int64_t, Link> links_;
};

// What a master and a relay say on one connection: the login, the heartbeats, and the servants
// that come, talk and go. A frame that breaks the protocol closes the connection.
//
// It belongs to the connection's network thread. It is the owner of the relayed servants' links,
// which the rest of the master holds weakly, and which leave it when they close.
class RelaySession {
 public:
  static constexpr std::chrono::milliseconds kIdlePeriod{20'000};
  // This many idle periods in a row close the connection.
  static constexpr int kMaxIdlePeriods = 5;

  RelaySession(TurnHost& host, TurnsrvInfo relay, std::shared_ptr<IConnection> connection,
               LoggerPtr logger);

  void RequestLogin(const std::string& appid);
  // Also closes the links of the relayed servants.
  void RequestLogout();

  // The size of the body that follows `header`, or -1 when the connection has to be closed.
  int OnTcpHeader(std::string_view header);
  // A header that was accepted, with its body.
  void OnTcpPackage(std::string_view frame);
  void OnTcpConnectionTimeout();

  // How many servants it has links for.
  size_t servants() const { return turn_connections_->size(); }

 private:
  void HandHeard(Header header, std::string_view body);
  void HandRespone(Cmd cmd, std::string_view body);
  void HandRequest(std::string_view body);
  void OnLoginAnswer(std::string_view body);
  void OnLogoutAnswer(std::string_view body);

  void AddServant(const TurnMessageNotify& notify);
  void RemoveServant(int64_t key);
  void ReadFromServant(int64_t key, const std::string& slice);

  void Send(std::string_view frame);
  void CloseFor(const char* reason);

  TurnHost& host_;
  const TurnsrvInfo relay_;
  const std::shared_ptr<IConnection> connection_;
  const LoggerPtr logger_;
  // Stands for the relay wherever a direct servant has the adaptor that it arrived on.
  const NetAdaptor adaptor_;

  bool turnsrv_logined_ = false;
  const std::shared_ptr<RelayedServants> turn_connections_ = std::make_shared<RelayedServants>();
};

}  // namespace kelvo::core
