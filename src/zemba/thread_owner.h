#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace zemba {

// Tells an object's own threads from all others, so that it never waits for one of them on that
// very thread. A thread is its own inside a Scope, and for life if one of its own threads started
// it with StartThread.
class ThreadOwner {
 public:
  class [[nodiscard]] Scope {
   public:
    explicit Scope(const ThreadOwner& owner) : former_(std::exchange(current_, owner.id_)) {}
    ~Scope() { current_ = former_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const uint64_t former_;
  };

  bool OwnsThisThread() const { return current_ == id_; }

  // Every thread that may run a host's or a module's code is started with this.
  template <typename Work>
  static std::thread StartThread(Work work) {
    return std::thread([owner = current_, work = std::move(work)]() mutable {
      current_ = owner;
      work();
    });
  }

 private:
  static inline std::atomic<uint64_t> last_id_ = 0;
  static inline thread_local uint64_t current_ = 0;

  // Not the address, which a later owner may have while a thread of this one still runs.
  const uint64_t id_ = ++last_id_;
};

}  // namespace zemba
