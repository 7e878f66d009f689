#include "zq/nat/candidate_list.h"

#include <algorithm>
#include <array>

#include "kelvo/zq_net.h"

namespace kelvo::core::nat {
namespace {

using namespace std::chrono_literals;

// The pause after the first probe, the second and so on; the last one repeats.
constexpr std::array kPauses = {500ms, 1000ms, 500ms, 1000ms, 500ms, 1000ms, 1000ms, 2000ms};
constexpr size_t kMaxProbesAtOnce = 16;
// Every new source of a probe becomes a candidate, and sources can be forged.
constexpr size_t kMaxCandidates = 1024;

}  // namespace

bool CandidateList::Candidate::IsDue(zemba::TimePoint now) const {
  return probes_sent == 0 || now - last_probed > kPauses[std::min(probes_sent, kPauses.size()) - 1];
}

std::optional<uint64_t> CandidateList::Add(const sockaddr_in& address) {
  const std::lock_guard lock(mutex_);
  for (const Candidate& known : candidates_) {
    if (zq_addr_cmp(&known.probe.address, &address) == 0) return known.probe.token;
  }
  if (candidates_.size() == kMaxCandidates) return std::nullopt;
  last_token_ = std::max<uint64_t>(last_token_ + 1, 1);
  candidates_.push_back({{address, last_token_}});
  return last_token_;
}

std::vector<CandidateList::Probe> CandidateList::TakeDue(zemba::TimePoint now) {
  const std::lock_guard lock(mutex_);
  std::vector<Probe> due;
  for (Candidate& candidate : candidates_) {
    if (due.size() == kMaxProbesAtOnce) break;
    if (!candidate.IsDue(now)) continue;
    ++candidate.probes_sent;
    candidate.last_probed = now;
    due.push_back(candidate.probe);
  }
  return due;
}

}  // namespace kelvo::core::nat
