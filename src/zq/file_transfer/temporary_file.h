#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zemba/descriptor.h"
#include "zq/file_transfer/save_directory.h"

namespace kelvo::core::ft {

// The file that one transfer grows under its temporary name. Transfers of the same file meet at
// that name, perhaps in other processes, and take turns: each locks the file while it is its own,
// and removes or renames it only while the name still leads to it. On the receiver's thread.
class TemporaryFile {
 public:
  TemporaryFile(const SaveDirectory& directory, std::string name)
      : directory_(directory), name_(std::move(name)) {}

  // Takes the file, creating it, and waits while another transfer has it for as long as `may_wait`
  // gives ZQFT_OK. Without `keep_content` it is emptied. ZQFT_OK; ZQFT_ERROR_BAD_TASK when the name
  // is no regular file with that name alone, such as a link; ZQFT_ERROR_FILE; or what `may_wait`
  // gave otherwise.
  int Claim(bool keep_content, const std::function<int()>& may_wait);

  const std::string& name() const { return name_; }
  int descriptor() const { return file_.get(); }
  // How much it holds; where writing goes on.
  uint64_t size() const { return size_; }

  // Empties it. ZQFT_OK or ZQFT_ERROR_FILE.
  int Empty();
  // Gives it `target`, replacing a file of that name if told to. ZQFT_OK, ZQFT_ERROR_FILE for a
  // write that failed late, or ZQFT_ERROR_RENAME, also when told not to replace what is there.
  int MoveTo(const std::string& target, bool replace);
  // Does nothing unless it is still this transfer's.
  void Remove();

 private:
  // Whether the name still leads to the file held.
  bool IsOwn() const;

  const SaveDirectory& directory_;
  const std::string name_;
  zemba::Descriptor file_;
  uint64_t size_ = 0;
};

}  // namespace kelvo::core::ft
