#pragma once

#include <string_view>

#include "kelvo/zemba/executor.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::fuzz {

// Defined by each target, and called for each input, in namespaces of the program's own.
void Run(std::string_view input);

// Ends the program with a finding unless `holds`.
void Check(bool holds, const char* expectation);

// Lets every line through, so that hostile values reach the log's arguments too.
const core::LoggerPtr& Log();

// Returns when `thread` has done all that was queued on it.
void Drain(zemba::FixedThreadPoolExecutor& thread);

}  // namespace kelvo::fuzz
