#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/common/send_request.h"
#include "framework/master/admission.h"
#include "framework/master/arrivals.h"
#include "framework/master/command_intake.h"
#include "framework/master/connection_supervisor.h"
#include "framework/master/connection_table.h"
#include "framework/master/handshake.h"
#include "framework/master/kelvo_master_dispatch.h"
#include "framework/master/waiting_links.h"
#include "kelvo/zemba/executor.h"

namespace kelvo::core {

// The master's front to the session: every package from a servant, on whatever kind of link, and
// every command from the master itself enters here. It owns the "KelvoMasterNetwork" thread, to
// which the logical connections and the dispatch belong, and which never waits for another.
//
// Any thread may call it. While it is stopped, work is dropped and connect requests are refused.
class KelvoMasterNetwork {
 public:
  // How long a servant that was told of a lingering close has before the real one.
  static constexpr std::chrono::milliseconds kCloseLingerDelay{500};
  // How long the thread takes arrivals before it lets its other work, such as its timers and the
  // master's own sends, have a turn.
  static constexpr std::chrono::milliseconds kArrivalsTurn{5};

  explicit KelvoMasterNetwork(KelvoMasterContext& context);

  // On return the master is the teacher and has its session-id seed. False when it runs already,
  // or gets no key or no thread.
  bool Start(const std::string& master_id);
  // Closes every connection and finishes the queued work.
  void Stop();

  // Takes one whole package on the thread of the transport that read it. An `adaptor` of the relay
  // type marks the link as relayed.
  void HandleNetMessage(const NetAdaptor& adaptor, const LinkPtr& link, const char* data, int len);
  // Takes word that `link` sent a package that was refused unread, after which nothing more of it
  // is read. Its connection ends behind the packages that came before.
  void HandleUnreadablePackage(const LinkPtr& link);

  // Tracks and queues a command of the master's own. Returns its sid, or -2 while stopped. A
  // master queues every command alike, so `at_once` means nothing here.
  int64_t SendCmd(SendRequest request);
  // Sends every participant the master's record as it then stands.
  void OnMasterInfoUpdated();
  // Has every connection write whatever its queue releases.
  void FlushPendingMsgs();

  // `id` is a uuid or a bound user id. The others hear of it at the next supervision pass.
  void Close(const std::string& id, int reason);
  void CloseAll();
  // Returns when it is done, so not on the network's own thread.
  void CloseAllByAdaptor(const std::string& adaptor_uuid);

  KelvoMasterDispatch& master_dispatch() { return dispatch_; }
  // The listeners' links that have not joined; it closes those that stay too long.
  WaitingLinks& waiting_links() { return waiting_links_; }

 private:
  bool Post(zemba::FixedThreadPoolExecutor::Task task);
  void JoinAsTeacher(const std::string& master_id);
  void HandleCmdData(const LinkPtr& link, const Header& header, std::string_view body);
  void Deliver(Arrivals::Arrival arrival);
  void HandleArrivalsSoon();
  void HandleArrivals();
  void Refuse(const Arrivals::Arrival& arrival);
  void RouteOwnCommand(CmdData& cmd, const SendNotify& notify);
  // Closes them all with -4 for the servants, and fails what waits for them with `unconfirmed`.
  void CloseEveryConnection(KelvoError unconfirmed);
  void CloseAfterLinger(const std::weak_ptr<ReconnectableConnection>& lingering);

  KelvoMasterContext& context_;
  const LoggerPtr logger_;
  const ParticipantPtr master_connection_;
  KelvoMasterDispatch dispatch_;
  ConnectionTable connections_;
  Handshake handshake_;
  Admission admission_;
  CommandIntake intake_;
  ConnectionSupervisor supervisor_;
  Arrivals arrivals_;
  WaitingLinks waiting_links_;

  // Serialises `Start` and `Stop`.
  std::mutex start_mutex_;
  // Last, so that its thread ends before anything that its tasks use.
  zemba::FixedThreadPoolExecutor executor_;
};

}  // namespace kelvo::core
