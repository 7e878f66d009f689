#pragma once

#include <future>
#include <stop_token>
#include <string>

#include "framework/master/tcpturn/turn_service.h"

namespace kelvo::core {

// Gives a turn id back to the service on a thread of its own, so that a stop need not wait for the
// answer. One thread uses it at a time.
class TurnIdRelease {
 public:
  // A host may destroy its handle right after the stop, so a release under way gets the time of
  // one request before it is cut short.
  ~TurnIdRelease();

  bool running() const;
  // Does nothing while the previous release runs.
  void Begin(const TurnService& service, const std::string& uuid, const WanConfig& wan,
             const LoggerPtr& logger);

 private:
  std::stop_source stop_;
  // Destroying or replacing it joins the thread.
  std::future<void> done_;
};

}  // namespace kelvo::core
