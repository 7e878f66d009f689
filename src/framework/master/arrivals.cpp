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

bool Arrivals::TakeNext(Arrival& next, zemba::TimePoint now) {
  // Let go of after the lock: it may hold the last reference to its link.
  Arrival handled = std::exchange(next, InboundPackage{});
  std::lock_guard lock(mutex_);
  KeepRoomOf(handled);
  if (order_.empty()) {
    streak_ = nullptr;
    return false;
  }
  auto taken = order_.begin();
  if ((*taken)->link.get() == streak_ && now - streak_began_ >= kTurn && lanes_.size() > 1) {
    taken =
        std::ranges::find_if(order_, [&](const Lane* lane) { return lane->link.get() != streak_; });
  }
  Lane& lane = **taken;
  order_.erase(taken);
  if (lane.link.get() != streak_) {
    streak_ = lane.link.get();
    streak_began_ = now;
  }
  next = std::move(lane.waiting.front());
  lane.waiting.pop_front();
  Unload(lane, BytesOf(next));
  return true;
}

void Arrivals::TakeAll(std::vector<Arrival>& all) {
  std::lock_guard lock(mutex_);
  for (auto& [link, lane] : lanes_) {
    for (Arrival& arrival : lane.waiting) all.push_back(std::move(arrival));
    if (lane.paused) lane.link->SetReadingPaused(false);
  }
  lanes_.clear();
  order_.clear();
}

const IConnection* Arrivals::LinkOf(const Arrival& arrival) {
  if (const auto* package = std::get_if<InboundPackage>(&arrival)) return package->link.get();
  return std::get<std::unique_ptr<JoinRequest>>(arrival)->link.get();
}

size_t Arrivals::BytesOf(const Arrival& arrival) {
  const auto* package = std::get_if<InboundPackage>(&arrival);
  return kArrivalBytes + (package ? package->body.size() : 0);
}

bool Arrivals::Keep(Arrival arrival) {
  const bool first = order_.empty();
  const IConnection* key = LinkOf(arrival);
  Lane& lane = lanes_[key];
  if (!lane.link) {
    const auto* package = std::get_if<InboundPackage>(&arrival);
    lane.link = package ? package->link : std::get<std::unique_ptr<JoinRequest>>(arrival)->link;
  }
  order_.push_back(&lane);
  lane.bytes += BytesOf(arrival);
  lane.waiting.push_back(std::move(arrival));
  if (!lane.paused && lane.bytes > kShareBytes) {
    lane.paused = true;
    lane.link->SetReadingPaused(true);
  }
  return first;
}

void Arrivals::KeepRoomOf(Arrival& handled) {
  auto* package = std::get_if<InboundPackage>(&handled);
  // A short body has no room of its own to give.
  if (!package || spare_bodies_.size() == kMaxSpareBodies ||
      package->body.capacity() <= std::string().capacity() ||
      package->body.capacity() > InboundPackage::kReusedBodyBytes) {
    return;
  }
  package->body.clear();
  spare_bodies_.push_back(std::move(package->body));
}

void Arrivals::Unload(Lane& lane, size_t bytes) {
  lane.bytes -= bytes;
  if (lane.paused && lane.bytes <= kShareBytes / 2) {
    lane.paused = false;
    lane.link->SetReadingPaused(false);
  }
  if (lane.waiting.empty()) lanes_.erase(lane.link.get());
}

}  // namespace kelvo::core
