#pragma once

#include <asio/steady_timer.hpp>
#include <memory>

#include "networking/net_base/asio_common/io_service_wrapper.h"
#include "networking/net_base/asio_common/timeout_item.h"

namespace kelvo::core {

// Examines an item once per timeout period until it has timed out or is gone. It lives in its own
// pending wait, on the network thread.
class TimeoutWatch final : public IoClient, public std::enable_shared_from_this<TimeoutWatch> {
 public:
  static void Begin(IoServiceWrapper& io, const std::weak_ptr<TimeoutItem>& item);

  TimeoutWatch(IoServiceWrapper& io, std::weak_ptr<TimeoutItem> item);

  void OnIoStopping() override;

 private:
  void WaitOnePeriod(const TimeoutItem& item);
  void Check();

  asio::steady_timer timer_;
  std::weak_ptr<TimeoutItem> item_;
};

}  // namespace kelvo::core
