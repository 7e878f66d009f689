#include "framework/servant/client/link_outbox.h"

#include <algorithm>
#include <vector>

#include "common/cipher.h"
#include "common/header.h"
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

LinkOutbox::LinkOutbox(const std::string& uuid, LinkServices& services, const LinkLog& log,
                       LinkDialer& dialer)
    : services_(services), log_(log), dialer_(dialer), queue_(uuid, services.master_protover()) {
  queue_.set_logger(log.logger);
}

bool LinkOutbox::Send(OutgoingCommand command, HopCallback done, Cipher cipher) {
  std::shared_lock lock(taking_mutex_);
  if (!taking_) return false;
  const auto priority = PendingQueue::PriorityFor(command.cmd, services_.master_protover());
  PendingQueue::Callback callback = ForEachTarget(command.targets, std::move(done));
  CmdData cmd = ToCmdData(std::move(command));
  const size_t body_size = cmd.body().ByteSizeLong() + crypto::kSealOverhead;
  if (!Push(std::move(cmd), priority, cipher, std::move(callback))) return false;
  // Read after the push: a link that turns to a relay later fits the queue to itself.
  if (relayed() && body_size > body_limit()) FitToLink();
  return true;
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
  if (relayed()) KeepToTheLimit();
}

size_t LinkOutbox::body_limit() const { return relayed() ? kMaxRelayedBodySize : kMaxBodySize; }

// A master stops reading a relayed link at a package over its limit, and would never hear of this
// servant again.
void LinkOutbox::KeepToTheLimit() {
  const size_t limit = body_limit();
  bool numbered = false;
  batch_.remove_if([&](const SendTask& task) {
    if (task.sent_len > 0) return false;
    // Behind a numbered command that is held back, the others would come to the master as a gap.
    if (numbered && !task.one_shot) return true;
    const size_t body = task.data  ? task.data->size() - Header::size()
                        : task.cmd ? task.cmd->BodyWireSize() + crypto::kSealOverhead
                                   : 0;
    if (body <= limit) return false;
    LINK_LOG(log_, kLogWarning, "Too large for the relay, not sent, seq = {}, size = {}", task.seq,
             body);
    numbered |= !task.one_shot;
    return true;
  });
  if (!numbered) return;
  // It took its place in the number line: the queue hands out its stand-in and those behind again.
  FitToLink();
  queue_.SetCanSend();
}

void LinkOutbox::FitToLink() {
  if (!relayed()) return;
  const size_t limit = body_limit();
  queue_.ReviseUnconfirmed([&](SequencedLane::Entry& entry) {
    const SendTask& task = entry.task;
    if (!task.data || task.data->size() - Header::size() <= limit) return;
    const std::optional<CmdData> original = Read(task);
    if (!original) return;
    // A package that left whole may have reached the master before the link failed, which then
    // takes the stand-in for a repeat: the receivers' confirmations tell, or the timeout.
    const bool may_have_arrived = LeftWhole(task.data);
    LINK_LOG(log_, kLogWarning,
             "Too large for the relay, sid = {}, seq = {}, pri_seq = {}, may_have_arrived = {}",
             original->body().sid(), task.seq, original->body().pri_seq(), may_have_arrived);
    entry.task.data = Filler(*original);
    entry.callback = [&services = services_, sid = original->body().sid(), may_have_arrived,
                      done = std::move(entry.callback)](KelvoError error) {
      KelvoError outcome = error;
      if (error == kErrorNone) outcome = may_have_arrived ? kErrorTimeout : kErrorSendRefused;
      if (outcome == kErrorSendRefused) services.FailSend(sid, kErrorSendRefused);
      if (done) done(outcome);
    };
  });
}

void LinkOutbox::NoteLeftWhole(const SharedBytes& package) {
  std::lock_guard lock(left_whole_mutex_);
  std::erase_if(left_whole_, [](const auto& kept) { return kept.expired(); });
  left_whole_.push_back(package);
}

bool LinkOutbox::LeftWhole(const SharedBytes& package) {
  std::lock_guard lock(left_whole_mutex_);
  return std::ranges::any_of(left_whole_, [&](const auto& kept) { return kept.lock() == package; });
}

void LinkOutbox::StopTaking(bool refused) {
  {
    std::lock_guard lock(taking_mutex_);
    taking_ = false;
  }
  if (refused) RefuseUnconfirmed();
}

void LinkOutbox::RefuseUnconfirmed() {
  queue_.ReviseUnconfirmed([&](SequencedLane::Entry& entry) {
    if (const std::optional<CmdData> cmd = Read(entry.task)) {
      services_.FailSend(cmd->body().sid(), kErrorSendRefused);
    }
    entry.callback = [done = std::move(entry.callback)](KelvoError) {
      if (done) done(kErrorSendRefused);
    };
  });
}

std::optional<CmdData> LinkOutbox::Read(const SendTask& task) const {
  if (task.cmd) return *task.cmd;
  if (!task.data) return std::nullopt;
  const std::string& package = *task.data;
  Header header;
  if (header.Parse(package.data(), package.size()) != 0) return std::nullopt;
  CmdData cmd(header);
  SetCryptKey(cmd);
  const std::string_view body = std::string_view(package).substr(Header::size());
  if (cmd.Parse(body.data(), body.size()) != 0) return std::nullopt;
  return cmd;
}

// A master takes a command to nobody in turn and passes it on to no one: any host may send one.
SharedBytes LinkOutbox::Filler(const CmdData& original) const {
  CmdData filler(original.header());
  filler.header().set_cmd(Cmd::kCmdV1);
  filler.header().set_op(OpType::kRequest);
  filler.body().set_sid(original.body().sid());
  if (original.body().has_pri_seq()) filler.body().set_pri_seq(original.body().pri_seq());
  SetCryptKey(filler);
  return std::make_shared<const std::string>(filler.Serialize());
}

void LinkOutbox::Advance(size_t written) {
  for (; !batch_.empty(); batch_.pop_front()) {
    SendTask& task = batch_.front();
    const size_t share = std::min(written, task.unsent().size());
    task.sent_len += share;
    written -= share;
    if (!task.unsent().empty()) return;
    if (!task.one_shot && task.data && task.data->size() > Header::size() + kMaxRelayedBodySize) {
      NoteLeftWhole(task.data);
    }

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
