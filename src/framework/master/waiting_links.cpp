#include "framework/master/waiting_links.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kelvo::core {

void WaitingLinks::Enter(const LinkPtr& link, zemba::TimePoint now) {
  LinkPtr shed;
  std::optional<std::chrono::milliseconds> alarm;
  {
    std::lock_guard lock(mutex_);
    // An address is used again only once the link that had it is gone.
    if (const auto known = index_.find(link.get()); known != index_.end())
      EraseLocked(known->second);
    if (CountLocked() >= limit_) DropLeftLocked();
    if (CountLocked() >= limit_) shed = TakeOldestLocked();
    index_[link.get()] = silent_.insert(silent_.end(), {link, link.get(), now});
    alarm = ArmLocked(now);
  }
  Ring(alarm);
  if (shed) Close({shed}, "too many waiting", /*drop=*/true);
}

void WaitingLinks::Hear(const IConnection& link) {
  std::lock_guard lock(mutex_);
  const auto known = index_.find(&link);
  if (known == index_.end() || known->second->heard) return;
  const Queue::iterator entry = known->second;
  // Usually the latest to arrive, or close to it.
  auto after = heard_.end();
  while (after != heard_.begin() && std::prev(after)->since > entry->since) --after;
  heard_.splice(after, silent_, entry);
  entry->heard = true;
}

void WaitingLinks::Join(const IConnection& link) {
  std::lock_guard lock(mutex_);
  if (const auto known = index_.find(&link); known != index_.end()) EraseLocked(known->second);
}

bool WaitingLinks::ShedOldest() {
  LinkPtr shed;
  {
    std::lock_guard lock(mutex_);
    DropLeftLocked();
    shed = TakeOldestLocked();
    // Each link that came after this would take another descriptor, and whatever it freed.
    limit_ = std::min(limit_, std::max<size_t>(CountLocked(), 1));
  }
  if (shed) Close({shed}, "short of descriptors", /*drop=*/true);
  return shed != nullptr;
}

void WaitingLinks::CloseOverdue(zemba::TimePoint now) {
  std::vector<LinkPtr> overdue;
  std::optional<std::chrono::milliseconds> alarm;
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
    DropLeftLocked();
    for (Queue* list : {&silent_, &heard_}) {
      while (!list->empty() && now - list->front().since >= kJoinDeadline) {
        LinkPtr link = list->front().link.lock();
        EraseLocked(list->begin());
        if (link && !link->IsClosed()) overdue.push_back(std::move(link));
      }
    }
    alarm = ArmLocked(now);
  }
  Ring(alarm);
  Close(overdue, "not joined in time", /*drop=*/false);
}

std::optional<std::chrono::milliseconds> WaitingLinks::ArmLocked(zemba::TimePoint now) {
  if (!alarm_ || armed_ || CountLocked() == 0) return std::nullopt;
  armed_ = true;
  const auto since = [](const Queue& list) {
    return list.empty() ? zemba::TimePoint::max() : list.front().since;
  };
  // Rounded up, so that the oldest is due when it rings.
  const auto due = std::min(since(silent_), since(heard_)) + kJoinDeadline;
  return std::chrono::ceil<std::chrono::milliseconds>(
      std::max(due - now, zemba::Clock::duration()));
}

void WaitingLinks::Ring(std::optional<std::chrono::milliseconds> delay) {
  if (!delay || alarm_(*delay)) return;
  std::lock_guard lock(mutex_);
  armed_ = false;
}

size_t WaitingLinks::size() const {
  std::lock_guard lock(mutex_);
  return CountLocked();
}

bool WaitingLinks::HasLeft(const Waiting& waiting) {
  const LinkPtr link = waiting.link.lock();
  return !link || link->IsClosed();
}

void WaitingLinks::DropLeftLocked() {
  for (Queue* list : {&silent_, &heard_}) {
    for (auto at = list->begin(); at != list->end();) at = HasLeft(*at) ? EraseLocked(at) : ++at;
  }
}

LinkPtr WaitingLinks::TakeOldestLocked() {
  for (Queue* list : {&silent_, &heard_}) {
    while (!list->empty()) {
      LinkPtr link = list->front().link.lock();
      EraseLocked(list->begin());
      if (link && !link->IsClosed()) return link;
    }
  }
  return nullptr;
}

WaitingLinks::Queue::iterator WaitingLinks::EraseLocked(Queue::iterator at) {
  // The address of a link that is gone may already be another's, whose entry is newer.
  if (const auto known = index_.find(at->key); known != index_.end() && known->second == at) {
    index_.erase(known);
  }
  const Queue::iterator next = ListOf(*at).erase(at);
  // However they leave: a room that has emptied after a shortage may take newcomers again at once.
  if (CountLocked() <= limit_ / 2) limit_ = kMaxWaiting;
  return next;
}

void WaitingLinks::Close(const std::vector<LinkPtr>& links, const char* reason, bool drop) {
  for (const LinkPtr& link : links) {
    const size_t closed = unlogged_.fetch_add(1) + 1;
    if (log_throttle_.Allows()) {
      unlogged_ -= closed;
      KELVO_LOG(
          logger_, kLogWarning,
          "Close unjoined link, reason = {}, addr = {}, connection_key = {}, closed_since_last "
          "= {}",
          reason, RemoteAddress(*link), link->GetConnectionKey(), closed);
    }
    link->SetUniqueId("");
    if (drop) {
      link->CloseDiscarding();
    } else {
      link->Close();
    }
  }
}

}  // namespace kelvo::core
