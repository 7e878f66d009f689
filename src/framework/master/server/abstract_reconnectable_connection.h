#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/master/server/reconnectable_connection_info.h"
#include "framework/master/throttle.h"
#include "kelvo/errors.h"
#include "kelvo/types.h"

namespace kelvo::core {

class BroadCastNotify;
class CmdData;

// One participant as the dispatch sees it: a servant behind a link, or the master itself.
// Any thread may call it; `identity_mutex_` guards what is neither constant nor atomic.
class AbstractReconnectableConnection {
 public:
  // Hears, once, whether the participant took the command: 0, or why it never will.
  using Completion = std::function<void(KelvoError)>;
  using Arrival = std::shared_ptr<const ReconnectableConnectionInfo>;

  // The remote ip of a participant that has no link.
  static constexpr const char* kNOIP = "noip";
  static constexpr std::chrono::milliseconds kActivityLogInterval{60'001};

  AbstractReconnectableConnection(std::string uuid, int proto_ver, int os_type, int os_version);
  virtual ~AbstractReconnectableConnection() = default;

  // Both sends replace the targets and the key of `cmd` by this participant's and leave the payload
  // alone, so one command can go to many participants without copies.

  // Numbers `cmd` and delivers it once and in order, across reconnects. Returns 0 once the
  // participant's queue has taken it, or else the error that `done` hears too: -2 for a command
  // that can never be sent, such as one that no package can carry with this participant's id and
  // key, and -4 once the connection has closed.
  virtual KelvoError SendMsg(CmdData& cmd, Completion done) = 0;
  KelvoError SendMsg(CmdData& cmd) { return SendMsg(cmd, nullptr); }
  // Writes `cmd` now, with the numbers that it has; it is lost when there is no link.
  virtual void SendMsgNoAck(CmdData& cmd) = 0;
  // Whether a relayed copy of about `bytes` may be queued: 0, or -77 when the master would keep
  // more than it keeps for this participant, or for all of them together.
  virtual KelvoError RoomFor(size_t /*bytes*/) { return kErrorNone; }

  // These mean nothing to a participant that has no link.
  virtual void SetKelvoBroadcastSent(bool /*sent*/) {}
  virtual void SendKelvoBroadCast(const BroadCastNotify& /*announcement*/) {}
  virtual void Close(int /*reason*/) {}
  virtual void CloseAfterSeconds(std::chrono::seconds /*delay*/) {}
  // 0 while it is open.
  virtual int GetCloseReason() const { return 0; }

  // The uuid of the connect request.
  const std::string& GetOriginUUID() const { return origin_uuid_; }
  // The id that it answers to now: the bound user id, or else the origin uuid.
  std::string GetUUID() const;
  // The same into `id`, reusing its storage.
  void CopyUUIDTo(std::string& id) const;
  // An empty `uid` ends the binding.
  void SetUID(const std::string& uid);

  std::string GetRemoteIp() const;
  // Never null, and never changed once it has been handed out.
  Arrival connection_info() const;
  KelvoConnectionType connection_type() const;
  // The text that the servant's application connected with.
  std::string info() const;
  void set_info(const std::string& info);

  int proto_ver() const { return proto_ver_; }
  int os_type() const { return os_type_; }
  int os_version() const { return os_version_; }
  uint32_t sid_seed() const { return sid_seed_; }
  void set_sid_seed(uint32_t seed) { sid_seed_ = seed; }

  void SetActive(zemba::TimePoint now = zemba::Clock::now()) { last_active_ = now; }
  // Silence begins to count only after `grace`.
  void SetActive(std::chrono::seconds grace) { SetActive(zemba::Clock::now() + grace); }
  zemba::Clock::duration Silence(zemba::TimePoint now) const { return now - last_active_.load(); }
  // True at most once in `kActivityLogInterval`.
  bool NeedLogClientActive() { return activity_lines_.Allows(); }

 protected:
  void set_connection_info(ReconnectableConnectionInfo info);
  void set_remote_ip(const std::string& ip);
  // Takes the key of an earlier send off `cmd`, and names `target` as its one target.
  static void Readdress(CmdData& cmd, const std::string& target);

 private:
  const std::string origin_uuid_;
  const int proto_ver_;
  const int os_type_;
  const int os_version_;
  std::atomic<uint32_t> sid_seed_{0};
  std::atomic<zemba::TimePoint> last_active_{zemba::Clock::now()};
  Throttle activity_lines_{kActivityLogInterval};

  mutable std::mutex identity_mutex_;
  std::string uid_;
  std::string remote_ip_ = kNOIP;
  std::string info_;
  Arrival connection_info_;
};

using ParticipantPtr = std::shared_ptr<AbstractReconnectableConnection>;

}  // namespace kelvo::core
