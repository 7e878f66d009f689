#include "networking/net_protocols/completions.h"

#include <exception>

namespace kelvo::core {
namespace {

// One callback that throws must not cost the others their turn.
void Run(const SequencedLane::Entry& entry, KelvoError result, const LoggerPtr& logger) {
  try {
    entry.callback(result);
  } catch (const std::exception& error) {
    KELVO_LOG(logger, kLogError, "Cmd callback exception, {}", error.what());
  } catch (...) {
    KELVO_LOG(logger, kLogError, "Cmd callback exception");
  }
}

}  // namespace

void Completions::Confirm(const Entries& entries) const {
  for (const auto& entry : entries) {
    KELVO_LOG(logger_, kLogDetail, "Cmd deleted, uuid = {}, seq = {}, havecb = {}", *uuid_,
              entry.number, entry.callback != nullptr);
    if (!entry.callback) continue;
    Run(entry, kErrorNone, logger_);
    KELVO_LOG(logger_, kLogDetail,
              "Cmd deleted, after callback , uuid = {}, seq = {}, after callback", *uuid_,
              entry.number);
  }
}

void Completions::Fail(const Entries& entries, const char* number_name, KelvoError error) const {
  for (const auto& entry : entries) {
    KELVO_LOG(logger_, kLogInfo, "Cmd cleared, uuid = {} , {} = {}, havecb = {}", *uuid_,
              number_name, entry.number, entry.callback != nullptr);
    if (!entry.callback) continue;
    Run(entry, error, logger_);
    KELVO_LOG(logger_, kLogInfo, "Cmd cleared, after callback, uuid = {}, {} = {}", *uuid_,
              number_name, entry.number);
  }
}

}  // namespace kelvo::core
