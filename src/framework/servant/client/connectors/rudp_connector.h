#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "common/rudp/zqrudp.h"
#include "framework/servant/client/connectors/abstract_connector.h"
#include "framework/servant/client/connectors/connector_factory.h"
#include "zq/nat/puncher.h"

namespace kelvo::core {

// A reliable-UDP link through a punched hole. The two sides agree on the path over the link that
// they have already, so the address given here is only for the log. It connects once.
//
// One thread connects it, and another may then take it over. Any thread may call `RecvZqNatCmd` and
// `nat_state`. `mutex_` orders a cancellation against the end of `Connect`.
class RUDPConnector final : public AbstractConnector {
 public:
  enum NatState { kNatInitial = 0, kNatConnected = 1, kNatClosed = 2, kNatFailed = 3 };

  static constexpr std::chrono::milliseconds kConnectLimit{5000};

  // Asks the master to begin its side of the punch.
  RUDPConnector(std::string ip, int port, const ConnectorOptions& options);
  ~RUDPConnector() override;

  bool Connect() override;
  void Cancel() override;
  void Close() override;

  int Select(bool write, int timeout_ms) override;
  void Wake() override { zqrudp_xpoll_wake(xpoll_.get()); }
  // True until a `Send` finds no room, and again when `Select` has seen some.
  bool IsWritable() override { return writable_; }
  bool IsReadable() override { return readable_; }

  int RecvBytes(char* buf, int len) override;
  int Send(const char* data, int len) override;

  // Takes a text from the master's side of the punch. It is dropped unless the punch is under way.
  void RecvZqNatCmd(const std::string& text);
  NatState nat_state() const { return nat_state_; }

 private:
  nat::Puncher::Path Punch();
  bool ConnectOver(const nat::Puncher::Path& path);
  void OnClientNatEvent(int type, int message, int error, const zq_kvlist* list);
  void SendZqNatCmd(const std::string& text) const;

  ConfigManager& config_;
  const NatSignalling signalling_;
  const std::string stun_server_;
  const rudp::CoreReference core_;
  const rudp::UniqueXpoll xpoll_{zqrudp_xpoll_create()};

  rudp::UniqueSocket socket_;
  zqrudp_poll_t interest_;
  zqrudp_poll_t ready_;
  bool writable_ = true;
  bool readable_ = false;

  std::mutex mutex_;
  bool cancelled_ = false;
  std::atomic<NatState> nat_state_{kNatInitial};
  nat::Puncher puncher_;
};

}  // namespace kelvo::core
