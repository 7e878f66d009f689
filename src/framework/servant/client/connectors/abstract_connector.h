#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/cmd_data.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// One link to one address of a master. A subclass moves the bytes; this class cuts them into
// messages. It belongs to the thread that drives it, and only `Wake` and `Cancel` may come from
// another.
class AbstractConnector {
 public:
  using SharedBytes = std::shared_ptr<const std::string>;

  // Results of reading. After a negative one the link is of no more use.
  static constexpr int kMessageRead = 1;
  static constexpr int kNothingYet = 0;
  static constexpr int kLinkFailed = -1;
  static constexpr int kBadBody = -2;
  // A result of writing: nothing was taken, and reading will tell what became of the link.
  static constexpr int kSendRefused = -2;

  AbstractConnector(std::string ip, int port, LoggerPtr logger);
  virtual ~AbstractConnector() = default;

  // Blocks until the link is up or has failed.
  virtual bool Connect() = 0;
  // Makes the running `Connect`, and every later one, fail at once. A link that is up stays so.
  virtual void Cancel() = 0;
  // Safe to repeat. The connector may be connected again.
  virtual void Close() = 0;

  // Waits up to `timeout_ms` for received bytes or, with `write`, for room to send. Positive when
  // there is either, 0 after the time or a `Wake`, negative when the link is gone.
  virtual int Select(bool write, int timeout_ms) = 0;
  // Ends the running `Select`, or else the next one.
  virtual void Wake() = 0;
  virtual bool IsWritable() = 0;
  virtual bool IsReadable() = 0;

  // Reads at most one message without waiting. What arrived before the link went down is
  // delivered before the failure.
  int Recv(CmdData& cmd);
  // Takes up to `len` received bytes without waiting and returns their number, or `kLinkFailed`
  // when there are none and the link is gone.
  virtual int RecvBytes(char* buf, int len) = 0;

  // Returns how many of the bytes were taken, or a negative value.
  virtual int Send(const char* data, int len) = 0;
  // Like `Send` for one message after the other, leaving out the first `skip` bytes of the first.
  virtual std::ptrdiff_t SendAll(std::span<const SharedBytes> messages, size_t skip);

  // Whether more of a long message has come in or gone out since the last call.
  bool TakeProgress();

  void FeedMsg(const char* data, int len);
  void ClearBuffer();
  // Takes at most one message out of the bytes fed so far.
  int ReadMsg(CmdData& cmd);
  // The same for a frame whose body is `message` itself, never enciphered.
  int ReadMsg(Header& header, google::protobuf::MessageLite& message);

  // The key that enciphered bodies are read with.
  void set_server_key(const crypto::peerkey_s& key) { server_key_ = key; }

  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  // Empty unless the subclass knows it.
  const std::string& local_ip() const { return local_ip_; }
  // Why the last `Connect` failed.
  const std::string& last_error() const { return last_error_; }

 protected:
  // The bytes that `Send` has taken and the system has had no room for yet.
  virtual size_t Backlog() { return 0; }

  const LoggerPtr& logger() const { return logger_; }
  const std::optional<crypto::peerkey_s>& server_key() const { return server_key_; }
  void set_local_ip(std::string ip) { local_ip_ = std::move(ip); }
  void set_last_error(std::string error) { last_error_ = std::move(error); }

 private:
  std::string_view unread() const { return std::string_view(buffer_).substr(consumed_); }
  int PeekFrame(Header& header, std::span<char>& body);
  int FinishFrame(const Header& header, bool parsed);

  const std::string ip_;
  const int port_;
  const LoggerPtr logger_;
  std::string local_ip_;
  std::string last_error_;
  std::optional<crypto::peerkey_s> server_key_;

  // A frame stays here, header included, until it is complete.
  std::string buffer_;
  size_t consumed_ = 0;

  bool progressed_ = false;
  size_t last_backlog_ = 0;
};

}  // namespace kelvo::core
