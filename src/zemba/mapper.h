#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zemba {

using Mutex = std::recursive_mutex;

// An ordered table of shared objects, each of which lives on while a caller holds it. With `Lock`
// void one thread owns the table; otherwise every operation holds that lock.
template <typename K, typename V, typename Lock = void>
class Mapper {
 public:
  using Pointer = std::shared_ptr<V>;

  Mapper() = default;
  explicit Mapper(std::string name) : name_(std::move(name)) {}

  // A copy shares the values and has a lock of its own.
  Mapper(const Mapper& other) { *this = other; }
  Mapper& operator=(const Mapper& other) {
    if (this == &other) return *this;
    std::unique_lock theirs(other.lock_);
    auto table = other.table_;
    auto name = other.name_;
    theirs.unlock();
    std::lock_guard ours(lock_);
    table_.swap(table);
    name_.swap(name);
    return *this;
  }

  void set_name(const std::string& name) {
    std::lock_guard guard(lock_);
    name_ = name;
  }

  size_t size() const {
    std::lock_guard guard(lock_);
    return table_.size();
  }
  bool empty() const { return size() == 0; }

  // The value under `key`; when there is none, a new V(args...).
  template <typename... Args>
  Pointer InsertGet(const K& key, bool& inserted, Args&&... args) {
    std::lock_guard guard(lock_);
    auto entry = table_.find(key);
    inserted = entry == table_.end();
    if (inserted)
      entry = table_.emplace(key, std::make_shared<V>(std::forward<Args>(args)...)).first;
    return entry->second;
  }

  // The value under `key`; when there is none, `object`.
  Pointer InsertGetObj(const K& key, bool& inserted, const Pointer& object) {
    std::lock_guard guard(lock_);
    const auto [entry, is_new] = table_.try_emplace(key, object);
    inserted = is_new;
    return entry->second;
  }

  template <typename... Args>
  Pointer ReplaceGet(const K& key, Args&&... args) {
    Pointer value = std::make_shared<V>(std::forward<Args>(args)...);
    Pointer former;
    std::lock_guard guard(lock_);
    former = std::exchange(table_[key], value);
    return value;
  }

  Pointer Find(const K& key) const {
    std::lock_guard guard(lock_);
    const auto entry = table_.find(key);
    return entry == table_.end() ? nullptr : entry->second;
  }

  bool Contains(const K& key) const {
    std::lock_guard guard(lock_);
    return table_.contains(key);
  }

  // The value is released after the table is whole again and unlocked, as in Clear.
  bool DoDelete(const K& key) {
    typename Table::node_type removed;
    std::lock_guard guard(lock_);
    removed = table_.extract(key);
    return !removed.empty();
  }

  void Clear() {
    Table removed;
    std::lock_guard guard(lock_);
    removed.swap(table_);
  }

  // The values as they are now, in key order.
  std::vector<Pointer> Values() const {
    std::lock_guard guard(lock_);
    std::vector<Pointer> values;
    values.reserve(table_.size());
    for (const auto& entry : table_) values.push_back(entry.second);
    return values;
  }

  // Calls visit(value) in key order, under the lock: it must not change the table.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    std::lock_guard guard(lock_);
    for (const auto& entry : table_) visit(entry.second);
  }

  // Calls visit(value) for a copy of the table, without the lock: it may change the table.
  template <typename Visit>
  void CopyForEach(Visit&& visit) const {
    for (const Pointer& value : Values()) visit(value);
  }

  // Calls visit(key, value, remove) under the lock, and removes the entries for which it says so.
  template <typename Visit>
  void ForEachDelete(Visit&& visit) {
    std::lock_guard guard(lock_);
    for (auto entry = table_.begin(); entry != table_.end();) {
      bool remove = false;
      visit(entry->first, std::as_const(entry->second), remove);
      entry = remove ? table_.erase(entry) : std::next(entry);
    }
  }

 private:
  using Table = std::map<K, Pointer>;

  struct NoLock {
    void lock() {}
    void unlock() {}
  };

  mutable std::conditional_t<std::is_void_v<Lock>, NoLock, Lock> lock_;
  Table table_;
  std::string name_;
};

}  // namespace zemba
