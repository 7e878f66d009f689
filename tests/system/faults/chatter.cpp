#include "system/faults/chatter.h"

namespace kelvo::test {
namespace {

constexpr size_t kMaxBurst = 4;
// On a slow machine the traffic thins out, where it would otherwise all time out in the queues.
constexpr size_t kMaxOpenSends = 24;
constexpr size_t kMaxReceivers = 3;
// Shorter than some outages and longer than others, so that confirmations also come too late.
constexpr std::chrono::seconds kSendTimeout{4};
// One command in so many is long enough for a fault to cut it in two.
constexpr size_t kLongCommandShare = 50;
constexpr size_t kMaxPadding = 200'000;

}  // namespace

Chatter::Chatter(Node& node, std::string name, uint32_t seed, std::ostream& journal)
    : node_(node), name_(std::move(name)), random_(seed), journal_(journal) {}

void Chatter::SendBurst() {
  if (acquaintances_.empty() || open_sends_.size() >= kMaxOpenSends) return;
  for (size_t left = Draw(kMaxBurst + 1); left > 0; --left) Send();
}

void Chatter::Send() {
  std::vector<std::string> receivers(1 + Draw(kMaxReceivers));
  for (std::string& receiver : receivers) receiver = acquaintances_[Draw(acquaintances_.size())];
  const std::string command = name_ + '#' + std::to_string(next_number_++);
  const std::string padding(Draw(kLongCommandShare) == 0 ? Draw(kMaxPadding) : 0, ' ');

  const int64_t sid = node_.Send(receivers, command + padding, kSendTimeout.count());
  if (sid < 0) return;
  open_sends_.insert(sid);
  journal_ << "sent " << sid << ' ' << command << '\n';
}

void Chatter::Record() {
  for (const Participant& arrival : node_.arrivals.TakeAll()) {
    if (arrival.self) journal_ << "is " << arrival.uuid << '\n';
    if (std::ranges::count(acquaintances_, arrival.uuid) == 0) {
      acquaintances_.push_back(arrival.uuid);
    }
  }
  for (const Outcome& outcome : node_.outcomes.TakeAll()) {
    if (outcome.error == kErrorNone) {
      journal_ << "confirmed " << outcome.sid << ' ' << outcome.receiver << '\n';
    } else if (outcome.error == kErrorTargetOffline) {
      std::erase(acquaintances_, outcome.receiver);
    }
  }
  for (const SendEnd& end : node_.ends.TakeAll()) {
    open_sends_.erase(end.sid);
    journal_ << "ended " << end.sid << '\n';
  }
  for (const Command& command : node_.commands.TakeAll()) {
    journal_ << "got " << command.data.substr(0, command.data.find(' ')) << '\n';
  }
  journal_.flush();
}

void Chatter::AwaitEnds() {
  for (const Stopwatch watch; !open_sends_.empty() && watch.elapsed() < kSendTimeout + kPatience;) {
    std::this_thread::sleep_for(kPace);
    Record();
  }
}

}  // namespace kelvo::test
