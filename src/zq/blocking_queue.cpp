#include "zq/blocking_queue.h"

#include <chrono>

namespace kelvo::core {
namespace {

template <typename Ready>
int Await(zq_aq* queue, std::condition_variable& change, std::unique_lock<std::mutex>& lock,
          uint32_t timeout, Ready ready) {
  const auto decided = [&] { return queue->shut_down || ready(); };
  if (timeout == kQueueWaitForever) {
    change.wait(lock, decided);
  } else if (!change.wait_for(lock, std::chrono::milliseconds(timeout), decided)) {
    return kQueueTimedOut;
  }
  return queue->shut_down ? kQueueShutDown : 0;
}

}  // namespace

zq_aq::~zq_aq() { zq_aq_destroy(this); }

int zq_aq_init(zq_aq* queue) {
  zq_aq_clear(queue, 0);
  const std::lock_guard lock(queue->mutex);
  queue->shut_down = false;
  return 0;
}

int zq_aq_enqueue(zq_aq* queue, void* node, uint32_t timeout) {
  std::unique_lock lock(queue->mutex);
  const int result = Await(queue, queue->not_full, lock, timeout, [queue] {
    return queue->capacity < 1 || std::ssize(queue->nodes) < queue->capacity;
  });
  if (result != 0) return result;
  queue->nodes.push_back(node);
  queue->not_empty.notify_one();
  return 0;
}

int zq_aq_dequeue(zq_aq* queue, void** node, uint32_t timeout) {
  std::unique_lock lock(queue->mutex);
  const int result =
      Await(queue, queue->not_empty, lock, timeout, [queue] { return !queue->nodes.empty(); });
  if (result != 0) return result;
  *node = queue->nodes.front();
  queue->nodes.pop_front();
  queue->not_full.notify_one();
  return 0;
}

void zq_aq_clear(zq_aq* queue, int signal) {
  std::list<void*> dropped;
  {
    const std::lock_guard lock(queue->mutex);
    dropped.swap(queue->nodes);
    if (signal) queue->not_full.notify_one();
  }
  if (!queue->release) return;
  for (void* node : dropped) queue->release(node);
}

void zq_aq_shutdown(zq_aq* queue) {
  const std::lock_guard lock(queue->mutex);
  queue->shut_down = true;
  queue->not_empty.notify_all();
  queue->not_full.notify_all();
}

void zq_aq_destroy(zq_aq* queue) {
  zq_aq_shutdown(queue);
  zq_aq_clear(queue, 0);
}

}  // namespace kelvo::core
