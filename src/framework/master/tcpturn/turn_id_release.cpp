#include "framework/master/tcpturn/turn_id_release.h"

#include <system_error>

#include "kelvo/config.pb.h"

namespace kelvo::core {

using namespace std::chrono_literals;

TurnIdRelease::~TurnIdRelease() {
  if (done_.valid()) done_.wait_for(TurnService::kTimeout);
  stop_.request_stop();
}

bool TurnIdRelease::running() const {
  return done_.valid() && done_.wait_for(0s) != std::future_status::ready;
}

void TurnIdRelease::Begin(const TurnService& service, const std::string& uuid, const WanConfig& wan,
                          const LoggerPtr& logger) {
  if (running()) {
    KELVO_LOG(logger, kLogInfo, "in deleting turn, count = {}", 1);
    return;
  }
  if (uuid.empty()) {
    KELVO_LOG(logger, kLogWarning, "delturnid failed, uuid is empty");
    return;
  }

  try {
    done_ = std::async(std::launch::async, [service, uuid, wan, logger, stop = stop_.get_token()] {
      if (service.Release(uuid, wan, stop)) return;
      KELVO_LOG(logger, kLogInfo, "end cpr::GetAsync, deleting count = {}", 0);
    });
  } catch (const std::system_error& error) {
    KELVO_LOG(logger, kLogError, "delturnid failed, {}", error.what());
  }
}

}  // namespace kelvo::core
