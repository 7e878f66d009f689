#include "framework/master/arrivals.h"

#include <algorithm>
#include <utility>

#include "zemba/large_buffer.h"

namespace kelvo::core {

bool Arrivals::Put(Arrival arrival) {
  std::lock_guard lock(mutex_);
  return Keep(std::move(arrival));
}

bool Arrivals::Put(InboundPackage package, std::string_view body) {
  if (body.size() > InboundPackage::kReusedBodyBytes) {
    package.body = zemba::CopyOfBytes(body);
    return Put(std::move(package));
  }
  std::lock_guard lock(mutex_);
  if (!spare_bodies_.empty()) {
    package.body.swap(spare_bodies_.back());
    spare_bodies_.pop_back();
  }
  package.body.assign(body);
  return Keep(std::move(package));
}

bool Arrivals::TakeBurst() {
  LetGo();
  ReleaseHandled();
  {
    std::lock_guard lock(mutex_);
    ApplyHandled();
    // Mostly all that was taken has been handled, and the burst takes its place without a move.
    if (taken_.empty()) {
      taken_.swap(put_);
    } else {
      burst_.swap(put_);
    }
  }
  gone_.clear();
  for (Arrival& arrival : burst_) taken_.push_back(std::move(arrival));
  burst_.clear();
  return !taken_.empty();
}

Arrivals::Arrival* Arrivals::TakeNext(zemba::TimePoint now) {
  LetGo();
  if (next_ == taken_.size()) {
    EndStreak();
    return nullptr;
  }
  const auto first = taken_.begin() + static_cast<std::ptrdiff_t>(next_);
  const IConnection* link = LinkOf(*first).get();
  if (link == streak_ && now - streak_began_ >= kTurn) {
    // Each other link that waits has one before the link whose turn is over has the next, so that
    // the last of them is not held up by a turn for each one ahead of it.
    const auto other = std::find_if(first + 1, taken_.end(), [&](const Arrival& arrival) {
      const IConnection* waiting = LinkOf(arrival).get();
      return waiting != link && std::ranges::find(given_way_to_, waiting) == given_way_to_.end();
    });
    if (other != taken_.end()) {
      // The other link's arrival goes first, and the rest keep their order.
      std::rotate(first, other, other + 1);
      given_way_to_.push_back(LinkOf(*first).get());
      return HandOut(*first);
    }
    // Nobody else waits, so the turn goes on, and the next look is a turn away.
    streak_began_ = now;
    given_way_to_.clear();
  }
  if (link != streak_) {
    streak_ = link;
    streak_began_ = now;
    given_way_to_.clear();
  }
  return HandOut(*first);
}

Arrivals::Arrival* Arrivals::HandOut(Arrival& arrival) {
  ++next_;
  handed_out_ = true;
  const IConnection* link = LinkOf(arrival).get();
  // A link's arrivals mostly come one after another, and each costs a look-up under the lock.
  if (!handled_.empty() && handled_.back().first == link) {
    handled_.back().second += BytesOf(arrival);
  } else {
    handled_.emplace_back(link, BytesOf(arrival));
  }
  return &arrival;
}

void Arrivals::LetGo() {
  if (!std::exchange(handed_out_, false)) return;
  auto* package = std::get_if<InboundPackage>(&taken_[next_ - 1]);
  if (!package) return;
  // A short body has no room of its own to give.
  if (handled_bodies_.size() < kMaxSpareBodies &&
      package->body.capacity() > std::string().capacity() &&
      package->body.capacity() <= InboundPackage::kReusedBodyBytes) {
    package->body.clear();
    handled_bodies_.push_back(std::move(package->body));
  } else {
    package->body = std::string();
  }
}

bool Arrivals::Settle() {
  LetGo();
  ReleaseHandled();
  {
    std::lock_guard lock(mutex_);
    ApplyHandled();
  }
  gone_.clear();
  if (!taken_.empty()) return true;
  // A task that yields right after the last arrival did not look for more. The turn of that
  // arrival's link ends with it all the same, so that the link's next package, however much later,
  // does not count the idle time as its own.
  EndStreak();
  return false;
}

void Arrivals::EndStreak() {
  streak_ = nullptr;
  given_way_to_.clear();
}

void Arrivals::TakeAllPut(std::vector<Arrival>& all) {
  std::lock_guard lock(mutex_);
  for (Arrival& arrival : put_) all.push_back(std::move(arrival));
  put_.clear();
  // None of it will be handled, nor what the network thread still has.
  for (auto& [link, share] : shares_) {
    if (share.paused) share.link->SetReadingPaused(false);
  }
  shares_.clear();
  last_put_ = nullptr;
}

void Arrivals::TakeAll(std::vector<Arrival>& all) {
  LetGo();
  ReleaseHandled();
  for (Arrival& arrival : taken_) all.push_back(std::move(arrival));
  taken_.clear();
  TakeAllPut(all);
}

// The links of a run's arrivals are let go of together, since a link's count of holders that
// another thread has just raised costs the most to lower.
void Arrivals::ReleaseHandled() {
  taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(next_));
  next_ = 0;
}

const LinkPtr& Arrivals::LinkOf(const Arrival& arrival) {
  if (const auto* package = std::get_if<InboundPackage>(&arrival)) return package->link;
  return std::get<std::unique_ptr<JoinRequest>>(arrival)->link;
}

InboundPackage Arrivals::OverrunWord(Arrival arrival) {
  InboundPackage word;
  if (auto* package = std::get_if<InboundPackage>(&arrival)) {
    word.link = std::move(package->link);
    word.uuid = std::move(package->uuid);
  } else {
    word.link = std::move(std::get<std::unique_ptr<JoinRequest>>(arrival)->link);
    // A link that has not joined belongs to no connection, and goes alone.
    word.uuid = word.link->SharedUniqueId();
    if (!word.uuid) word.uuid = std::make_shared<const std::string>();
  }
  word.overran = true;
  return word;
}

// A connect request keeps what it carries, an info of up to 64 KiB among it, and a link may send
// any number of them.
size_t Arrivals::BytesOf(const Arrival& arrival) {
  if (const auto* package = std::get_if<InboundPackage>(&arrival)) {
    return kArrivalBytes + package->body.size();
  }
  return kArrivalBytes + std::get<std::unique_ptr<JoinRequest>>(arrival)->fields.ByteSizeLong();
}

bool Arrivals::Keep(Arrival arrival) {
  const bool first = put_.empty();
  const LinkPtr& link = LinkOf(arrival);
  if (!last_put_ || last_put_->link != link) last_put_ = &shares_[link.get()];
  Share& share = *last_put_;
  if (!share.link) {
    share.link = link;
    share.pausable = link->CanPauseReading();
  }
  if (share.overrun) return false;
  if (!share.pausable && share.bytes + BytesOf(arrival) > kUnpausedShareBytes) {
    share.overrun = true;
    arrival = OverrunWord(std::move(arrival));
  }
  share.bytes += BytesOf(arrival);
  if (share.pausable && !share.paused && share.bytes > kShareBytes) {
    share.paused = true;
    share.link->SetReadingPaused(true);
  }
  put_.push_back(std::move(arrival));
  return first;
}

void Arrivals::ApplyHandled() {
  for (std::string& body : handled_bodies_) {
    if (spare_bodies_.size() == kMaxSpareBodies) break;
    spare_bodies_.push_back(std::move(body));
  }
  handled_bodies_.clear();
  for (const auto& [link, bytes] : handled_) {
    const auto found = shares_.find(link);
    if (found == shares_.end()) continue;
    Share& share = found->second;
    share.bytes -= bytes;
    if (share.paused && share.bytes <= kShareBytes / 2) {
      share.paused = false;
      share.link->SetReadingPaused(false);
    }
    if (share.bytes == 0) {
      if (last_put_ == &share) last_put_ = nullptr;
      gone_.push_back(std::move(share.link));
      shares_.erase(found);
    }
  }
  handled_.clear();
}

}  // namespace kelvo::core
