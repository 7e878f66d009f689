#pragma once

#include <cstddef>

namespace kelvo::core {

// Marks a stretch of work on the calling thread that may write to many links, such as a pass over
// a burst of commands. Within it the thread writes its first few messages at once and leaves the
// others to the links' own network threads, which write them in parallel while the work goes on;
// but once a network thread falls behind, the calling thread writes too, so that both share the
// system calls instead of one waiting for the other. Stretches nest.
class WriteBurst {
 public:
  WriteBurst() { ++depth_; }
  ~WriteBurst();
  WriteBurst(const WriteBurst&) = delete;
  WriteBurst& operator=(const WriteBurst&) = delete;

  // Counts a message that the calling thread is about to write, and tells whether it should write
  // it itself, given how many hand-overs the link's network thread has yet to take up. Always true
  // outside a burst.
  static bool MayWriteAtOnce(size_t network_backlog);

 private:
  // As many as an answer and a command on its heels: what one command alone makes the master write.
  static constexpr size_t kWritesAtOnce = 2;
  // The calling thread has the rest of its work to get through, so it lets a network thread fall a
  // few hand-overs behind before it writes as well.
  static constexpr size_t kBacklogToShare = 3;

  static thread_local size_t depth_;
  static thread_local size_t writes_;
};

}  // namespace kelvo::core
