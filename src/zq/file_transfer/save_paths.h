// Where received files may go. Backslashes count as slashes throughout. Paths are judged by their
// text: a sender cannot make links, so any link below the save path is the owner's own.
#pragma once

#include <optional>
#include <string>

namespace kelvo::core::ft {

// Whether `name` stays in the directory that it is appended to.
bool IsPlainName(const std::string& name);

// `relative` joined to `base` and ending in a slash; nothing when it has a ".." component or there
// is no base.
std::optional<std::string> DirectoryBelow(const std::string& base, const std::string& relative);

// `path` if it is `base` or lies inside it.
std::optional<std::string> PathInside(const std::string& base, const std::string& path);

// `path` if nothing has that name, else the first free one of "name(1).ext", "name(2).ext", ...
std::string FreeName(const std::string& path);

}  // namespace kelvo::core::ft
