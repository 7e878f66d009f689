#include "framework/common/duplicate_filter.h"

namespace kelvo::core {

using std::chrono::milliseconds;

std::optional<milliseconds> DuplicateFilter::Age(int64_t sid, milliseconds now) const {
  const auto found = delivered_at_.find(sid);
  if (found == delivered_at_.end()) return std::nullopt;
  return now - found->second;
}

void DuplicateFilter::Record(int64_t sid, milliseconds now) {
  delivered_at_[sid] = now;
  by_age_.push_back({now, sid});
}

void DuplicateFilter::DropExpired(milliseconds now) {
  for (; !by_age_.empty() && now - by_age_.front().time > kWindow; by_age_.pop_front()) {
    const int64_t sid = by_age_.front().sid;
    if (Age(sid, now) > kWindow) delivered_at_.erase(sid);
  }
}

void DuplicateFilter::Clear() {
  delivered_at_.clear();
  by_age_.clear();
}

}  // namespace kelvo::core
