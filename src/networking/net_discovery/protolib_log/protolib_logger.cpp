#include "networking/net_discovery/protolib_log/protolib_logger.h"

#include <fmt/chrono.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

#include "kelvo/zemba/singleton.h"

namespace kelvo::core {
namespace {

using WallClock = std::chrono::system_clock;

constexpr std::streamoff kMaxFileBytes = 50 << 20;
constexpr const char* kStartBanner = "================= log start , udp ver 23 =================\n";
constexpr const char* kEndBanner = "================= log end =================\n";

std::tm LocalTime(WallClock::time_point time) { return fmt::localtime(WallClock::to_time_t(time)); }

std::string Stamped(const std::string& message) {
  return ProtolibLogger::LinePrefix(WallClock::now()) + message;
}

// The worker's file, which is left for a new one when it is full or somebody has removed it.
class RollingFile {
 public:
  explicit RollingFile(std::string path_stem) : path_stem_(std::move(path_stem)) {}

  void Append(const std::string& line) {
    if (!IsUsable()) {
      path_ = fmt::format("{}-{:%Y-%m-%d_%H-%M}.{}.log", path_stem_, LocalTime(WallClock::now()),
                          getpid());
      file_ = std::ofstream(path_, std::ios::app);
    }
    file_ << line << std::flush;
  }

 private:
  bool IsUsable() {
    std::error_code unreadable;
    return file_.is_open() && file_.good() && std::filesystem::exists(path_, unreadable) &&
           file_.tellp() <= kMaxFileBytes;
  }

  const std::string path_stem_;
  std::string path_;
  std::ofstream file_;
};

}  // namespace

void ProtolibLogger::SetLogFilePathAndName(const std::string& directory, const std::string& name) {
  std::lock_guard lifecycle(lifecycle_);
  if (worker_.joinable()) return;
  std::lock_guard lock(mutex_);
  directory_ = directory + "/";
  stopped_ = false;
  queue_.push_back(Stamped(kStartBanner));
  worker_ = std::thread(&ProtolibLogger::WriteLines, this, directory_ + name);
}

void ProtolibLogger::LogAsync(const std::string& message) { Post(Stamped(message)); }

void ProtolibLogger::LogSync(const std::string& name, const std::string& message) {
  const std::string line = Stamped(message);
  std::cout << line << std::flush;
  std::unique_lock lock(mutex_);
  const std::string path = directory_ + name + (name.find('.') == std::string::npos ? ".log" : "");
  lock.unlock();
  std::ofstream(path, std::ios::app) << line;
}

void ProtolibLogger::Stop() {
  std::lock_guard lifecycle(lifecycle_);
  std::unique_lock lock(mutex_);
  queue_.push_back(Stamped(kEndBanner));
  stopped_ = true;
  posted_.notify_one();
  lock.unlock();

  if (worker_.joinable()) worker_.join();
  lock.lock();
  queue_.clear();
  queued_bytes_ = 0;
}

std::string ProtolibLogger::LinePrefix(WallClock::time_point now) {
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  const auto fraction = std::chrono::floor<std::chrono::milliseconds>(now - second);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}[pid:{:5}][tid:{:5}] ", LocalTime(second),
                     fraction.count(), getpid(), gettid());
}

void ProtolibLogger::Post(std::string line) {
  std::lock_guard lock(mutex_);
  if (stopped_ || queued_bytes_ >= kMaxQueuedBytes) return;
  queued_bytes_ += line.size();
  queue_.push_back(std::move(line));
  posted_.notify_one();
}

void ProtolibLogger::WriteLines(const std::string& path_stem) {
  RollingFile file(path_stem);
  while (true) {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const std::vector<std::string> lines = std::exchange(queue_, {});
    queued_bytes_ = 0;
    lock.unlock();
    for (const std::string& line : lines) file.Append(line);
  }
}

ProtolibLogger& GetProtoLibLogger() { return zemba::Singleton<ProtolibLogger>::instance(); }

}  // namespace kelvo::core
