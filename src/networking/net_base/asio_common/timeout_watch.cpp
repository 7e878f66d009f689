/*
 * Polls an item from a timer whose handler owns the watch: each check either arms another wait or
 * lets the handler end, and the watch with it.
 */
#include "networking/net_base/asio_common/timeout_watch.h"

namespace kelvo::core {

void TimeoutWatch::Begin(IoServiceWrapper& io, const std::weak_ptr<TimeoutItem>& item) {
  auto watched = item.lock();
  if (!watched) return;
  auto watch = std::make_shared<TimeoutWatch>(io, item);
  if (io.Attach(watch)) watch->WaitOnePeriod(*watched);
}

TimeoutWatch::TimeoutWatch(IoServiceWrapper& io, std::weak_ptr<TimeoutItem> item)
    : timer_(io.context()), item_(std::move(item)) {}

void TimeoutWatch::OnIoStopping() {
  // The cancelled wait still runs `Check`, which finds no item and so doesn't re-arm; otherwise
  // the thread could not end.
  item_.reset();
  timer_.cancel();
}

void TimeoutWatch::WaitOnePeriod(const TimeoutItem& item) {
  const std::chrono::milliseconds period(item.GetTimeoutMilliSeconds());
  // Without a timeout the item is still examined every 1000 ms, so one set later is noticed.
  timer_.expires_after(period.count() > 0 ? period : TimeoutItem::kDefaultTimeout);
  timer_.async_wait([self = shared_from_this()](std::error_code) { self->Check(); });
}

void TimeoutWatch::Check() {
  auto item = item_.lock();
  if (!item) return;
  if (!item->IsTimeout()) {
    WaitOnePeriod(*item);
  } else if (item->timeout_callback) {
    item->timeout_callback();
  }
}

}  // namespace kelvo::core
