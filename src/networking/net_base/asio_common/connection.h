#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "networking/net_base/asio_common/io_poller.h"
#include "networking/net_base/asio_common/timeout_item.h"

namespace kelvo::core {

// How long the bytes queued on a TCP connection may go on leaving after it was closed.
inline constexpr std::chrono::milliseconds kCloseLinger{1000};

// One physical link: TCP, RUDP, relayed or UDP. Every operation is safe on any thread.
class IConnection : public TimeoutItem {
 public:
  // Bytes that nobody changes any more, so that several holders can share them.
  using SharedBytes = std::shared_ptr<const std::string>;

  // Tells this link from every other one of the process.
  virtual int64_t GetConnectionKey() = 0;

  // Takes a copy of the bytes for sending. Returns 1, or 0 when the link is closed. It never blocks
  // and never raises an event from within the call, so the caller may hold a lock.
  virtual int Send(const char* data, int len) = 0;
  // Like one `Send` for each of `messages`. TCP keeps references instead of copies and writes them
  // together.
  virtual int SendShared(std::span<const SharedBytes> messages);
  // The bytes taken for sending that the system has not taken over yet.
  virtual size_t GetUnwrittenSize() { return 0; }
  // While reading is paused the link holds the peer back, and the end of its stream goes
  // unnoticed. What was read before is still delivered. Other links read on.
  virtual void SetReadingPaused(bool /*paused*/) {}
  // Whether `SetReadingPaused` holds the peer back: TCP and reliable UDP do, a link that shares its
  // transport with others does not.
  virtual bool CanPauseReading() const { return false; }

  // Addresses and decimal ports. The strings live as long as the link.
  virtual const std::string& GetRemoteIp() = 0;
  virtual const std::string& GetRemotePort() = 0;
  virtual const std::string& GetLocalIp() = 0;
  virtual const std::string& GetLocalPort() = 0;

  // Closes the link for good; false when its network thread has stopped, which closed it already.
  // On that thread the closed event is raised from within the call. What TCP has taken for sending
  // still leaves in the background, for at most `kCloseLinger`.
  virtual bool Close() = 0;
  // The same, but drops at once what the link has not written, for a peer that has stopped reading:
  // TCP would otherwise hold it for up to `kCloseLinger`.
  virtual bool CloseDiscarding() { return Close(); }
  virtual IoPollerInterface* GetIoPoller() = 0;

  // TCP sets this mark after its last event.
  void SetClosed() { closed_ = true; }
  bool IsClosed() const { return closed_; }

  // Who the peer is, as the link's owner names it. Empty at first.
  void SetUniqueId(const std::string& id);
  std::string GetUniqueId() const;
  // The same text, shared rather than copied: it never changes, a new id comes in a new string.
  std::shared_ptr<const std::string> SharedUniqueId() const;

  // Anything the owner wants to keep with the link, which holds it until replaced or destroyed.
  void SetUserData(std::shared_ptr<void> data);
  std::shared_ptr<void> GetUserData() const;

 private:
  std::atomic<bool> closed_{false};

  mutable std::mutex mutex_;  // Guards the two members below.
  std::shared_ptr<const std::string> unique_id_;
  std::shared_ptr<void> user_data_;
};

}  // namespace kelvo::core
