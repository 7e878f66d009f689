#include "networking/net_base/asio_common/write_burst.h"

namespace kelvo::core {

thread_local size_t WriteBurst::depth_ = 0;
thread_local size_t WriteBurst::writes_ = 0;

WriteBurst::~WriteBurst() {
  if (--depth_ == 0) writes_ = 0;
}

bool WriteBurst::MayWriteAtOnce() { return depth_ == 0 || ++writes_ <= kWritesAtOnce; }

}  // namespace kelvo::core
