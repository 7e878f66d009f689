#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvo::test {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// How long to wait for something that should happen. Only a failing test waits it out, so it is
// generous enough for a busy machine under a sanitizer.
inline constexpr Duration kPatience = 20s;

class Stopwatch {
 public:
  Duration elapsed() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Whether `condition` came true within `limit`. For state that announces no event.
template <typename Condition>
[[nodiscard]] bool WaitUntil(Condition condition, Duration limit = kPatience) {
  for (const Stopwatch watch; !condition(); std::this_thread::sleep_for(5ms)) {
    if (watch.elapsed() > limit) return false;
  }
  return true;
}

// Events that any thread pushes and the test takes.
template <typename T>
class Inbox {
 public:
  void Push(T event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    pushed_.notify_all();
  }

  // Takes the oldest event, or nothing if none comes within `limit`.
  std::optional<T> Take(Duration limit = kPatience) {
    return TakeIf([](const T&) { return true; }, limit);
  }

  // Takes the oldest event that `matches`, and leaves the others.
  template <typename Predicate>
  std::optional<T> TakeIf(Predicate matches, Duration limit = kPatience) {
    std::unique_lock lock(mutex_);
    auto found = events_.end();
    const bool came = pushed_.wait_for(lock, limit, [&] {
      found = std::find_if(events_.begin(), events_.end(), matches);
      return found != events_.end();
    });
    if (!came) return std::nullopt;
    std::optional<T> event = std::move(*found);
    events_.erase(found);
    return event;
  }

  // Waits until `count` events are there, or `limit` has passed, and takes all that are.
  std::vector<T> TakeAll(size_t count = 0, Duration limit = kPatience) {
    std::unique_lock lock(mutex_);
    pushed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    std::vector<T> all(std::move_iterator(events_.begin()), std::move_iterator(events_.end()));
    events_.clear();
    return all;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<T> events_;
};

}  // namespace kelvo::test
