#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "framework/servant/client/connectors/abstract_connector.h"
#include "networking/net_base/asio_tcp/asio_tcp.h"
#include "zemba/ring_buffer.h"

namespace kelvo::core {

class ConfigManager;

// A link over TCP from a random local port. Its "connector" thread fills a ring that the owner's
// thread empties; `mutex_` guards what else the two tell each other.
class TcpConnector : public AbstractConnector {
 public:
  // With more than this waiting for the socket the link is not writable, so that a slow link
  // holds its senders back instead of piling their bytes up.
  static constexpr size_t kMaxUnwritten = 4 * 1024 * 1024;
  // With this much received and not yet taken the link stops reading, which holds the master back.
  static constexpr int kMaxUnread = 4 * 1024 * 1024;

  TcpConnector(ConfigManager& config, std::string ip, int port, LoggerPtr logger);
  ~TcpConnector() override;

  // Without TLS, and within the configured time.
  bool Connect() override;
  bool Connect(std::chrono::seconds timeout, bool tls);
  void Cancel() override;
  void Close() final;

  int Select(bool write, int timeout_ms) override;
  void Wake() override;
  bool IsWritable() override;
  bool IsReadable() override { return ring_.size() > 0; }

  int RecvBytes(char* buf, int len) override;
  // Takes all of the bytes or none, also while the link is not writable.
  int Send(const char* data, int len) override;
  std::ptrdiff_t SendAll(std::span<const SharedBytes> messages, size_t skip) override;

 protected:
  ConfigManager& config() const { return config_; }
  bool cancelled() const { return cancelled_; }

 private:
  struct Outcome {
    bool decided = false;
    std::shared_ptr<IConnection> connection;
    std::string error = "timeout";
  };

  size_t Backlog() override;
  TcpConnectorOption MakeOption(std::chrono::seconds timeout, bool tls);
  std::shared_ptr<ITcpConnector> Dial(TcpConnectorOption& option, uint16_t local_port);
  void Decide(std::shared_ptr<IConnection> connection, std::string error);
  Outcome AwaitOutcome(std::chrono::seconds timeout);
  void Store(IConnection& connection, const char* data, int len);
  void Signal();

  ConfigManager& config_;
  zemba::RingBuffer ring_;

  // The owner's thread.
  std::shared_ptr<IoPollerThreadInterface> pool_;
  std::shared_ptr<ITcpConnector> dial_;
  std::shared_ptr<IConnection> connection_;
  bool send_refused_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  Outcome outcome_;
  bool woken_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> gone_{false};  // Set after the last bytes have gone into the ring.
  std::atomic<bool> awaits_room_{false};
  std::atomic<bool> reading_paused_{false};
};

}  // namespace kelvo::core
