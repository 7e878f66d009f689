#pragma once

#include <array>
#include <memory>
#include <string>

#include "networking/net_base/asio_udp/asio_udp_channel.h"
#include "zemba/mapper.h"

namespace kelvo::core {

// Receives on one bound socket and keeps a channel for each sender; sends through that same socket.
// Its pending receive keeps it alive from `Start` to the close.
//
// The state belongs to the network thread; other threads only read what the constructor set.
class AsioUdpListener final : public IUdpChannel,
                              public IoClient,
                              public std::enable_shared_from_this<AsioUdpListener> {
 public:
  AsioUdpListener(LoggerPtr logger, std::shared_ptr<const UdpChannelSettings> settings,
                  AsioUdpChannel::Socket socket, const UdpChannelOption& option);

  // False when the network thread has stopped.
  bool Start();

  int64_t GetConnectionKey() override { return key_; }
  int Send(const char* data, int len) override;
  int SendTo(const std::string& ip, const std::string& port, const char* data, int len) override;
  const std::string& GetRemoteIp() override { return remote_ip_; }
  const std::string& GetRemotePort() override { return remote_port_; }
  const std::string& GetLocalIp() override { return settings_->local_ip; }
  const std::string& GetLocalPort() override { return settings_->local_port; }
  bool Close() override { return Close(/*wait=*/false); }
  // With `wait` it returns when the close is complete.
  bool Close(bool wait);
  IoPollerInterface* GetIoPoller() override { return settings_->io.get(); }

  void OnIoStopping() override { CloseNow(); }

 private:
  static constexpr size_t kLargestDatagram = 65'535;

  void Receive();
  void HandleRead(std::error_code error, size_t size);
  void Deliver(size_t size);
  std::shared_ptr<AsioUdpChannel> AddPeer();
  void CloseNow();

  const LoggerPtr logger_;
  const std::shared_ptr<const UdpChannelSettings> settings_;
  const AsioUdpChannel::Socket socket_;
  const int64_t key_;
  zemba::Object<AsioUdpListener> object_;
  const std::string remote_ip_;
  const std::string remote_port_;
  const UdpChannelOption::ReadHandler on_read_;
  std::shared_ptr<AsioUdpChannel> remote_channel_;  // Empty when the address did not resolve.

  std::array<char, kLargestDatagram> buffer_;
  AsioUdpChannel::Endpoint sender_;
  zemba::Mapper<AsioUdpChannel::Endpoint, AsioUdpChannel> peers_;
  bool closing_ = false;
};

}  // namespace kelvo::core
