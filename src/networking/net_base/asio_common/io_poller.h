#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zemba::logger {
class Logger;
}

namespace kelvo::core {

class TimeoutItem;

// One network thread. Every socket, timer and event of a transport runs on the one it was made on.
class IoPollerInterface {
 public:
  virtual ~IoPollerInterface() = default;

  // Examines `item` once per timeout period, and calls its `timeout_callback` once when it has
  // timed out. The watch ends with the item. False when the thread is not running.
  virtual bool AddTimeoutItem(const std::weak_ptr<TimeoutItem>& item) = 0;
  // Runs `task` at once when called on this thread, and otherwise queues it in order. A task that
  // was accepted runs even if the thread is stopped next. False when the thread is not running.
  virtual bool PostTask(std::function<void()> task) = 0;

  const std::shared_ptr<zemba::logger::Logger>& logger() const { return logger_; }
  // Only before the thread starts.
  void set_logger(const std::shared_ptr<zemba::logger::Logger>& logger) { logger_ = logger; }

 private:
  std::shared_ptr<zemba::logger::Logger> logger_;
};

// The poller of connections that have no network thread of their own: it refuses everything.
class EmptyIoPollerInterfaceIoPoller final : public IoPollerInterface {
 public:
  static EmptyIoPollerInterfaceIoPoller& instance();

  bool AddTimeoutItem(const std::weak_ptr<TimeoutItem>&) override { return false; }
  bool PostTask(std::function<void()>) override { return false; }
};

// A pool of network threads. Transports don't keep it alive; destroying it stops it.
class IoPollerThreadInterface {
 public:
  virtual ~IoPollerThreadInterface() = default;

  // False for a count of 0, on a running pool, or when the system has no thread to give.
  virtual bool Start(const std::string& name, size_t count) = 0;
  // Runs the tasks already accepted, closes the transports still open without raising their events,
  // lets their unwritten bytes leave for at most `kCloseLinger`, and joins the threads. A transport
  // held longer stays safe to call and to destroy. False on a stopped pool and on the pool's own
  // threads. A stopped pool can be started again.
  virtual bool Stop() = 0;
  // The next thread, round robin, valid until `Stop`. Null while the pool is not running.
  virtual IoPollerInterface* GetIoPoller() = 0;

  const std::shared_ptr<zemba::logger::Logger>& logger() const { return logger_; }
  // Only while the pool is stopped.
  void set_logger(const std::shared_ptr<zemba::logger::Logger>& logger) { logger_ = logger; }

 private:
  std::shared_ptr<zemba::logger::Logger> logger_;
};

// A new pool, not yet started.
std::shared_ptr<IoPollerThreadInterface> CreateIoPollerThread();

}  // namespace kelvo::core
