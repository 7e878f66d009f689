#include "networking/net_base/asio_common/io_service_wrapper.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <utility>

#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_common/log_texts.h"
#include "networking/net_base/asio_common/timeout_watch.h"
#include "zemba/thread_owner.h"

namespace kelvo::core {
namespace {

thread_local const IoServiceWrapper* this_thread_wrapper = nullptr;

}  // namespace

IoServiceWrapper::IoServiceWrapper(const std::string& name) : object_(name, this) {}

void IoServiceWrapper::Start() {
  // The first timer makes the context open its descriptors. Better to fail here than in a
  // transport.
  asio::steady_timer{context_}.cancel();
  std::lock_guard lock(mutex_);
  thread_ =
      zemba::ThreadOwner::StartThread([self = shared_from_this()] { self->IoServiceRunOne(); });
  accepting_ = true;
}

void IoServiceWrapper::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!std::exchange(accepting_, false)) return;
    asio::post(context_, [this] { StopClients(); });
  }
  if (IsOwnThread()) {
    // An event dropped the last reference to the pool. A thread can't join itself, but this one
    // owns all that it uses and ends as soon as the event returns.
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool IoServiceWrapper::AddTimeoutItem(const std::weak_ptr<TimeoutItem>& item) {
  return PostTask([this, item] { TimeoutWatch::Begin(*this, item); });
}

bool IoServiceWrapper::PostTask(std::function<void()> task) {
  if (!IsOwnThread()) return QueueTask(std::move(task));
  task();
  return true;
}

bool IoServiceWrapper::PostTask(std::function<void()> task, bool wait) {
  if (!wait) return PostTask(std::move(task));
  auto waited = std::make_shared<std::packaged_task<void()>>(std::move(task));
  std::future<void> done = waited->get_future();
  if (!PostTask([waited] { (*waited)(); })) return false;
  done.wait();
  return true;
}

bool IoServiceWrapper::QueueTask(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (accepting_ || IsOwnThread()) {
      asio::post(context_, std::move(task));
      return true;
    }
  }
  return Refuse();
}

bool IoServiceWrapper::QueueInTurn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (accepting_ || IsOwnThread()) {
      next_turn_.push_back(std::move(task));
      turn_backlog_.fetch_add(1, std::memory_order_relaxed);
      if (next_turn_.size() == 1) asio::post(context_, [this] { RunTurn(); });
      return true;
    }
  }
  return Refuse();
}

bool IoServiceWrapper::Attach(std::weak_ptr<IoClient> client) {
  if (stopping_) return false;
  // Clients don't sign off; the departed are swept out whenever the list would have to grow.
  if (clients_.size() == clients_.capacity()) {
    std::erase_if(clients_, [](const auto& known) { return known.expired(); });
  }
  clients_.push_back(std::move(client));
  return true;
}

bool IoServiceWrapper::IsOwnThread() const { return this_thread_wrapper == this; }

void IoServiceWrapper::IoServiceRunOne() {
  this_thread_wrapper = this;
  KELVO_LOG(logger(), kLogInfo, "IoServiceRunOne started, this = {}",
            reinterpret_cast<intptr_t>(this));
  while (!context_.stopped()) {
    try {
      context_.run();
    } catch (const std::exception& error) {
      LogFailedHandler(error);
    }
  }
  KELVO_LOG(logger(), kLogInfo, "IoServiceRunOne finished, error_code = {} , instance = {}",
            Describe(std::error_code()), object_);
  this_thread_wrapper = nullptr;
}

void IoServiceWrapper::RunTurn() {
  {
    std::lock_guard lock(mutex_);
    turn_.swap(next_turn_);
  }
  // Each task on its own, as if it had been posted alone: one that throws spoils none of the
  // others.
  for (auto& task : turn_) {
    try {
      task();
    } catch (const std::exception& error) {
      LogFailedHandler(error);
    }
    task = nullptr;
    turn_backlog_.fetch_sub(1, std::memory_order_relaxed);
  }
  turn_.clear();
}

bool IoServiceWrapper::Refuse() {
  KELVO_LOG(logger(), kLogWarning, "PostTask failed, reason = maybe not running  , instance = {}",
            object_);
  return false;
}

void IoServiceWrapper::LogFailedHandler(const std::exception& error) {
  KELVO_LOG(logger(), kLogError, "IoServiceRunOne handler failed, exception = {}, instance = {}",
            error.what(), object_);
}

void IoServiceWrapper::StopClients() {
  stopping_ = true;
  work_.reset();
  for (const auto& known : std::exchange(clients_, {})) {
    if (auto client = known.lock()) client->OnIoStopping();
  }
}

}  // namespace kelvo::core
