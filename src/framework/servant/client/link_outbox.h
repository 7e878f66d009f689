#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/servant/client/link_dialer.h"
#include "framework/servant/client/link_log.h"
#include "framework/servant/client/outgoing_command.h"
#include "kelvo/errors.h"
#include "networking/net_protocols/pending_queue.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

// Everything that a connection sends: queued and enciphered on any thread, written on the network
// thread, which alone touches the batch.
class LinkOutbox {
 public:
  enum class Cipher {
    kNow,          // On the sender's thread, if there is a key yet.
    kWhenWritten,  // On the network thread, which spares the sender the work.
    kNone,
  };

  // `dialer` is woken whenever there is something new to write.
  LinkOutbox(const std::string& uuid, LinkServices& services, const LinkLog& log,
             LinkDialer& dialer);

  // These return false once the queue is stopped.

  // Queues a command that is kept until the master confirms it. False also after `StopTaking`.
  bool Send(OutgoingCommand command, HopCallback done, Cipher cipher = Cipher::kNow);
  // Queues stream data. With `queued` it blocks while the link is behind.
  bool SendStream(OutgoingCommand command, bool queued, Cipher cipher = Cipher::kNow);
  // Queues a message that is written once, ahead of the others.
  bool Post(CmdData cmd, Cipher cipher = Cipher::kNow);

  // Fails the unconfirmed commands and releases blocked senders, for good.
  void StopQueue() { queue_.Clear(unconfirmed_end_); }
  // Whether the link in use, or the one being dialled, goes through a relay.
  bool relayed() const { return dialer_.channel_in_use() == kChannelTurn; }
  // The largest body that that link carries: a master takes less from a relay than directly.
  size_t body_limit() const;
  // Puts, under its number, a command to nobody in the place of each unconfirmed command that is
  // too large for the link. The master takes that in turn, and once it has confirmed it, the
  // command that it stands for ends as not delivered: the ones behind it still arrive.
  void FitToLink();
  // Takes no command to be confirmed from now on, since the master has ended the connection and
  // none could leave: `Send` returns false. With `refused`, the master gave up on the link and had
  // confirmed all that it took before, so every unconfirmed command ends as not delivered too.
  void StopTaking(bool refused);
  // From now on the unconfirmed commands fail with -48 rather than -4, as the mode ends while the
  // master stays.
  void EndAsStopped() { unconfirmed_end_ = kErrorStopped; }

  // The key stays in use across links.
  void set_key(const crypto::peerkey_s& key) { key_.write(key); }
  void SetCryptKey(CmdData& cmd) const;

  // The operations below belong to the network thread.

  // Hands the link what it can take, and returns the number of bytes or a negative value when the
  // link has failed. Commands that are to be confirmed wait for the status `kSockEstablished`.
  std::ptrdiff_t Flush(AbstractConnector& link, SockStatus status);
  bool has_unwritten() const { return !batch_.empty(); }
  // What is missing of a message that the link has taken only in part.
  std::string_view rest_of_message() const;
  void Confirm(const CmdData& ack);
  // Drops what was meant for the former link, which releases a blocked sender. The unconfirmed
  // commands stay.
  void ForgetLink();
  // Has every unconfirmed command written again.
  void Resend() { queue_.SetCanSend(); }
  // Stops the queue and drops what is left unwritten.
  void Clear();

 private:
  bool Push(CmdData cmd, PendingQueue::Priority priority, Cipher cipher,
            PendingQueue::Callback callback = {});
  void FillBatch(bool established);
  // Takes out of the batch what a relayed link cannot carry, so that it is never written.
  void KeepToTheLimit();
  void RefuseUnconfirmed();
  // The command that a task carries, deciphered; none if it cannot be read.
  std::optional<CmdData> Read(const SendTask& task) const;
  // The package of a command to nobody, numbered as `original`.
  SharedBytes Filler(const CmdData& original) const;
  // These keep track of the numbered packages too large for a relay that a link has taken whole.
  void NoteLeftWhole(const SharedBytes& package);
  bool LeftWhole(const SharedBytes& package);
  void Advance(size_t written);

  LinkServices& services_;
  const LinkLog& log_;
  LinkDialer& dialer_;
  PendingQueue queue_;
  zemba::ThreadSafe<std::optional<crypto::peerkey_s>> key_;
  std::atomic<KelvoError> unconfirmed_end_{kErrorConnectionClosed};
  SendBatch batch_;
  // Held shared across the check and the push of each `Send`, so that once `StopTaking` has held
  // it, every command that got in is in the queue and no other will be.
  std::shared_mutex taking_mutex_;
  bool taking_ = true;
  std::mutex left_whole_mutex_;
  std::vector<std::weak_ptr<const std::string>> left_whole_;
};

}  // namespace kelvo::core
