#include "zq/file_transfer/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "kelvo/zq_file_transfer.h"
#include "zq/file_helpers.h"

namespace kelvo::core::ft {
namespace {

constexpr mode_t kFileMode = 0640;
// O_NONBLOCK keeps a named pipe from holding the thread; regular files ignore it.
constexpr int kFileFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr std::chrono::milliseconds kTurnPoll{100};

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

int TemporaryFile::Claim(bool keep_content, const std::function<int()>& may_wait) {
  const int directory = directory_.descriptor();
  for (;;) {
    // Opening a device could do anything, so nothing but a file is opened.
    if (directory_.HoldsOtherThanAFile(name_)) return ZQFT_ERROR_BAD_TASK;
    const int opened = openat(directory, name_.c_str(), kFileFlags, kFileMode);
    // A link that came meanwhile stops O_NOFOLLOW.
    if (opened < 0) return errno == ELOOP ? ZQFT_ERROR_BAD_TASK : ZQFT_ERROR_FILE;
    file_ = zemba::Descriptor(opened);
    struct stat status {};
    if (fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      file_ = zemba::Descriptor();
      return ZQFT_ERROR_BAD_TASK;
    }
    if (flock(file_.get(), LOCK_EX | LOCK_NB) == 0) {
      // The one who had it may have removed or renamed it in the meantime.
      if (!IsOwn()) continue;
      // Another name of the file, which may be anywhere on its file system, would see every write.
      if (fstat(file_.get(), &status) != 0 || status.st_nlink != 1) {
        file_ = zemba::Descriptor();
        return ZQFT_ERROR_BAD_TASK;
      }
      if (!keep_content) return Empty();
      return zq_file_seekend(file_.get(), &size_) == 0 ? ZQFT_OK : ZQFT_ERROR_FILE;
    }
    const int lock_error = errno;
    // Unlocked, it may be another's, which a failed task must not remove.
    file_ = zemba::Descriptor();
    if (lock_error != EWOULDBLOCK) return ZQFT_ERROR_FILE;
    if (const int error = may_wait()) return error;
    std::this_thread::sleep_for(kTurnPoll);
  }
}

int TemporaryFile::Empty() {
  size_ = 0;
  return ftruncate(file_.get(), 0) == 0 && zq_file_seek(file_.get(), 0) == 0 ? ZQFT_OK
                                                                             : ZQFT_ERROR_FILE;
}

int TemporaryFile::MoveTo(const std::string& target, bool replace) {
  // Closing is what makes some file systems report a failed write. A copy is closed, since the
  // lock belongs to the open file and must last through the rename.
  const int copy = dup(file_.get());
  if (copy < 0 || zq_file_close(copy) != 0) return ZQFT_ERROR_FILE;
  if (!IsOwn()) return ZQFT_ERROR_RENAME;
  const int directory = directory_.descriptor();
  // Refused in the same step as the rename, since another transfer may take the name at any time.
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (renameat2(directory, name_.c_str(), directory, target.c_str(), flags) == 0) return ZQFT_OK;
  // A file system that cannot refuse in the same step leaves only a look beforehand.
  if (errno != EINVAL || replace || directory_.Holds(target)) return ZQFT_ERROR_RENAME;
  return renameat(directory, name_.c_str(), directory, target.c_str()) == 0 ? ZQFT_OK
                                                                            : ZQFT_ERROR_RENAME;
}

void TemporaryFile::Remove() {
  if (file_ && IsOwn()) unlinkat(directory_.descriptor(), name_.c_str(), 0);
}

bool TemporaryFile::IsOwn() const {
  struct stat held {};
  struct stat named {};
  return fstat(file_.get(), &held) == 0 &&
         fstatat(directory_.descriptor(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(held, named);
}

}  // namespace kelvo::core::ft
