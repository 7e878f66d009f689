#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace kelvo::core {

// Timeouts are milliseconds: 0 does not wait, kQueueWaitForever has no limit.
inline constexpr uint32_t kQueueWaitForever = UINT32_MAX;

inline constexpr int kQueueShutDown = -1;
inline constexpr int kQueueTimedOut = -2;

// A first-in, first-out queue of the caller's nodes, for any number of threads. The owner sets
// `capacity` and `release` before the first use; `mutex` guards the rest.
struct zq_aq {
  // Releases the nodes that are still queued.
  ~zq_aq();

  // Below 1 the queue is unbounded.
  int capacity = 0;
  // Given each node that is dropped from the queue rather than dequeued. May be null.
  void (*release)(void* node) = nullptr;

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::list<void*> nodes;
  bool shut_down = false;
};

// Makes a queue empty and usable, also after a shutdown. A new queue already is. Returns 0.
int zq_aq_init(zq_aq* queue);

// 0, kQueueTimedOut, or kQueueShutDown even while nodes remain.
int zq_aq_enqueue(zq_aq* queue, void* node, uint32_t timeout);
int zq_aq_dequeue(zq_aq* queue, void** node, uint32_t timeout);

// Releases every node, and with `signal` wakes one producer.
void zq_aq_clear(zq_aq* queue, int signal);

// Fails every waiting and every later enqueue and dequeue.
void zq_aq_shutdown(zq_aq* queue);

// Shuts the queue down and releases its nodes.
void zq_aq_destroy(zq_aq* queue);

}  // namespace kelvo::core
