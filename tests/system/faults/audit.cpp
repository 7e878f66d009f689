#include "system/faults/audit.h"

#include <sstream>

namespace kelvo::test {
namespace {

constexpr size_t kMaxFindings = 20;

}  // namespace

void Audit::Add(const std::string& name, const std::string& journal, bool survived) {
  lives_[name].survived = survived;
  std::istringstream lines(journal);
  // A kill may cut the last line short.
  for (std::string line; std::getline(lines, line) && !lines.eof();) Read(name, line);
}

void Audit::Read(const std::string& name, const std::string& line) {
  Life& life = lives_[name];
  std::istringstream words(line);
  std::string kind;
  std::string word;
  int64_t sid = 0;
  words >> kind;
  if (kind == "is" && words >> word) {
    totals_.joins += names_by_uuid_.emplace(word, name).second;
  } else if (kind == "sent" && words >> sid >> word) {
    life.sends[sid].commands.push_back(word);
    ++totals_.sends;
  } else if (kind == "confirmed" && words >> sid >> word) {
    life.sends[sid].confirmed_by.push_back(word);
    ++totals_.confirmations;
  } else if (kind == "ended" && words >> sid) {
    ++life.sends[sid].ends;
  } else if (kind == "got" && words >> word) {
    ++life.deliveries[word];
    ++totals_.deliveries;
  } else if (kind != "quiet") {
    life.other_output += line + '\n';
  }
}

std::vector<std::string> Audit::Findings() const {
  std::vector<std::string> findings;
  const auto note = [&](const std::string& name, const std::string& finding) {
    if (findings.size() < kMaxFindings) findings.push_back(name + ": " + finding);
  };
  for (const auto& [name, life] : lives_) {
    if (!life.other_output.empty()) note(name, life.other_output);
    for (const auto& [command, count] : life.deliveries) {
      if (count > 1) note(name, "got " + command + ' ' + std::to_string(count) + " times");
    }
    for (const auto& [sid, send] : life.sends) {
      const std::string fault = Judge(life, send);
      if (!fault.empty()) note(name, "send " + std::to_string(sid) + ' ' + fault);
    }
  }
  return findings;
}

std::string Audit::Judge(const Life& sender, const Send& send) const {
  if (send.commands.size() != 1) {
    return "was made " + std::to_string(send.commands.size()) + " times";
  }
  if (send.ends > 1 || (send.ends == 0 && sender.survived)) {
    return "ended " + std::to_string(send.ends) + " times";
  }
  for (const std::string& uuid : send.confirmed_by) {
    // Only a servant that was killed as it joined has not told its uuid.
    const auto name = names_by_uuid_.find(uuid);
    if (name == names_by_uuid_.end()) continue;
    const Life& receiver = lives_.at(name->second);
    if (receiver.survived && !receiver.deliveries.contains(send.commands.front())) {
      return "was confirmed by " + name->second + ", who never got " + send.commands.front();
    }
  }
  return "";
}

}  // namespace kelvo::test
