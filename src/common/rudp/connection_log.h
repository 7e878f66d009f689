#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

#include "common/rudp/address.h"

namespace kelvo::core::rudp {

// The core's own log, for hosts that use it without a session and so have no logger. It is off
// until opened. For any thread; `mutex_` guards all state.
class ConnectionLog {
 public:
  static ConnectionLog& Instance();

  // Where files with a relative path go.
  void SetDirectory(std::filesystem::path directory);
  // An empty path means standard error.
  bool Open(const std::filesystem::path& file);
  void Close();
  void Write(Address peer, std::string_view event);

 private:
  std::mutex mutex_;
  std::filesystem::path directory_;
  std::ofstream file_;
  std::ostream* out_ = nullptr;
};

}  // namespace kelvo::core::rudp
