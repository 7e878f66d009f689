#pragma once

#include <cstddef>

namespace kelvo::core {

// Marks a stretch of work on the calling thread that may write to many links, such as a pass over
// a burst of commands. Within it only the thread's first few messages are written at once; the
// links' own network threads write the others, in parallel and while the work goes on, rather than
// the work waiting for a system call on each link in turn. Stretches nest.
class WriteBurst {
 public:
  WriteBurst() { ++depth_; }
  ~WriteBurst();
  WriteBurst(const WriteBurst&) = delete;
  WriteBurst& operator=(const WriteBurst&) = delete;

  // Counts a message that the calling thread is about to write, and tells whether it may write it
  // itself. Always true outside a burst.
  static bool MayWriteAtOnce();

 private:
  // As many as an answer and a command on its heels: what one command alone makes the master write.
  static constexpr size_t kWritesAtOnce = 2;

  static thread_local size_t depth_;
  static thread_local size_t writes_;
};

}  // namespace kelvo::core
