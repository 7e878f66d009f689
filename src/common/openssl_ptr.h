#pragma once

#include <memory>

namespace kelvo::core::crypto {

template <auto Free>
struct FreeWith {
  void operator()(auto* object) const { Free(object); }
};

// Owns an OpenSSL object that is released by `Free`.
template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace kelvo::core::crypto
