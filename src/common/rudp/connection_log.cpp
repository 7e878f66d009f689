#include "common/rudp/connection_log.h"

#include <ctime>
#include <iomanip>
#include <iostream>

namespace kelvo::core::rudp {

ConnectionLog& ConnectionLog::Instance() {
  // Never destroyed, because connections still end while the process exits.
  static auto* const log = new ConnectionLog;
  return *log;
}

void ConnectionLog::SetDirectory(std::filesystem::path directory) {
  std::lock_guard lock(mutex_);
  directory_ = std::move(directory);
}

bool ConnectionLog::Open(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  file_ = file.empty() ? std::ofstream() : std::ofstream(directory_ / file, std::ios::app);
  out_ = file.empty() ? &std::clog : &file_;
  return file.empty() || file_.is_open();
}

void ConnectionLog::Close() {
  std::lock_guard lock(mutex_);
  file_.close();
  out_ = nullptr;
}

void ConnectionLog::Write(Address peer, std::string_view event) {
  std::lock_guard lock(mutex_);
  if (!out_) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  *out_ << std::put_time(&local, "%F %T") << " rudp " << peer.ToString() << ' ' << event
        << std::endl;
}

}  // namespace kelvo::core::rudp
