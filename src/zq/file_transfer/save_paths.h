// Where received files may go, judged by the text of their paths. Backslashes count as slashes
// throughout. SaveDirectory then walks these steps without following a link.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::core::ft {

using Steps = std::vector<std::string>;

// Whether `name` stays in the directory that it is appended to.
bool IsPlainName(const std::string& name);

// The directories that `relative` goes down through, below whatever it is appended to; nothing
// when one of them is "..".
std::optional<Steps> StepsBelow(const std::string& relative);

// The steps from `base` down to `path`; nothing unless `path` is `base` or lies inside it.
std::optional<Steps> StepsInside(const std::string& base, const std::string& path);

// `name` unless it is `taken`, else the first free one of "name(1).ext", "name(2).ext", ...
std::string FreeName(const std::string& name, const std::function<bool(const std::string&)>& taken);

}  // namespace kelvo::core::ft
