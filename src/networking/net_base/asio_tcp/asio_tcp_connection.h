#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "networking/net_base/asio_common/read_timer.h"
#include "networking/net_base/asio_tcp/asio_tcp.h"
#include "networking/net_base/asio_tcp/read_buffer.h"
#include "networking/net_base/asio_tcp/tcp_stream.h"
#include "networking/net_base/asio_tcp/tcp_writer.h"
#include "zemba/object.h"

namespace kelvo::core {

// What an acceptor or a connector shares with the connections it makes.
struct TcpConnectionSettings {
  TcpConnectionSettings(TcpConnectionEvents events, int header_size, LoggerPtr logger = nullptr)
      : events(std::move(events)), header_size(header_size), logger(std::move(logger)) {}

  TcpConnectionEvents events;
  int header_size;
  LoggerPtr logger;
  std::function<void(int64_t key)> on_destroy;  // Optional; told of every close, enabled or not.
  std::atomic<bool> enabled{true};              // Gates the events.
};

// One TCP connection: cuts what arrives into packages, watches for silence and closes once. Its
// pending read keeps it alive from `Start` to the close; whoever pauses the reading holds it
// meanwhile.
//
// The state belongs to the network thread; other threads reach only the writer and the addresses,
// which are fixed before anyone is handed the connection.
class AsioTcpConnection final : public IConnection,
                                public IoClient,
                                public std::enable_shared_from_this<AsioTcpConnection> {
 public:
  AsioTcpConnection(std::shared_ptr<TcpStream> stream, int64_t key,
                    std::shared_ptr<const TcpConnectionSettings> settings);

  // Network thread, once the socket is connected: readies it for sending.
  void Open();
  // Network thread, after `Open`: begins to read and to raise events.
  void Start();

  int64_t GetConnectionKey() override { return key_; }
  int Send(const char* data, int len) override;
  int SendShared(std::span<const SharedBytes> messages) override;
  size_t GetUnwrittenSize() override { return writer_->unwritten(); }
  void SetReadingPaused(bool paused) override;
  bool CanPauseReading() const override { return true; }
  const std::string& GetRemoteIp() override { return remote_.ip; }
  const std::string& GetRemotePort() override { return remote_.port; }
  const std::string& GetLocalIp() override { return local_.ip; }
  const std::string& GetLocalPort() override { return local_.port; }
  bool Close() override { return Close(/*wait=*/false); }
  bool CloseDiscarding() override;
  // With `wait` it returns when the close is complete.
  bool Close(bool wait);
  IoPollerInterface* GetIoPoller() override { return &stream_->io(); }

  void OnIoStopping() override { CloseNow(); }

  asio::ip::tcp::socket& socket() { return stream_->socket(); }

 private:
  using Self = std::shared_ptr<IConnection>;

  // The most that one event hands over in raw mode, however much a read has brought.
  static constexpr size_t kLongestRun = 2048;

  struct Address {
    static Address Of(const asio::ip::tcp::endpoint& endpoint);

    std::string ip;
    std::string port;
  };

  uint32_t AnnounceSend(int64_t size);
  int RefuseSend(size_t size, uint32_t seq);

  void Read();
  void HandleRead(std::error_code error, size_t count);
  void LogReadFailure(std::error_code error);
  void LogReadAbandoned();
  void DeliverRun(const Self& self);
  void DeliverBuffered(const Self& self);
  void AcceptHeader(const Self& self);
  int AskBodySize(const Self& self);
  void DeliverPackage(const Self& self);

  void HandleTimeout();
  // Without `discard`, the bytes taken for sending still leave, within `kCloseLinger`.
  void CloseNow(bool discard = false);
  void RaiseClosed();

  bool IsEnabled() const { return settings_->enabled; }
  bool IsRaw() const { return settings_->header_size < 1; }
  // The size of the header or package that is being received.
  size_t awaited() const;
  const LoggerPtr& logger() const { return settings_->logger; }

  const std::shared_ptr<TcpStream> stream_;
  const int64_t key_;
  const std::shared_ptr<const TcpConnectionSettings> settings_;
  zemba::Object<AsioTcpConnection> object_;
  Address remote_;
  Address local_;

  const std::shared_ptr<TcpWriter> writer_;
  std::atomic<uint32_t> send_counter_{0};

  ReadBuffer buffer_;
  std::optional<int> body_size_;  // Known once the header at the front of the buffer was accepted.
  size_t largest_package_ = ReadBuffer::kInitialCapacity;
  ReadTimer read_timer_;
  bool started_ = false;
  // Written by whoever decides, read on the network thread.
  std::atomic<bool> paused_{false};
  bool read_withheld_ = false;  // The pause has left no read pending.
  bool closed_ = false;
};

}  // namespace kelvo::core
