#include "zq/file_transfer/transfer_object.h"

#include "zq/c_boundary.h"

namespace kelvo::core::ft {

TransferObject::TransferObject(const Setup& setup, KvListPtr auxiliary)
    : user_(setup.user),
      options_(MakeKvList(setup.option_text)),
      auxiliary_(std::move(auxiliary)),
      events_{this, setup.callback, auxiliary_.get()} {}

bool TransferObject::Start() {
  // An early event may pass the handle to a thread that waits at once.
  const std::lock_guard lock(thread_mutex_);
  if (!Prepare()) return false;
  thread_ = std::thread([this] { RunToExit(); });
  return true;
}

void TransferObject::Wait() {
  const std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void TransferObject::RunToExit() {
  // Running out of memory ends the transfer, not the host.
  ResultOr(false, [this] {
    Run();
    return true;
  });
  // The peer hears of the end now, however long the owner takes to stop us.
  connection_.Stop();
  events_.Raise(ZQFT_MSG_EXIT);
}

}  // namespace kelvo::core::ft
