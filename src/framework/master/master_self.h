#pragma once

#include <string>

#include "common/cmd_data.h"

namespace kelvo::core {

// The master as the parts of its network see it: the participant that they never admit as a
// servant, and the record that they hand to whoever asks. Any thread may call it.
class MasterSelf {
 public:
  // The master's own id: no servant may claim it, and every connect response names it.
  virtual std::string own_id() const = 0;
  // The notice that describes the master as it now stands.
  virtual CmdData MasterInfoNotice() = 0;

 protected:
  ~MasterSelf() = default;
};

}  // namespace kelvo::core
