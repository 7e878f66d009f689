#include "zq/file_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kelvo::core {
namespace {

constexpr size_t kMaxDirectoryPath = 1022;
constexpr mode_t kDirectoryMode = 0755;

int FailWith(int reason) {
  errno = reason;
  return -1;
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool EnsureDirectory(const std::string& path) {
  if (IsDirectory(path) || mkdir(path.c_str(), kDirectoryMode) == 0) return true;
  // Another transfer may have made it just now.
  return errno == EEXIST && IsDirectory(path);
}

bool IsSeparator(char byte) { return byte == '/' || byte == '\\'; }

}  // namespace

int zq_file_close(int fd) { return close(fd); }

int zq_file_read(int fd, void* buffer, uint64_t length, uint64_t* done) {
  for (uint64_t total = 0; total < length;) {
    const ssize_t count = read(fd, static_cast<char*>(buffer) + total, length - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count == 0 ? 0 : -1;
    *done = total += static_cast<uint64_t>(count);
  }
  return 0;
}

int zq_file_write(int fd, const void* buffer, uint64_t length, uint64_t* done) {
  for (uint64_t total = 0; total < length;) {
    const ssize_t count = write(fd, static_cast<const char*>(buffer) + total, length - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return -1;
    *done = total += static_cast<uint64_t>(count);
  }
  return 0;
}

int zq_file_seek(int fd, int64_t offset) { return lseek(fd, offset, SEEK_SET) < 0 ? -1 : 0; }

int zq_file_seekend(int fd, uint64_t* position) {
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return -1;
  if (position) *position = static_cast<uint64_t>(end);
  return 0;
}

int zq_file_stat(int fd, zq_file_status* status) {
  struct stat found {};
  if (fstat(fd, &found) != 0) return -1;
  *status = {static_cast<uint64_t>(found.st_size), static_cast<uint64_t>(found.st_ctime),
             static_cast<uint64_t>(found.st_mtime)};
  return 0;
}

int ft_file_exists(const char* path) { return access(path, F_OK); }

int zq_file_delete(const char* path) { return unlink(path); }

int zq_file_rename(const char* new_path, const char* old_path, int overwrite) {
  if (!overwrite && ft_file_exists(new_path) == 0) return FailWith(EEXIST);
  return std::rename(old_path, new_path);
}

int zq_dir_create(const char* path) {
  std::string walked = path;
  if (walked.empty()) return FailWith(ENOENT);
  if (walked.size() > kMaxDirectoryPath) return FailWith(ENAMETOOLONG);
  if (!IsSeparator(walked.back())) walked += '/';
  for (size_t end = 1; end < walked.size(); ++end) {
    if (!IsSeparator(walked[end])) continue;
    if (!EnsureDirectory(walked.substr(0, end))) return -1;
    walked[end] = '/';
  }
  return 0;
}

}  // namespace kelvo::core
