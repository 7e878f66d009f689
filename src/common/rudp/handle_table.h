#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/rudp/zqrudp.h"

namespace kelvo::core::rudp {

// Sockets and channels draw from one sequence, so neither can be taken for the other.
inline zqrudp_socket_t NewHandle() {
  static std::atomic<uint64_t> last = 0;
  return HandleFromNumber(++last);
}

// The objects of one kind behind their handles. For any thread; `mutex_` guards the table.
template <typename T>
class HandleTable {
 public:
  // Never destroyed, because a host may still call in from its own static destructors.
  static HandleTable& Instance() {
    static auto* const table = new HandleTable;
    return *table;
  }

  zqrudp_socket_t Add(std::shared_ptr<T> object, zqrudp_socket_t handle = NewHandle()) {
    std::lock_guard lock(mutex_);
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  // Null for an unknown handle, as is the result of Take.
  std::shared_ptr<T> Find(zqrudp_socket_t handle) const {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(handle);
    return found == objects_.end() ? nullptr : found->second;
  }

  std::shared_ptr<T> Take(zqrudp_socket_t handle) {
    std::lock_guard lock(mutex_);
    auto node = objects_.extract(handle);
    return node ? std::move(node.mapped()) : nullptr;
  }

  auto Snapshot() const {
    std::lock_guard lock(mutex_);
    return objects_;
  }

  auto TakeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(objects_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<zqrudp_socket_t, std::shared_ptr<T>> objects_;
};

}  // namespace kelvo::core::rudp
