#pragma once

#include <exception>
#include <type_traits>

namespace kelvo::core {

// Runs `call` on behalf of a C caller, who cannot catch: running out of memory or threads becomes
// the result `failure`.
template <typename Call>
auto ResultOr(std::invoke_result_t<Call> failure, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::exception&) {
    return failure;
  }
}

}  // namespace kelvo::core
