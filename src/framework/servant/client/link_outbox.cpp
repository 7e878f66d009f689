#include "framework/servant/client/link_outbox.h"

#include <algorithm>
#include <vector>

#include "common/socket_utils.h"

namespace kelvo::core {
namespace {

CmdData ToCmdData(OutgoingCommand command) {
  CmdData cmd(command.op, command.cmd, std::move(command.sender), std::move(command.data));
  Body& body = cmd.body();
  body.set_sid(command.sid);
  for (const std::string& target : command.targets) body.add_targets(target);
  if (command.module_id1 != 0) body.set_first_module_id(command.module_id1);
  if (command.module_id2 != 0) body.set_second_module_id(command.module_id2);
  return cmd;
}

PendingQueue::Callback ForEachTarget(const std::set<std::string>& targets, HopCallback done) {
  if (!done) return nullptr;
  return [targets, done = std::move(done)](KelvoError error) {
    for (const std::string& target : targets) done(target.c_str(), error);
  };
}

}  // namespace

LinkOutbox::LinkOutbox(const std::string& uuid, const LinkServices& services, const LinkLog& log,
                       LinkDialer& dialer)
    : services_(services), log_(log), dialer_(dialer), queue_(uuid, services.master_protover()) {
  queue_.set_logger(log.logger);
}

bool LinkOutbox::Send(OutgoingCommand command, HopCallback done, Cipher cipher) {
  const auto priority = PendingQueue::PriorityFor(command.cmd, services_.master_protover());
  PendingQueue::Callback callback = ForEachTarget(command.targets, std::move(done));
  return Push(ToCmdData(std::move(command)), priority, cipher, std::move(callback));
}

bool LinkOutbox::SendStream(OutgoingCommand command, bool queued, Cipher cipher) {
  const auto priority = queued ? PendingQueue::kStream : PendingQueue::kUnsequenced;
  return Push(ToCmdData(std::move(command)), priority, cipher);
}

bool LinkOutbox::Post(CmdData cmd, Cipher cipher) {
  return Push(std::move(cmd), PendingQueue::kUnsequenced, cipher);
}

bool LinkOutbox::Push(CmdData cmd, PendingQueue::Priority priority, Cipher cipher,
                      PendingQueue::Callback callback) {
  if (cipher == Cipher::kNow) SetCryptKey(cmd);
  const bool queued = cipher == Cipher::kWhenWritten
                          ? queue_.PushToSendQueueRaw(cmd, priority, std::move(callback))
                          : queue_.PushToSendQueue(cmd, priority, std::move(callback));
  if (queued) dialer_.Wake();
  return queued;
}

void LinkOutbox::SetCryptKey(CmdData& cmd) const {
  if (const auto key = key_.read()) cmd.set_crypt_peerkey(*key);
}

std::ptrdiff_t LinkOutbox::Flush(AbstractConnector& link, SockStatus status) {
  FillBatch(status == kSockEstablished);
  if (batch_.empty() || !link.IsWritable()) return 0;

  std::vector<AbstractConnector::SharedBytes> messages;
  messages.reserve(batch_.size());
  for (SendTask& task : batch_) {
    if (task.cmd) SetCryptKey(*task.cmd);
    task.Serialize();
    if (task.data) messages.push_back(task.data);
  }

  const SendTask& first = batch_.front();
  const std::ptrdiff_t written = link.SendAll(messages, first.sent_len);
  if (written == AbstractConnector::kSendRefused) return 0;
  if (written < 0) {
    LINK_LOG(log_, kLogError, "SendCmd fail, seq = {}, socket_status = {}, size = {}, errmsg = {}",
             first.seq, status, first.unsent().size(), SocketUtils::GetErrorString());
    return written;
  }
  Advance(static_cast<size_t>(written));
  return written;
}

void LinkOutbox::FillBatch(bool established) {
  queue_.GetSendTasks(batch_, /*wait=*/false, /*not_ready=*/!established);
  // The master would drop these, and large ones would hold up the handshake behind them. Its
  // acceptance has them handed out again.
  if (!established) batch_.remove_if([](const SendTask& task) { return !task.one_shot; });
}

void LinkOutbox::Advance(size_t written) {
  for (; !batch_.empty(); batch_.pop_front()) {
    SendTask& task = batch_.front();
    const size_t share = std::min(written, task.unsent().size());
    task.sent_len += share;
    written -= share;
    if (!task.unsent().empty()) return;

    if (task.seq != 0) {
      KELVO_LOG(log_.logger, kLogDetail, "{}SendCmd success, seq = {}, size = {}", log_.style.tag,
                task.seq, task.sent_len);
    }
  }
}

std::string_view LinkOutbox::rest_of_message() const {
  return batch_.empty() || batch_.front().sent_len == 0 ? std::string_view()
                                                        : batch_.front().unsent();
}

void LinkOutbox::Confirm(const CmdData& ack) {
  queue_.ConfirmRequest(ack.header().seq(), ack.body().pri_seq());
}

void LinkOutbox::ForgetLink() {
  // The queue lets go of its streams only once the other messages are out of the way.
  for (int round = 0; round < 2; ++round) {
    batch_.clear();
    queue_.GetSendTasks(batch_, /*wait=*/false, /*not_ready=*/true);
  }
  batch_.clear();
  Resend();
}

void LinkOutbox::Clear() {
  batch_.clear();
  StopQueue();
}

}  // namespace kelvo::core
