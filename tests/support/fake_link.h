#pragma once

#include <cstdint>
#include <string>

#include "networking/net_base/asio_common/connection.h"

namespace kelvo::test {

// A link of no particular transport; a subclass says what becomes of the bytes sent on it. It needs
// the transport layer, so it is for tests of layers only.
class FakeLink : public core::IConnection {
 public:
  bool Close() override {
    SetClosed();
    return true;
  }
  int64_t GetConnectionKey() override { return 1; }
  const std::string& GetRemoteIp() override { return ip_; }
  const std::string& GetRemotePort() override { return port_; }
  const std::string& GetLocalIp() override { return ip_; }
  const std::string& GetLocalPort() override { return port_; }
  core::IoPollerInterface* GetIoPoller() override { return nullptr; }

 private:
  const std::string ip_ = "192.0.2.1";
  const std::string port_ = "4000";
};

}  // namespace kelvo::test
