#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/master/receiver_backlog.h"
#include "framework/master/server/abstract_reconnectable_connection.h"
#include "framework/master/server/link.h"
#include "framework/master/throttle.h"
#include "kelvo/errors.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_protocols/congestion_calc.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "networking/net_protocols/pending_queue.h"
#include "networking/net_protocols/sequence_filter.h"
#include "zemba/clock.h"

namespace kelvo::core {

// The logical connection to one servant or stream sub-channel. It outlives its physical links: the
// unconfirmed commands, the numbering and the heartbeat history carry over to the next one.
//
// Any thread may send. The queue's lock keeps the writes in order, and `link_mutex_`, which is
// taken second, guards the link. Everything else belongs to the "KelvoMasterNetwork" thread.
class ReconnectableConnection final : public AbstractReconnectableConnection {
 public:
  static constexpr std::chrono::seconds kAnnouncementInterval{3};
  // Stream packets are dropped while the link has this much left to write. Nothing else holds back
  // a sender that is faster than its receiver.
  static constexpr size_t kMaxStreamBacklog = 64 * 1024 * 1024;
  // What the link of a servant ended for its backlog may still write: beyond it, the rest is
  // dropped with the link.
  static constexpr size_t kMaxUnreadAtEnd = 1024 * 1024;
  // What the master's answers may leave unread on a link beside what its queue keeps and the
  // streams that it may hold.
  static constexpr size_t kMaxUnreadAnswers = 1024 * 1024;

  // It has no link until `SetPhysicalConnection`.
  ReconnectableConnection(LoggerPtr logger, const RemoteConfig& config, const std::string& uuid,
                          int proto_ver, int os_type, int os_version);

  using AbstractReconnectableConnection::SendMsg;
  KelvoError SendMsg(CmdData& cmd, Completion done) override;
  void SendMsgNoAck(CmdData& cmd) override;
  // The same on `link`, which a package from the servant has just shown to be the current one.
  // Links change on the "KelvoMasterNetwork" thread only, so there it stays current.
  void SendMsgNoAck(CmdData& cmd, IConnection& link);
  // Writes on `link` the acknowledgement of a command, or the answer to a heartbeat when
  // `heartbeat`. While the servant leaves more unread than its streams may and
  // `kMaxUnreadAnswers`, it keeps only the last of each kind instead, since each says all that
  // those before it said, and writes it once the servant has read. On the network thread.
  void Answer(CmdData& answer, IConnection& link, bool heartbeat);
  // Writes what `Answer` kept, if the servant has read enough meanwhile. On the network thread.
  void WriteKeptAnswers();
  KelvoError RoomFor(size_t bytes) override;
  // Counts what the queue keeps in `backlog`, which the master's connections share.
  void CountBacklogIn(std::shared_ptr<ReceiverBacklog> backlog);
  // What the queue keeps until the servant acknowledges it.
  size_t kept_bytes() const { return queue_.kept_bytes(); }
  // Whether it was to keep more than a receiver may, so that it is to end.
  bool past_bound() const { return past_bound_; }
  // Passes on at most one announcement in `kAnnouncementInterval`, naming this link's address.
  void SendKelvoBroadCast(const BroadCastNotify& announcement) override;
  // Begins that interval now, or ends it.
  void SetKelvoBroadcastSent(bool sent) override;
  bool IsKelvoBroadcastSent() const { return announcements_.IsWaiting(); }
  // Writes whatever the queue releases.
  void FlushPendingMsgs();

  // Tells the servant why, drops the link and fails the unconfirmed commands with -4. With
  // `kErrorBadConnectRequest` it only tells the servant.
  void Close(int reason) override { Close(reason, kErrorConnectionClosed); }
  // The same, failing them with `unconfirmed`.
  void Close(int reason, KelvoError unconfirmed);
  void CloseAfterSeconds(std::chrono::seconds delay) override;
  int GetCloseReason() const override { return close_reason_; }
  bool closed() const { return closed_; }
  const LoggerPtr& logger() const { return logger_; }
  // Whether it is closed for good. A delayed close that is due at `now` happens here.
  bool IsClosedByLogic(zemba::TimePoint now);

  // Moves to `link`, closes the former one and writes the unconfirmed commands again.
  void SetPhysicalConnection(const LinkPtr& link, ReconnectableConnectionInfo arrival);
  // Null once the link is gone.
  LinkPtr GetPhysicalConnection() const;
  bool IsCurrentPhysicalConnection(const LinkPtr& link) const;
  void SetClientNetworkAdaptorType(AdaptorType type);

  // The servant has acknowledged everything up to these numbers, over `link`, which is the
  // current one as for SendMsgNoAck.
  void ConfirmSentMsg(uint32_t seq, uint32_t pri_seq, IConnection& link);
  // Judges a command from the servant. The caller sends the acknowledgement.
  OrderVerdict CheckNeedToHandle(const CmdData& cmd);

  void AddHBDelay(std::chrono::milliseconds delay) { congestion_.AddTime(delay); }
  bool IsCongestion() const { return congestion_.IsCongestion(); }
  void SetHBInfo(const HeartBeatDeviceInfo& info) { device_info_ = info; }
  const HeartBeatDeviceInfo& GetHBInfo() const { return device_info_; }

  // Makes this the stream sub-channel of `parent`.
  void SetParentConn(const std::shared_ptr<ReconnectableConnection>& parent) { parent_ = parent; }
  bool IsSubConn() const { return parent_.has_value(); }
  // Null when there is no parent, or none any more.
  std::shared_ptr<ReconnectableConnection> ParentConn() const;

 private:
  void Prepare(CmdData& cmd) const;
  // Whether the servant has read enough of `link` to be answered.
  bool TakesAnswers(IConnection& link) const;
  void WriteAnswer(CmdData& answer, IConnection& link, bool heartbeat);
  // Takes `done` only when the queue keeps the command.
  bool Enqueue(CmdData& cmd, Completion& done);
  void DoFlushPendingMsgs(PendingQueue::Locked& queue, IConnection* link);

  const LoggerPtr logger_;
  PendingQueue queue_;
  // What a flush writes, guarded by the queue's lock. It keeps its room from one flush to the next.
  std::vector<SharedBytes> unsent_;
  Throttle announcements_{kAnnouncementInterval};
  Throttle backlog_warnings_{std::chrono::minutes(1)};
  // Set before the connection is shared, and never changed.
  std::shared_ptr<ReceiverBacklog> backlog_;
  std::atomic<bool> past_bound_{false};
  std::atomic<bool> closed_{false};
  std::atomic<int> close_reason_{0};

  mutable std::mutex link_mutex_;
  std::weak_ptr<IConnection> link_;

  OrderFilter order_;
  // The last answers that the servant was not to be given yet, of each kind. An acknowledgement
  // confirms all up to its number, and a heartbeat's answer stands for those before it.
  std::optional<CmdData> kept_ack_;
  std::optional<CmdData> kept_priority_ack_;
  std::optional<CmdData> kept_heartbeat_answer_;
  std::optional<zemba::TimePoint> close_deadline_;
  CongestionCalc congestion_;
  HeartBeatDeviceInfo device_info_;
  std::optional<std::weak_ptr<ReconnectableConnection>> parent_;
};

using LogicalConnectionPtr = std::shared_ptr<ReconnectableConnection>;

}  // namespace kelvo::core
