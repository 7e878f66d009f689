#include "zq/file_transfer/save_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kelvo/zq_file_transfer.h"
#include "zq/file_helpers.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr char kTemporarySuffix[] = ".tmp";

bool IsLink(int directory, const std::string& name) {
  struct stat status {};
  return fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

int OpenStep(int directory, const std::string& step) {
  return openat(directory, step.c_str(), kDirectoryFlags | O_NOFOLLOW);
}

}  // namespace

int SaveDirectory::Open(const std::string& save_path, const Steps& steps) {
  if (zq_dir_create(save_path.c_str()) != 0) return ZQFT_ERROR_DIRECTORY;
  directory_ = zemba::Descriptor(open(save_path.c_str(), kDirectoryFlags));
  if (!directory_) return ZQFT_ERROR_DIRECTORY;
  path_ = WithSlashes(save_path);
  for (const std::string& step : steps) {
    if (!path_.ends_with('/')) path_ += '/';
    path_ += step;
    zemba::Descriptor next(OpenStep(directory_.get(), step));
    if (!next && errno == ENOENT) {
      // Another transfer may make it at the same moment.
      if (mkdirat(directory_.get(), step.c_str(), kDirectoryMode) == 0 || errno == EEXIST) {
        next = zemba::Descriptor(OpenStep(directory_.get(), step));
      }
    }
    if (!next) return IsLink(directory_.get(), step) ? ZQFT_ERROR_BAD_TASK : ZQFT_ERROR_DIRECTORY;
    directory_ = std::move(next);
  }
  if (!path_.ends_with('/')) path_ += '/';
  return ZQFT_OK;
}

bool SaveDirectory::Holds(const std::string& name) const {
  struct stat status {};
  return fstatat(directory_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SaveDirectory::HoldsOtherThanAFile(const std::string& name) const {
  struct stat status {};
  return fstatat(directory_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISREG(status.st_mode);
}

std::string SaveDirectory::TemporaryName(const std::string& name,
                                         const std::string& identity) const {
  return name + "_" + identity + kTemporarySuffix;
}

}  // namespace kelvo::core::ft
