/*
 * Keeps a list of wrappers whose emptiness is the pool's whole running state: `Start` fills it,
 * `Stop` and the destructor wind it down, and transports take wrappers from it in rotation. `Pick`
 * hands out shared ownership, so a wrapper taken there can outlive its place in the list, while
 * the raw pointer of `GetIoPoller` leans on that list.
 */
#include "networking/net_base/asio_common/io_service_pool.h"

#include <algorithm>

#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_common/io_service_wrapper.h"

namespace kelvo::core {

std::shared_ptr<IoServiceWrapper> IoServicePool::Pick(
    const std::shared_ptr<IoPollerThreadInterface>& poller) {
  auto* pool = dynamic_cast<IoServicePool*>(poller.get());
  return pool ? pool->GetIoService() : nullptr;
}

IoServicePool::~IoServicePool() { StopThreads(wrappers_); }

bool IoServicePool::Start(const std::string& name, size_t count) {
  if (count == 0) return false;
  std::lock_guard lock(mutex_);
  if (!wrappers_.empty()) {
    KELVO_LOG(logger(), kLogInfo,
              "IoServicePool start failed, reason = already running ?, instance = {}", object_);
    return false;
  }
  KELVO_LOG(logger(), kLogInfo, "IoServicePool starting, instance = {}, service = {}", object_,
            count);
  if (!StartThreads(name, count)) {
    // The wrapper that failed is already in the list, but it never began accepting, so its `Stop`
    // returns at once; only those before it are joined.
    StopThreads(std::exchange(wrappers_, {}));
    return false;
  }
  KELVO_LOG(logger(), kLogInfo, "IoServicePool started, instance = {}", object_);
  return true;
}

bool IoServicePool::Stop() {
  Wrappers wrappers;
  {
    std::lock_guard lock(mutex_);
    // Checked before the swap, so that a refused stop leaves the pool intact and running.
    if (std::ranges::any_of(wrappers_, &IoServiceWrapper::IsOwnThread)) return false;
    wrappers.swap(wrappers_);
  }
  if (wrappers.empty()) {
    KELVO_LOG(logger(), kLogInfo,
              "IoServicePool stop failed, reason = not running ?, instance = {}", object_);
    return false;
  }
  KELVO_LOG(logger(), kLogInfo, "IoServicePool stopping, instance = {}", object_);
  StopThreads(wrappers);
  KELVO_LOG(logger(), kLogInfo, "IoServicePool stopped, instance = {}", object_);
  return true;
}

IoPollerInterface* IoServicePool::GetIoPoller() { return GetIoService().get(); }

std::shared_ptr<IoServiceWrapper> IoServicePool::GetIoService() {
  std::lock_guard lock(mutex_);
  // With 3 threads the picks go 0, 1, 2, 0; the count carries on across a restart.
  return wrappers_.empty() ? nullptr : wrappers_[next_++ % wrappers_.size()];
}

bool IoServicePool::StartThreads(const std::string& name, size_t count) {
  try {
    while (wrappers_.size() < count) {
      wrappers_.push_back(std::make_shared<IoServiceWrapper>(name));
      // The new thread reads the logger, so it must be set before `Start`.
      wrappers_.back()->set_logger(logger());
      wrappers_.back()->Start();
    }
  } catch (const std::system_error& error) {
    KELVO_LOG(logger(), kLogError, "IoServicePool start failed, reason = {}, instance = {}",
              error.what(), object_);
    return false;
  }
  return true;
}

void IoServicePool::StopThreads(const Wrappers& wrappers) {
  for (const auto& wrapper : wrappers) wrapper->Stop();
}

}  // namespace kelvo::core
