#include "zq/file_transfer/save_paths.h"

#include <algorithm>
#include <filesystem>

#include "common/os/rnd.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr char kParent[] = "..";
constexpr char kRoot[] = "/";
// Beyond this many copies a timestamp joins the number, which ends the search.
constexpr int kMostPlainNumbers = 9;

// The steps that a path takes, the first being "/" if it starts at the root.
Steps StepsOf(const std::string& path) {
  Steps steps;
  for (const auto& step : std::filesystem::path(WithSlashes(path))) {
    if (!step.empty() && step != ".") steps.push_back(step.has_root_directory() ? kRoot : step);
  }
  return steps;
}

}  // namespace

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != kParent && name.find_first_of("/\\") == std::string::npos;
}

std::optional<Steps> StepsBelow(const std::string& relative) {
  Steps steps = StepsOf(relative);
  if (std::ranges::count(steps, kParent) > 0) return std::nullopt;
  std::erase(steps, kRoot);
  return steps;
}

std::optional<Steps> StepsInside(const std::string& base, const std::string& path) {
  const Steps base_steps = StepsOf(base);
  const Steps steps = StepsOf(path);
  const auto [unmatched, further] = std::ranges::mismatch(base_steps, steps);
  // A base of "." has no steps, so a path from the root would match it.
  const auto leaves = [](const std::string& step) { return step == kParent || step == kRoot; };
  if (base.empty() || unmatched != base_steps.end() || std::any_of(further, steps.end(), leaves)) {
    return std::nullopt;
  }
  return Steps(further, steps.end());
}

std::string FreeName(const std::string& name,
                     const std::function<bool(const std::string&)>& taken) {
  const size_t extension = std::min(name.rfind('.'), name.size());
  std::string candidate = name;
  for (int copy = 1; taken(candidate); ++copy) {
    std::string number = std::to_string(copy);
    if (copy > kMostPlainNumbers) number += "_" + std::to_string(rnd_get_ts());
    candidate = std::string(name).insert(extension, "(" + number + ")");
  }
  return candidate;
}

}  // namespace kelvo::core::ft
