#include "zq/nat/socket_waiter.h"

#include <poll.h>

#include <cerrno>
#include <iterator>
#include <system_error>
#include <thread>

namespace kelvo::core::nat {

SocketWaiter::SocketWaiter() {
  if (!doorbell_) throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
}

SocketWaiter::Readable SocketWaiter::Wait(int first, int second, std::chrono::milliseconds limit) {
  pollfd watched[] = {{first, POLLIN}, {second, POLLIN}, {doorbell_->descriptor(), POLLIN}};
  if (poll(watched, std::size(watched), static_cast<int>(limit.count())) < 0) {
    // A failure that lasts must not make the caller's loop spin.
    if (errno != EINTR) std::this_thread::sleep_for(limit);
    return {};
  }
  if (watched[2].revents != 0) doorbell_->Answer();
  return {watched[0].revents != 0, watched[1].revents != 0};
}

}  // namespace kelvo::core::nat
