#pragma once

namespace kelvo::core {

// Every text that a host passes goes through this, so that a null one cannot crash it.
inline const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace kelvo::core
