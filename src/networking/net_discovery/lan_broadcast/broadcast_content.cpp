#include "networking/net_discovery/lan_broadcast/broadcast_content.h"

namespace kelvo::core {

void BroadcastContent::Set(uint64_t session_id, std::string data, std::chrono::seconds duration,
                           std::chrono::seconds interval) {
  session_id_ = session_id;
  data_ = std::move(data);
  remaining_ = duration;
  interval_ = interval;
}

bool BroadcastContent::Cancel(uint64_t session_id) {
  if (session_id != session_id_) return false;
  session_id_ = 0;
  data_.clear();
  return true;
}

bool BroadcastContent::TakeTurn(zemba::TimePoint now) {
  if (data_.empty() || remaining_.count() < 1 || !pace_.Admit(now, interval_)) return false;
  remaining_ -= interval_;
  return true;
}

}  // namespace kelvo::core
