#pragma once

#include <cstddef>

#include "common/cmd_data.h"
#include "support/fake_link.h"
#include "support/wire_peer.h"

namespace kelvo::test {

// Keeps what is written on it, for the parts of the master's network that run without one.
class MemoryLink final : public FakeLink {
 public:
  int Send(const char* data, int len) override {
    core::CmdData& cmd = written.emplace_back();
    cmd.header().Parse(data, len);
    cmd.Parse(data + core::Header::kSize, len - core::Header::kSize);
    return 1;
  }
  size_t GetUnwrittenSize() override { return backlog; }

  WirePeer::Packages written;
  size_t backlog = 0;
};

}  // namespace kelvo::test
