#include "framework/master/arrivals.h"

#include <utility>

#include "zemba/large_buffer.h"

namespace kelvo::core {

bool Arrivals::Put(Arrival arrival) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(arrival));
  return waiting_.size() == 1;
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
  waiting_.push_back(std::move(package));
  return waiting_.size() == 1;
}

void Arrivals::TakeAll(Batch& batch) {
  std::lock_guard lock(mutex_);
  batch.swap(waiting_);
}

void Arrivals::GiveBack(Batch& batch) {
  {
    std::lock_guard lock(mutex_);
    for (Arrival& arrival : batch) {
      auto* package = std::get_if<InboundPackage>(&arrival);
      if (spare_bodies_.size() == kMaxSpareBodies) break;
      // A short body has no room of its own to give.
      if (!package || package->body.capacity() <= std::string().capacity() ||
          package->body.capacity() > InboundPackage::kReusedBodyBytes) {
        continue;
      }
      package->body.clear();
      spare_bodies_.push_back(std::move(package->body));
    }
  }
  batch.clear();
}

}  // namespace kelvo::core
