#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::test {

// A temporary folder that goes, with all it holds, when this does.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes the file `name`, making its folders, and returns its path.
  std::string Write(const std::string& name, std::string_view content) const;
  // Empty when there is no such file.
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kelvo::test
