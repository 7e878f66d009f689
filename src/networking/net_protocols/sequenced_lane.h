#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "kelvo/errors.h"
#include "networking/net_protocols/send_task.h"

namespace kelvo::core {

// The unconfirmed commands of one number space, numbered from 1 without gaps, with
// confirmed() <= sent() <= assigned(). Guarded by the lock of the PendingQueue that owns it.
class SequencedLane {
 public:
  struct Entry {
    uint32_t number;
    SendTask task;
    std::function<void(KelvoError)> callback;
    // The task's KeptBytes when it was kept, so that releasing it need not look at its bytes.
    size_t kept_bytes = 0;
  };

  // Keeps a command under the number assigned() + 1.
  void Push(SendTask task, std::function<void(KelvoError)> callback);

  bool HasUnsent() const { return in_flight() < entries_.size(); }
  // The next command to write, which then counts as sent. Requires HasUnsent().
  const SendTask& HandOut();
  // Makes every unconfirmed command unsent again.
  void Rewind() { sent_ = confirmed_; }

  // Moves the commands up to `number`, as far as there are any, to the end of `released`.
  void Confirm(uint32_t number, std::vector<Entry>& released);
  // Removes and returns every command, confirming none.
  std::vector<Entry> Abandon();
  // Calls `visit` with each command, in order. It must leave the numbers as they are.
  template <class Visit>
  void ForEach(Visit&& visit) {
    for (Entry& entry : entries_) {
      visit(entry);
      kept_bytes_ -= entry.kept_bytes;
      entry.kept_bytes = entry.task.KeptBytes();
      kept_bytes_ += entry.kept_bytes;
    }
  }

  uint32_t assigned() const { return assigned_; }
  uint32_t sent() const { return sent_; }
  uint32_t confirmed() const { return confirmed_; }
  size_t in_flight() const { return sent_ - confirmed_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // What the commands kept here cost, as SendTask::KeptBytes counts it.
  size_t kept_bytes() const { return kept_bytes_; }
  // Numbers never wrap, since 0 means unsequenced and the peer would take the rest for repeats.
  bool exhausted() const { return assigned_ == UINT32_MAX; }

 private:
  void TakeFirst(size_t count, std::vector<Entry>& taken);

  std::deque<Entry> entries_;
  uint32_t assigned_ = 0;
  uint32_t sent_ = 0;
  uint32_t confirmed_ = 0;
  size_t kept_bytes_ = 0;
};

}  // namespace kelvo::core
