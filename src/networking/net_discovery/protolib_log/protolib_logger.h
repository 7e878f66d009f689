#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::core {

// Stamps debug lines and lets a worker append them to a file, so that no caller waits for the disk.
// Any thread may call any operation. `mutex_` guards the queue and the folder; `lifecycle_`, taken
// first, guards the worker.
class ProtolibLogger {
 public:
  // Any host on the LAN can provoke lines, so those beyond this much unwritten text are dropped.
  static constexpr size_t kMaxQueuedBytes = 1 << 20;

  ~ProtolibLogger() { Stop(); }

  // Begins writing "<name>-<date>_<time>.<pid>.log" in `directory`, starting with the lines held so
  // far. Does nothing while a file is being written.
  void SetLogFilePathAndName(const std::string& directory, const std::string& name);

  // `message` brings its own line feed.
  void LogAsync(const std::string& message);
  // Writes at once, to standard output and to the file `name` in the folder.
  void LogSync(const std::string& name, const std::string& message);

  // Writes what is queued and closes the file. Lines are dropped until a location is set again.
  void Stop();

  // The time, process and thread that begin a line.
  static std::string LinePrefix(std::chrono::system_clock::time_point now);

 private:
  void Post(std::string line);
  void WriteLines(const std::string& path_stem);

  std::mutex lifecycle_;
  std::thread worker_;

  std::mutex mutex_;
  std::condition_variable posted_;
  std::string directory_;
  std::vector<std::string> queue_;
  size_t queued_bytes_ = 0;
  bool stopped_ = false;
};

// The process's own, which is never destroyed.
ProtolibLogger& GetProtoLibLogger();

}  // namespace kelvo::core
