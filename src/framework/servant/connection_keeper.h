#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/servant/client/servant_connection_host.h"
#include "framework/servant/current_master.h"
#include "kelvo/callbacks.h"

namespace kelvo::core {

class KelvoServantContext;

// Owns the servant's one connection and turns its reports into events for the modules and the
// application. Each report moves to the "callback" thread, where it is dropped unless its
// connection is still the current one. A connection's threads are joined before it is let go.
//
// `mutex_` guards `connection_` and `accepting_`. Only the "callback" thread replaces the
// connection, and the members below them belong to that thread.
class ConnectionKeeper final : private ServantConnectionHost {
 public:
  using ConnectionPtr = std::shared_ptr<KelvoServantConnection>;

  ConnectionKeeper(KelvoServantContext& context, CurrentMaster& master);

  // Any thread.

  // Null when there is none.
  ConnectionPtr current() const;
  // Closes the connection with -48 and waits, three seconds at most, until it has reported that.
  void CloseAndWait();
  // Makes no connection until `AcceptConnections`, and tells none that becomes available. The
  // stop that calls this lets go of the listeners next, so the joins that it refuses go unheard.
  void StopAccepting();
  // Makes no connection either, and closes the present one with -48, which frees a "callback"
  // thread that is dialing. The joins that this alone refuses are reported.
  void RefuseConnections();
  void AcceptConnections();

  // The "callback" thread.

  enum class Attempt {
    // A stop had begun whose listeners are let go of: there is no new connection, and nobody is to
    // hear of it.
    kDropped,
    // An end had begun that keeps the listeners: there is no new connection, and nothing has been
    // reported of it yet.
    kRefused,
    kFailed,
    kEstablished,
  };
  // Replaces the connection, without a word about the former one, and blocks until the new one is
  // established or has failed. Either is also reported, after this has returned.
  Attempt Connect(const MasterInfoInternal& master, const std::string& info);
  // Ends the connection and reports that at once, ahead of whatever it has still queued.
  void DoClose();
  // Tells of an attempt that failed.
  void ReportFailed(const std::string& uuid, int reason);

 private:
  std::shared_ptr<zemba::logger::Logger> logger() const override;
  std::string log_path_utf8() const override;
  ConfigManager& config() override;
  int64_t CreateSessionID() override;
  bool IsRunning() const override;
  std::string master_id() const override;
  int master_protover() const override { return master_.protocol_version; }
  void FailSend(int64_t sid, KelvoError error) override;
  void set_master_id(const std::string& id) override;
  void set_master_protover(int version) override { master_.protocol_version = version; }
  void UpdateMasterAddrs(const std::vector<std::string>& ips) override;
  void SetTimeDelta(int64_t delta_ms) override { master_.time_delta = delta_ms; }
  bool GetMasterInfo(const std::string& uuid, MasterInfoInternal& out) override;
  int64_t MilliSecondsFromLastBroadCastReceived(const MasterInfoInternal& master) override;
  void OnTurnSuccess(const std::string& turn_id) override;
  void OnTurnException(const std::string& turn_id, int error) override;

  void OnConnectionAvailable(const std::string& uuid, KelvoServantConnection& connection,
                             KelvoConnectionType type) override;
  void OnConnectionChanged(const std::string& uuid, KelvoServantConnection& connection,
                           KelvoConnectionType type) override;
  void OnNetworkStatus(const std::string& uuid, KelvoServantConnection& connection,
                       KelvoNetworkStatus status) override;
  void OnConnectionClosed(const std::string& uuid, KelvoServantConnection& connection,
                          int reason) override;
  void HandleCmd(KelvoServantConnection& connection, CmdData cmd) override;

  // Queues `handle`, which runs only if `source` is current then. `event` and `value` are for the
  // log.
  template <typename Handler>
  void PostIfCurrent(KelvoServantConnection& source, const char* event, int value, Handler handle);
  // Posts `work` for the "callback" thread, which runs it, or keeps it for the end of the available
  // event that has not come yet. Only what tells of the session itself may come first.
  template <typename Work>
  void PostInTurn(KelvoServantConnection& source, int code, bool tells_of_session, Work work);
  // False from the start of a stop.
  bool accepting() const;
  void HandleEnd(const std::string& uuid, int reason);
  void ReportClosed(const std::string& uuid, int reason);
  void Release();

  KelvoServantContext& context_;
  CurrentMaster& master_;

  mutable std::mutex mutex_;
  ConnectionPtr connection_;
  bool accepting_ = false;
  // Set by `StopAccepting`, for the stop that lets go of the listeners.
  bool listeners_leaving_ = false;
  // The application has accepted the connection, so its end is a close and not a failure.
  bool connection_available_ = false;
  // The listeners that the start of a stop kept from hearing that it became available.
  std::vector<const KelvoCallback*> not_told_;
  // The current connection's available event has run. A master that repeats its unconfirmed
  // commands on a new link writes them ahead of its response, and they wait in `held_back_` for it.
  bool available_heard_ = false;
  std::vector<std::function<void()>> held_back_;
};

}  // namespace kelvo::core
