#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_common/connection.h"

namespace kelvo::core {

// The link of one servant that reaches the master through a relay. What is sent travels wrapped on
// the master's link to that relay, and what arrives comes in slices of any size.
//
// `mutex_` guards the reference to the relay's link; the package being collected belongs to that
// link's network thread.
class TurnConnection final : public IConnection {
 public:
  using Deliver = std::function<void(std::string_view package)>;

  TurnConnection(LoggerPtr logger, std::shared_ptr<IConnection> turn_connection, int64_t turn_key,
                 std::string local_ip, std::string remote_ip, std::string remote_port);

  // Called once, by the first Close, on whatever thread closes it.
  void set_on_close(std::function<void()> on_close);

  // Takes the next slice of the servant's bytes and delivers each package that it completes. False,
  // now and for every later slice, after a header that is malformed or announces too much.
  bool OnRead(std::string_view slice, const Deliver& deliver);
  // Whether a package has been refused; the first false of OnRead turns it true.
  bool refused() const { return refused_; }

  // Counts down from -1000000000, away from the keys of direct links.
  int64_t GetConnectionKey() override;
  int Send(const char* data, int len) override;
  // That of the relay's link, which all its servants share.
  size_t GetUnwrittenSize() override;
  // Later sends are ignored, and the relay's session forgets it. The relay hears nothing: its
  // protocol has no word by which a master drops one servant.
  bool Close() override;

  const std::string& GetRemoteIp() override { return remote_ip_; }
  const std::string& GetRemotePort() override { return remote_port_; }
  const std::string& GetLocalIp() override { return local_ip_; }
  const std::string& GetLocalPort() override { return local_port_; }
  IoPollerInterface* GetIoPoller() override { return &EmptyIoPollerInterfaceIoPoller::instance(); }

 private:
  // Moves bytes from `slice` until the package has `size` of them, and tells whether it has.
  bool Collect(std::string_view& slice, size_t size);

  const LoggerPtr logger_;
  const int64_t turn_key_;
  const std::string local_ip_;
  const std::string local_port_;
  const std::string remote_ip_;
  const std::string remote_port_;

  std::mutex mutex_;
  std::shared_ptr<IConnection> turn_connection_;
  std::function<void()> on_close_;

  std::string package_;
  bool refused_ = false;
};

}  // namespace kelvo::core
