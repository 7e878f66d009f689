#pragma once

namespace kelvo::core {

// Logs the exception that is being handled.
void LogHostException() noexcept;

// Runs code of the host or of a module. An exception from it would end the process on our threads,
// or leave a table half updated, so it is logged and goes no further.
template <typename Call>
void CallHost(const Call& call) {
  try {
    call();
  } catch (...) {
    LogHostException();
  }
}

}  // namespace kelvo::core
