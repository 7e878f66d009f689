#pragma once

#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "networking/net_base/asio_common/timeout_item.h"

namespace kelvo::core {

// Reports each idle timeout of the connection that it is a member of, for as long as the silence
// lasts. Used on the network thread only.
class ReadTimer {
 public:
  ReadTimer(asio::io_context& context, std::function<void()> on_timeout);

  // Watches `owner`, and keeps it alive, until `Stop` or until its timeout is below 1.
  void Start(std::shared_ptr<TimeoutItem> owner);
  // Final.
  void Stop();

 private:
  void Check(std::shared_ptr<TimeoutItem> owner);
  bool IsWanted(const TimeoutItem& owner) const;

  asio::steady_timer timer_;
  const std::function<void()> on_timeout_;
  bool stopped_ = false;
};

}  // namespace kelvo::core
