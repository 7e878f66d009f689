/*
 * Counts per thread; nested bursts share one write count, and from the third write on only a
 * backlog above 3 permits writing at once.
 */
#include "networking/net_base/asio_common/write_burst.h"

namespace kelvo::core {

thread_local size_t WriteBurst::depth_ = 0;
thread_local size_t WriteBurst::writes_ = 0;

WriteBurst::~WriteBurst() {
  if (--depth_ == 0) writes_ = 0;
}

bool WriteBurst::MayWriteAtOnce(size_t network_backlog) {
  return depth_ == 0 || ++writes_ <= kWritesAtOnce || network_backlog > kBacklogToShare;
}

}  // namespace kelvo::core
