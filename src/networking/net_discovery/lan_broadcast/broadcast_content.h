#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "networking/net_discovery/lan_broadcast/pace.h"

namespace kelvo::core {

// Bytes of the host that ride in the announcements for a while. Used on the sender's thread only.
class BroadcastContent {
 public:
  // Leaves room in one datagram for the rest of the announcement.
  static constexpr int kMaxBytes = 49151;

  void Set(uint64_t session_id, std::string data, std::chrono::seconds duration,
           std::chrono::seconds interval);
  // False when the content belongs to another session.
  bool Cancel(uint64_t session_id);

  // Called once a pass: whether this one carries the content, which uses up one interval of it.
  bool TakeTurn(zemba::TimePoint now);

  uint64_t session_id() const { return session_id_; }
  const std::string& data() const { return data_; }

 private:
  uint64_t session_id_ = 0;
  std::string data_;
  std::chrono::seconds remaining_{0};
  std::chrono::seconds interval_{0};
  Pace pace_;
};

}  // namespace kelvo::core
