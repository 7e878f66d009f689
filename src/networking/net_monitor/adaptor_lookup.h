#pragma once

#include <list>
#include <map>
#include <optional>
#include <string>

namespace kelvo::core {

// The records of `qrvGetAllIp`, or nothing when the system did not give its list. A process that
// runs short of descriptors or memory gets no list, which says nothing of its adaptors.
std::optional<std::list<std::map<std::string, std::string>>> LookUpAdaptors();

}  // namespace kelvo::core
