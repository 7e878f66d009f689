#pragma once

#include <memory>
#include <string>

#include "common/logger.h"
#include "support/scratch_dir.h"

namespace kelvo::test {

// A logger that lets every line through.
class LogFile {
 public:
  LogFile() { logger_->Start(folder_.path().c_str()); }

  const core::LoggerPtr& logger() const { return logger_; }

  // Ends the log.
  std::string Read() const {
    logger_->Stop();
    return folder_.Read(zemba::logger::Logger::kFileName);
  }

 private:
  ScratchDir folder_;
  core::LoggerPtr logger_ = std::make_shared<zemba::logger::Logger>();
};

}  // namespace kelvo::test
