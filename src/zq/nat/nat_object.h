#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/zq_nat.h"
#include "zemba/clock.h"
#include "zq/kvlist.h"
#include "zq/nat/candidate_list.h"
#include "zq/nat/punch_socket.h"
#include "zq/nat/socket_waiter.h"
#include "zq/nat/success_list.h"
#include "zq/stun/stun_client.h"
#include "zq/stun/turn_client.h"

namespace kelvo::core::nat {

// One side of a hole punch; kelvo/zq_nat.h describes the procedure. Its thread owns the sockets
// and both clients, and raises every event. Other threads reach only the two address lists, which
// lock themselves, the stop flag, and the thread itself, under `thread_mutex_`.
class NatObject {
 public:
  NatObject(KvListPtr options, UdpSocket socket);
  // Waits for the thread without stopping it.
  ~NatObject() { Wait(); }

  // Both only before Run.
  void SetOwner(void* user, zq_event_callback callback);
  void SetTransforms(void* context, zqnat_transform send, zqnat_transform receive);

  // Throws when the thread cannot start. Later calls do nothing.
  void Run();
  void Stop();
  void Wait();
  void PutCommand(const char* text);

  void* user() const { return user_; }
  zq_kvlist* options() const { return options_.get(); }
  zq_turn* turn() const { return turn_.get(); }

 private:
  // Read once, so that the owner may look at the option list while the thread runs.
  struct Settings {
    explicit Settings(const zq_kvlist* options);

    bool is_chooser;
    bool announces_inner_addresses;
    std::chrono::seconds time_limit;
    std::chrono::seconds inner_only_period;
    std::string my_auth;
    std::string peer_auth;
  };

  void ThreadMain();
  // Nothing when stopped or out of time.
  std::optional<ClassedAddress> FindPath();
  void AnnounceInnerAddresses();

  void ReadPunchSocket();
  void HandleStunMessage(std::span<const uint8_t> datagram, const sockaddr_in& source);
  void HandlePunchMessage(const PunchMessage& message, const sockaddr_in& source);
  void ReadTurnSocket();

  std::optional<ClassedAddress> Choose(zemba::TimePoint now) const;
  void SendWhatIsDue(zemba::TimePoint now);

  void ReportSuccess(const ClassedAddress& chosen);
  void RaiseCommand(const char* command, const std::vector<ClassedAddress>& addresses);
  void Raise(int message, int error, zq_kvlist* list);

  const KvListPtr options_;
  const KvListPtr auxiliary_ = MakeKvList();
  const Settings settings_;
  const zemba::TimePoint created_ = zemba::Clock::now();
  void* user_ = nullptr;
  zq_event_callback callback_ = nullptr;

  PunchSocket socket_;
  std::unique_ptr<StunClient, decltype(&zq_stun_destroy)> stun_{nullptr, zq_stun_destroy};
  TurnReference turn_;
  CandidateList candidates_;
  SuccessList successes_;

  SocketWaiter waiter_;
  std::atomic<bool> stop_requested_ = false;
  std::mutex thread_mutex_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace kelvo::core::nat
