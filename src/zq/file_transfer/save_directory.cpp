#include "zq/file_transfer/save_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "kelvo/zq_file_transfer.h"
#include "zq/file_helpers.h"
#include "zq/file_transfer/texts.h"
#include "zq/packet.h"

namespace kelvo::core::ft {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr char kTemporarySuffix[] = ".tmp";
constexpr size_t kDigestDigits = 32;

bool IsLink(int directory, const std::string& name) {
  struct stat status {};
  return fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

int OpenStep(int directory, const std::string& step) {
  return openat(directory, step.c_str(), kDirectoryFlags | O_NOFOLLOW);
}

// Cuts `text` to at most `length` bytes, but not in the middle of a UTF-8 character.
std::string Prefix(const std::string& text, size_t length) {
  constexpr unsigned char kContinuationMask = 0xC0;
  constexpr unsigned char kContinuation = 0x80;
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & kContinuationMask) == kContinuation) {
    --length;
  }
  return text.substr(0, length);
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
  const long longest = fpathconf(directory_.get(), _PC_NAME_MAX);
  longest_name_ = longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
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
  const std::string full = name + "_" + identity + kTemporarySuffix;
  if (Fits(full)) return full;
  // What is left out of a long name still counts, through the digest of the whole.
  char digest[kDigestDigits + 1];
  ft_md5_buf(full.data(), full.size(), digest);
  const std::string tail = std::string("_") + digest + kTemporarySuffix;
  return Prefix(name, longest_name_ > tail.size() ? longest_name_ - tail.size() : 0) + tail;
}

}  // namespace kelvo::core::ft
