#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvo::test {

// Holds the journals of all chatters of a run against what the library promises.
class Audit {
 public:
  // One journal for each life of a process. That of a killed one lacks its last moments.
  void Add(const std::string& name, const std::string& journal, bool survived);

  // The first few broken promises, and whatever else the journals hold, such as a crash report.
  std::vector<std::string> Findings() const;

  // How much the run has put to the test.
  struct Totals {
    size_t joins = 0;
    size_t sends = 0;
    size_t confirmations = 0;
    size_t deliveries = 0;
  };
  const Totals& totals() const { return totals_; }

 private:
  struct Send {
    std::vector<std::string> commands;
    std::vector<std::string> confirmed_by;
    int ends = 0;
  };
  struct Life {
    bool survived = false;
    std::map<int64_t, Send> sends;
    std::map<std::string, int> deliveries;
    std::string other_output;
  };

  void Read(const std::string& name, const std::string& line);
  // What is wrong with one send, or "".
  std::string Judge(const Life& sender, const Send& send) const;

  std::map<std::string, Life> lives_;
  // A servant that the master has forgotten comes back under another uuid.
  std::map<std::string, std::string> names_by_uuid_;
  Totals totals_;
};

}  // namespace kelvo::test
