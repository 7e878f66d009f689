#include "framework/master/server/rudp_nat_table.h"

#include <utility>

namespace kelvo::core {

RudpNatTable::RudpNatTable(RudpNatSetup::Hooks hooks, LoggerPtr logger)
    : hooks_(std::move(hooks)), logger_(std::move(logger)) {}

void RudpNatTable::RecvZqNatCmd(const NatRequest& request, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!accepting_) return;
  KELVO_LOG(logger_, kLogInfo, "RudpAcceptor::RecvZqNatCmd, uid={} kvtext={} bCreateNat={}",
            request.uid, text, request.key.has_value());

  const bool starts = text == nat::kStartNatText;
  SetupPtr& setup = by_uid_[request.uid];
  if (setup && starts) {
    setup->Close();
    replaced_.push_back(std::exchange(setup, nullptr));
  }
  if (!setup) setup = std::make_unique<RudpNatSetup>(request, hooks_, logger_);
  if (!starts) setup->RecvZqNatCmd(text);
}

void RudpNatTable::Sweep() {
  std::vector<SetupPtr> over;  // Joined after the lock is released.
  const auto collect = [&](SetupPtr& setup) {
    if (setup && setup->IsOver()) over.push_back(std::move(setup));
  };
  std::lock_guard lock(mutex_);
  for (auto& [uid, setup] : by_uid_) collect(setup);
  for (SetupPtr& setup : replaced_) collect(setup);
  std::erase_if(by_uid_, [](const auto& entry) { return !entry.second; });
  std::erase(replaced_, nullptr);
}

void RudpNatTable::Stop() {
  std::vector<SetupPtr> all;  // Joined after the lock is released.
  std::lock_guard lock(mutex_);
  accepting_ = false;
  all.swap(replaced_);
  for (auto& [uid, setup] : std::exchange(by_uid_, {})) {
    if (setup) setup->Close();
    all.push_back(std::move(setup));
  }
}

}  // namespace kelvo::core
