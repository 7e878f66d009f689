/*
 * Supplies two kinds of poller: one shared instance that refuses all work, and a fresh, stopped
 * pool behind its interface.
 */
#include "networking/net_base/asio_common/io_poller.h"

#include "networking/net_base/asio_common/io_service_pool.h"

namespace kelvo::core {

EmptyIoPollerInterfaceIoPoller& EmptyIoPollerInterfaceIoPoller::instance() {
  static EmptyIoPollerInterfaceIoPoller poller;
  return poller;
}

std::shared_ptr<IoPollerThreadInterface> CreateIoPollerThread() {
  return std::make_shared<IoServicePool>();
}

}  // namespace kelvo::core
