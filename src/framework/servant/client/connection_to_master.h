#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/servant/client/link_owner.h"
#include "framework/servant/client/link_services.h"
#include "framework/servant/client/outgoing_command.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

class LinkEngine;
class NetAdaptor;
struct LinkOptions;

// What the control connection and the trial connection have in common: they choose one address of
// a master, become available at most once, and end with a reason.
//
// Every public operation is safe on any thread; the hooks run on the network thread. A subclass
// calls `Join` in its destructor, so the last reference must not be dropped on that thread.
class ConnectionToMaster : protected LinkOwner {
 public:
  // Asks the connection to end and returns at once.
  void Close();
  void CloseByReason(int reason);
  // Ends it with -48 as the mode ends, which is also what the commands that wait for the master's
  // acknowledgement hear: the master has not left.
  void CloseForStop();
  // Both return when the end has been reported and the pending sends have failed, or after about
  // three seconds. On the connection's own network thread they return at once.
  void WaitForClose();
  void WaitForClear();
  // Closes the connection and waits, without a limit, until its threads are gone. If `connect` has
  // not started them yet it never will: it then reports the end on its own thread.
  void Join();

  // Queues a command that the master confirms. False, without a call of `done`, before the first
  // dial, from the master's notice that it ends the connection, and after the end.
  bool send(OutgoingCommand command, HopCallback done = {});
  // Handles `cmd` after `delay` as if the master had just sent it.
  void PushToPendingCallbackQueue(const CmdData& cmd, std::chrono::seconds delay);

  std::string GetConnUUID() const;
  // The address that `connect` chose.
  LinkTarget target() const { return target_.read(); }
  std::string GetRemoteIp() const { return target().ip; }
  int GetRemotePort() const { return target().port; }
  KelvoChannelType GetConnectorType() const { return target().channel; }
  // The kind of the link in use.
  KelvoConnectionType GetConnectionType() const;
  // Whether the link in use, or the one being dialled, goes through a relay, which reliable UDP
  // from outside never does. Before the first dial, that of a master known by its WAN id alone
  // does.
  bool relayed() const;
  // The local adaptor of the link; null until the first connect request.
  std::shared_ptr<NetAdaptor> adaptor() const;

  bool IsConnectionEstablished() const;
  // True from the first dial until the end has been reported, also between two links.
  bool isConnected() const;
  bool closed_called() const;
  // The code that the connection has ended with, or would end with now. One that never became
  // available ends with the code given to `connect`, unless a close gave a reason other than 0.
  int closed_reason() const;
  bool NeedRetainConnection() const { return false; }

 protected:
  ConnectionToMaster(LinkServices& services, LinkOptions options);
  ~ConnectionToMaster();

  LinkEngine& engine() const { return *engine_; }
  // Starts the network thread. Without an address it only reports the end, with `none_reason`.
  void StartAt(const std::optional<LinkTarget>& chosen, int none_reason);
  void set_failed_errorcode(int code) { failed_errorcode_ = code; }
  bool was_available() const { return was_available_; }

  virtual void ReportAvailable(KelvoConnectionType /*type*/) {}
  virtual void ReportChanged(KelvoConnectionType /*type*/) {}
  virtual void ReportEnd(int /*reason*/) {}

  LinkTarget NextTarget() override { return target(); }
  void OnHandshakeFailed(int error) override { CloseByReason(error); }
  Redial OnHandshakeLost(int in_a_row) override;
  void OnEstablished() override;
  void OnTick() override;
  void OnEnded() override;

  // Logs the failure and closes the connection with `reason`.
  Redial GiveUpDialing(const DialFailure& failure, int reason);

 private:
  void WaitForEnd(const char* name);
  void BecomeAvailable();

  LinkServices& services_;
  const std::unique_ptr<LinkEngine> engine_;
  zemba::ThreadSafe<LinkTarget, std::mutex> target_;
  std::atomic<int> failed_errorcode_{kErrorNotEstablished};
  std::atomic<bool> was_available_{false};
  KelvoConnectionType reported_type_ = kKelvoConnectionDirect;  // Network thread.
};

}  // namespace kelvo::core
