#pragma once

#include <string>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace kelvo::test {

// Makes `name` stand for `ip` on every host while this lasts. The sandbox has mounts of its own, so
// the machine's file stays as it is.
class HostName {
 public:
  HostName(const std::string& name, const std::string& ip) {
    Shell("mount --bind '" + folder_.Write("hosts", ip + ' ' + name + '\n') + "' /etc/hosts");
  }
  ~HostName() { Shell("umount --lazy /etc/hosts"); }

 private:
  ScratchDir folder_;
};

}  // namespace kelvo::test
