#include "framework/common/call_host.h"

#include <exception>

#include "common/logger.h"

namespace kelvo::core {

void LogHostException() noexcept {
  try {
    throw;
  } catch (const std::exception& exception) {
    KELVO_LOG(CommonLogger(), kLogError, "Callback threw, what = {}", exception.what());
  } catch (...) {
    KELVO_LOG(CommonLogger(), kLogError, "Callback threw an unknown exception");
  }
}

}  // namespace kelvo::core
