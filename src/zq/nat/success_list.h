#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "kelvo/zq_net.h"
#include "zq/address_text.h"

namespace kelvo::core::nat {

// The addresses that are known to work. Only one that beats all before it is kept, since no other
// can be chosen and a peer may name any number. `mutex_` guards them.
class SuccessList {
 public:
  // A known address keeps its class.
  void Add(const ClassedAddress& entry) {
    const std::lock_guard lock(mutex_);
    if (!entries_.empty() && entry.address_class >= entries_.back().address_class) return;
    const bool known = std::ranges::any_of(entries_, [&](const ClassedAddress& other) {
      return zq_addr_cmp(&other.address, &entry.address) == 0;
    });
    if (!known) entries_.push_back(entry);
  }

  // The earliest entry of the most preferred class.
  std::optional<ClassedAddress> Best() const {
    const std::lock_guard lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    return entries_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ClassedAddress> entries_;
};

}  // namespace kelvo::core::nat
