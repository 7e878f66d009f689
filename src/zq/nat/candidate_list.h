#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "zemba/clock.h"

namespace kelvo::core::nat {

// The addresses at which the peer might be reached, and when each is probed next. Each has a
// token of its own, never 0, that an answer from it must repeat. `mutex_` guards everything.
class CandidateList {
 public:
  struct Probe {
    sockaddr_in address;
    uint64_t token;
  };

  // Tokens count up from `token_seed`.
  explicit CandidateList(uint64_t token_seed) : last_token_(token_seed) {}

  // Adds `address` unless it is known, and returns its token; nothing when the list is full.
  std::optional<uint64_t> Add(const sockaddr_in& address);

  // The next few probes to send, which count as sent at `now`.
  std::vector<Probe> TakeDue(zemba::TimePoint now);

 private:
  struct Candidate {
    bool IsDue(zemba::TimePoint now) const;

    Probe probe;
    size_t probes_sent = 0;
    zemba::TimePoint last_probed{};
  };

  std::mutex mutex_;
  std::vector<Candidate> candidates_;
  uint64_t last_token_;
};

}  // namespace kelvo::core::nat
