#include "framework/master/arrivals.h"

#include <utility>

namespace kelvo::core {

bool Arrivals::Put(Arrival arrival) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(arrival));
  return waiting_.size() == 1;
}

void Arrivals::TakeAll(Batch& batch) {
  std::lock_guard lock(mutex_);
  batch.swap(waiting_);
}

}  // namespace kelvo::core
