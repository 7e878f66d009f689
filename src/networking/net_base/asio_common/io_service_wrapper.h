#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "networking/net_base/asio_common/io_poller.h"
#include "zemba/object.h"

namespace kelvo::core {

// Something that keeps operations pending on a network thread.
class IoClient {
 public:
  // Called on that thread when it is about to end. The thread waits for the pending operations, so
  // the client must see to it that they all complete soon.
  virtual void OnIoStopping() = 0;

 protected:
  ~IoClient() = default;
};

// One io context and the thread that runs it. Transports share its ownership, so their sockets
// never outlive the context; and no handler is ever left in it, so they don't keep each other
// alive.
//
// `mutex_` orders posting against stopping. The list of clients belongs to the network thread.
class IoServiceWrapper final : public IoPollerInterface,
                               public std::enable_shared_from_this<IoServiceWrapper> {
 public:
  explicit IoServiceWrapper(const std::string& name);

  // Each is called once, by the pool. `Start` throws `std::system_error` when the process is out of
  // threads or descriptors.
  void Start();
  void Stop();

  bool AddTimeoutItem(const std::weak_ptr<TimeoutItem>& item) override;
  bool PostTask(std::function<void()> task) override;
  // Like `PostTask`; with `wait` it returns when the task has run.
  bool PostTask(std::function<void()> task, bool wait);
  // Like `PostTask`, but queues the task even on the network thread.
  bool QueueTask(std::function<void()> task);
  // Like `QueueTask`, but the tasks queued while the thread is busy elsewhere wait in one list and
  // take one turn of the thread together, in order: one hand-over and at most one wake-up for all.
  bool QueueInTurn(std::function<void()> task);
  // How many tasks queued in turns have not yet run: a sign of how far behind the thread is.
  size_t turn_backlog() const { return turn_backlog_.load(std::memory_order_relaxed); }

  // Network thread: tells `client` when the thread stops, after the clients attached before it.
  // False when that moment has passed.
  bool Attach(std::weak_ptr<IoClient> client);

  bool IsOwnThread() const;
  asio::io_context& context() { return context_; }

 private:
  void IoServiceRunOne();
  void RunTurn();
  bool Refuse();
  void LogFailedHandler(const std::exception& error);
  void StopClients();

  zemba::Object<IoServiceWrapper> object_;
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread thread_;

  std::mutex mutex_;
  bool accepting_ = false;
  std::vector<std::function<void()>> next_turn_;  // Under `mutex_`.
  std::atomic<size_t> turn_backlog_ = 0;

  std::vector<std::function<void()>> turn_;  // The one running; kept for its room.

  std::vector<std::weak_ptr<IoClient>> clients_;
  bool stopping_ = false;
};

}  // namespace kelvo::core
