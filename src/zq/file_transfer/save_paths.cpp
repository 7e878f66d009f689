#include "zq/file_transfer/save_paths.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/os/rnd.h"
#include "zq/file_helpers.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr char kParent[] = "..";
// Beyond this many copies a timestamp joins the number, which ends the search.
constexpr int kMostPlainNumbers = 9;

// The steps that a path takes, the first being "/" if it starts at the root.
std::vector<std::string> Steps(const std::string& path) {
  std::vector<std::string> steps;
  for (const auto& step : std::filesystem::path(WithSlashes(path))) {
    if (!step.empty() && step != ".") steps.push_back(step.has_root_directory() ? "/" : step);
  }
  return steps;
}

std::string EndingInSlash(const std::string& path) {
  return path.ends_with('/') ? path : path + '/';
}

bool Exists(const std::string& path) { return ft_file_exists(path.c_str()) == 0; }

}  // namespace

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != kParent && name.find_first_of("/\\") == std::string::npos;
}

std::optional<std::string> DirectoryBelow(const std::string& base, const std::string& relative) {
  if (base.empty() || std::ranges::count(Steps(relative), kParent) > 0) return std::nullopt;
  std::string below = WithSlashes(relative);
  below.erase(0, below.find_first_not_of('/'));
  return EndingInSlash(EndingInSlash(WithSlashes(base)) + below);
}

std::optional<std::string> PathInside(const std::string& base, const std::string& path) {
  const auto base_steps = Steps(base);
  const auto steps = Steps(path);
  const auto [unmatched, further] = std::ranges::mismatch(base_steps, steps);
  // A base of "." has no steps, so a path from the root would match it.
  const auto leaves = [](const std::string& step) { return step == kParent || step == "/"; };
  if (base.empty() || unmatched != base_steps.end() || std::any_of(further, steps.end(), leaves)) {
    return std::nullopt;
  }
  return path;
}

std::string FreeName(const std::string& path) {
  const size_t last = path.find_last_of("./");
  const size_t extension = last != std::string::npos && path[last] == '.' ? last : path.size();
  std::string candidate = path;
  for (int copy = 1; Exists(candidate); ++copy) {
    std::string number = std::to_string(copy);
    if (copy > kMostPlainNumbers) number += "_" + std::to_string(rnd_get_ts());
    candidate = std::string(path).insert(extension, "(" + number + ")");
  }
  return candidate;
}

}  // namespace kelvo::core::ft
