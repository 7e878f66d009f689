#pragma once

#include <cstdint>
#include <memory>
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

// What a master and a relay say on one connection: the login, the heartbeats, and the servants
// that come, talk and go. A frame that breaks the protocol closes the connection.
//
// It belongs to the connection's network thread. It is the owner of the relayed servants' links,
// which the rest of the master holds weakly.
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
  std::unordered_map<int64_t, std::shared_ptr<TurnConnection>> turn_connections_;
};

}  // namespace kelvo::core
