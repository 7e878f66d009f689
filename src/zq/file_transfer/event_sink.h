#pragma once

#include "kelvo/zq_file_transfer.h"

namespace kelvo::core::ft {

// The way from an object to its owner's callback, which may be null. It never changes, so any
// thread may raise events; none does so under a lock.
struct EventSink {
  void Raise(int message, int error = ZQFT_OK, zq_kvlist* list = nullptr) const {
    if (callback) callback(handle, ZQFT_EVENT_FT, message, error, list, auxiliary);
  }

  // Raises the outcome of a step, and returns whether it was a success.
  bool Report(int message, int error, zq_kvlist* list = nullptr) const {
    Raise(message, error, list);
    return error == ZQFT_OK;
  }

  void* handle = nullptr;
  zq_event_callback callback = nullptr;
  zq_kvlist* auxiliary = nullptr;
};

}  // namespace kelvo::core::ft
