#include "zq/file_transfer/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kelvo/zq_file_transfer.h"
#include "zq/file_helpers.h"

namespace kelvo::core::ft {
namespace {

constexpr mode_t kFileMode = 0640;
// O_NONBLOCK keeps a named pipe from holding the thread; regular files ignore it.
constexpr int kFileFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

int TemporaryFile::Claim(bool keep_content) {
  // Opening a device could do anything, so nothing but a file is opened.
  if (directory_.HoldsOtherThanAFile(name_)) return ZQFT_ERROR_BAD_TASK;
  const int opened = openat(directory_.descriptor(), name_.c_str(), kFileFlags, kFileMode);
  // A link that came meanwhile stops O_NOFOLLOW.
  if (opened < 0) return errno == ELOOP ? ZQFT_ERROR_BAD_TASK : ZQFT_ERROR_FILE;
  file_ = zemba::Descriptor(opened);
  struct stat status {};
  if (fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    file_ = zemba::Descriptor();
    return ZQFT_ERROR_BAD_TASK;
  }
  if (!keep_content) return Empty();
  return zq_file_seekend(file_.get(), &size_) == 0 ? ZQFT_OK : ZQFT_ERROR_FILE;
}

int TemporaryFile::Empty() {
  size_ = 0;
  return ftruncate(file_.get(), 0) == 0 && zq_file_seek(file_.get(), 0) == 0 ? ZQFT_OK
                                                                             : ZQFT_ERROR_FILE;
}

int TemporaryFile::MoveTo(const std::string& target, bool replace) {
  // Some file systems report a failed write only now.
  if (zq_file_close(file_.release()) != 0) return ZQFT_ERROR_FILE;
  const int directory = directory_.descriptor();
  if (!replace && directory_.Holds(target)) return ZQFT_ERROR_RENAME;
  if (renameat(directory, name_.c_str(), directory, target.c_str()) != 0) return ZQFT_ERROR_RENAME;
  return ZQFT_OK;
}

void TemporaryFile::Remove() {
  if (file_) unlinkat(directory_.descriptor(), name_.c_str(), 0);
}

}  // namespace kelvo::core::ft
