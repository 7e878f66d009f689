#pragma once

#include <string>

#include "zemba/descriptor.h"
#include "zq/file_transfer/save_paths.h"

namespace kelvo::core::ft {

// A directory below a save path, reached one step at a time without following a link: the save
// path is the owner's and may be one, but a link below it could lead anywhere at all. Everything
// the receiver does there goes through the descriptor, never through the path. On one thread.
class SaveDirectory {
 public:
  // Makes whatever is missing. ZQFT_OK, ZQFT_ERROR_BAD_TASK when a step is a link, or
  // ZQFT_ERROR_DIRECTORY.
  int Open(const std::string& save_path, const Steps& steps);

  int descriptor() const { return directory_.get(); }
  // As the owner would write it, ending in a slash.
  const std::string& path() const { return path_; }

  // Whether the file system takes a name this long.
  bool Fits(const std::string& name) const { return name.size() <= longest_name_; }
  // Whether anything has that name, a link included.
  bool Holds(const std::string& name) const;
  // Whether the name leads to anything but a regular file, such as a link or a directory.
  bool HoldsOtherThanAFile(const std::string& name) const;

  // Where a file grows before it takes `name`. The same name and identity always give the same
  // one, which is how a later try finds what an earlier one left.
  std::string TemporaryName(const std::string& name, const std::string& identity) const;

 private:
  zemba::Descriptor directory_;
  std::string path_;
  size_t longest_name_ = 0;
};

}  // namespace kelvo::core::ft
