#include "framework/servant/client/link_dialer.h"

namespace kelvo::core {

LinkDialer::LinkDialer(LinkState& state, LinkOwner& owner, const LinkLog& log,
                       ConnectorOptions options, KelvoChannelType first_channel)
    : state_(state),
      owner_(owner),
      log_(log),
      options_(std::move(options)),
      channel_in_use_(first_channel) {}

bool LinkDialer::Dial() {
  for (int attempts = 1; !state_.ShouldEnd(); ++attempts) {
    if (AdoptHandedOver()) return true;

    DialFailure failure{.target = NextTarget(), .attempts = attempts};
    if (TryTarget(failure.target, failure.error)) return true;
    if (state_.ShouldEnd()) break;
    if (switch_pending_) continue;

    failure.total = ++failures_;
    const LinkOwner::Redial pause = owner_.OnDialFailed(failure);
    if (!pause) break;
    state_.Pause(*pause, [this] { return switch_pending(); });
  }
  return false;
}

bool LinkDialer::AdoptHandedOver() {
  std::lock_guard lock(mutex_);
  switch_pending_ = false;
  connector_ = std::exchange(handed_over_, nullptr);
  if (connector_) channel_in_use_ = handed_over_channel_;
  return connector_ != nullptr;
}

LinkTarget LinkDialer::NextTarget() {
  std::optional<LinkTarget> direct;
  {
    std::lock_guard lock(mutex_);
    direct = redirect_;
  }
  if (!direct) return owner_.NextTarget();
  LINK_LOG(log_, kLogInfo, "Get dcaddr , {}:{}", direct->ip, direct->port);
  return *direct;
}

bool LinkDialer::TryTarget(const LinkTarget& target, std::string& error) {
  Install(_ConnectorFactory::CreateConnector(target, options_));
  channel_in_use_ = target.channel;
  // A close that came before the connector was in place could not cancel it.
  if (!state_.closed() && connector_->Connect()) return true;

  error = connector_->last_error();
  Drop();
  return false;
}

void LinkDialer::Drop() {
  if (connector_) connector_->Close();
  Install(nullptr);
}

// The former connector dies with the argument, outside the lock.
void LinkDialer::Install(std::shared_ptr<AbstractConnector> connector) {
  std::lock_guard lock(mutex_);
  connector_.swap(connector);
}

void LinkDialer::Wake() {
  std::lock_guard lock(mutex_);
  if (connector_) connector_->Wake();
}

void LinkDialer::Cancel() {
  std::lock_guard lock(mutex_);
  if (!connector_) return;
  connector_->Cancel();
  connector_->Wake();
}

void LinkDialer::HandOver(std::shared_ptr<AbstractConnector> connected, KelvoChannelType channel) {
  {
    std::lock_guard lock(mutex_);
    handed_over_.swap(connected);
    handed_over_channel_ = channel;
    switch_pending_ = true;
  }
  AnnounceSwitch();
}

void LinkDialer::Redirect(LinkTarget target) {
  {
    std::lock_guard lock(mutex_);
    redirect_ = std::move(target);
    switch_pending_ = true;
  }
  AnnounceSwitch();
}

void LinkDialer::AnnounceSwitch() {
  state_.Notify();
  Wake();
}

}  // namespace kelvo::core
