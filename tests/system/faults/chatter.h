#pragma once

#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>

#include "support/node.h"

namespace kelvo::test {

// Makes a node send numbered commands to whoever is in its session, and keeps a journal of what it
// is told. One thread at a time uses it. A command is named by its sender and its number:
//
//   is UUID                  for each time that the node joins
//   sent SID COMMAND
//   confirmed SID UUID
//   ended SID
//   got COMMAND
class Chatter {
 public:
  // The pause between two bursts.
  static constexpr Duration kPace = 100ms;

  // `name` is one word that no other chatter has.
  Chatter(Node& node, std::string name, uint32_t seed, std::ostream& journal);

  void SendBurst();
  // Writes down the node's events. Its handle may be gone by then.
  void Record();
  // Records until every send has ended or is long overdue.
  void AwaitEnds();

 private:
  void Send();
  size_t Draw(size_t limit) { return random_() % limit; }

  Node& node_;
  const std::string name_;
  std::mt19937 random_;
  std::ostream& journal_;
  int next_number_ = 0;
  // Those who have left stay until a command finds them offline.
  std::vector<std::string> acquaintances_;
  std::set<int64_t> open_sends_;
};

}  // namespace kelvo::test
