// The traffic of KelvoServantContext, in both directions.

#include "common/cmd_data.h"
#include "common/header.h"
#include "common/proto_utils.h"
#include "common/utils.h"
#include "framework/servant/client/servant_connection.h"
#include "framework/servant/participant_notices.h"
#include "framework/servant/servant_context.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

void KelvoServantContext::DoHandleCmd(const CmdData& cmd) {
  const auto connection = connections_.current();
  if (!connection || !IsAddressedTo(*connection, cmd)) return;
  // A master takes no such id from its servants, and a host would get it cut short, as some other
  // participant's.
  if (const std::string& sender = cmd.body().sender(); !IsAcceptableId(sender)) {
    KELVO_LOG(logger(), kLogWarning, "Ignore cmd {} , sender of {} bytes not acceptable",
              cmd.header().cmd(), sender.size());
    return;
  }
  if (cmd.header().op() != OpType::kRequest) return HandleCmdByModules(cmd);
  switch (cmd.header().cmd()) {
    case Cmd::kCmdV1Arrive:
      return ConfirmAndDeliver(*connection, cmd);
    case Cmd::kStudentConnected:
      return AddParticipant(cmd.body());
    case Cmd::kStudentDisconnected:
      return RemoveParticipant(cmd);
    case Cmd::kBatchConnectionInfo:
      return AddParticipants(cmd.body());
    case Cmd::kMasterInfoNotify:
      return StoreMasterInfo(cmd);
    case Cmd::kBroadcastRelay:
      return AddRelayedAnnouncement(*connection, cmd);
    default:
      return HandleCommonCmd(cmd);
  }
}

void KelvoServantContext::DoHandleConfirmation(int64_t sid, const std::string& sender,
                                               const std::optional<std::string>& target,
                                               int error) {
  const auto connection = connections_.current();
  if (!connection || !IsAddressedTo(*connection, target ? &*target : nullptr)) return;
  OnSendConfirmed(sid, sender, error);
}

bool KelvoServantContext::IsAddressedTo(const KelvoServantConnection& connection,
                                        const CmdData& cmd) const {
  const auto& targets = cmd.body().targets();
  return IsAddressedTo(connection, targets.empty() ? nullptr : &targets[0]);
}

bool KelvoServantContext::IsAddressedTo(const KelvoServantConnection& connection,
                                        const std::string* first_target) const {
  // Older masters don't name the receiver.
  if (!Utils::IsSupportKelvoCore(master_protover())) return true;
  if (!first_target) {
    KELVO_LOG(logger(), kLogWarning, "Ingore cmd , targets empty");
    return false;
  }
  if (*first_target != connection.GetConnUUID()) {
    KELVO_LOG(logger(), kLogWarning, "Ingore cmd , targets not match , {}!={}, protover = {}",
              connection.GetConnUUID(), *first_target, master_protover());
    return false;
  }
  return true;
}

// A command that cannot be confirmed is not delivered: its sender will be told that it failed.
void KelvoServantContext::ConfirmAndDeliver(KelvoServantConnection& connection,
                                            const CmdData& cmd) {
  const Body& body = cmd.body();
  KelvoInternalContext::ConfirmAndDeliver(cmd, [&] {
    return connection.send({.sid = body.sid(),
                            .cmd = Cmd::kCmdConfirm,
                            .targets = {body.sender()},
                            .sender = body.targets().empty() ? "" : body.targets(0)});
  });
}

// A notice of a participant that has joined names it by its sender.
void KelvoServantContext::AddParticipant(const Body& body) {
  ConnectionInfo joined;
  const char* fault = body.msg().size() > kMaxPeerMessageBytes ? "notice too long" : nullptr;
  // The fields that could be read count, also when others are missing or malformed.
  if (!fault) ParseMessage(body.msg(), joined);
  if (!fault) fault = ParticipantFault(body.sender(), joined.info());
  if (fault) {
    KELVO_LOG(logger(), kLogWarning, "Ignore participant , {}, uuid of {} bytes", fault,
              body.sender().size());
    return;
  }
  Welcome(body.sender(), joined, /*self=*/false, /*master=*/false);
}

// Among those that a master tells of are some that the servant did not keep, and the host never
// heard of: it hears of no departure of theirs either.
void KelvoServantContext::RemoveParticipant(const CmdData& cmd) {
  ConnectionInfo left;
  ParseMessage(cmd.body().msg(), left);
  const ConnectionInfoManager& known = connection_info_manager();
  if (!known.Contains(cmd.body().sender()) && !known.Contains(left.uuid())) {
    KELVO_LOG(logger(), kLogWarning, "Ignore participant left , unknown, uuid = {}",
              cmd.body().sender());
    return;
  }
  HandleCommonCmd(cmd);
}

void KelvoServantContext::AddParticipants(const Body& body) {
  const std::optional<RoomList> room = ReadRoomList(body.msg(), kMaxParticipants);
  if (!room) {
    KELVO_LOG(logger(), kLogWarning, "Bad BatchConnectionInfoNotify");
    return;
  }
  if (room->refused > 0 || room->left_out > 0) {
    KELVO_LOG(logger(), kLogWarning,
              "Ignore participants , not acceptable = {}, beyond the most = {}, most = {}",
              room->refused, room->left_out, kMaxParticipants);
  }
  for (const ConnectionInfo& entry : room->entries) {
    Welcome(entry.uuid(), entry, entry.self(), entry.maser());
  }
}

void KelvoServantContext::Welcome(const std::string& uuid, const ConnectionInfo& entry, bool self,
                                  bool master) {
  const ConnectionInfoManager& known = connection_info_manager();
  if (known.size() >= kMaxParticipants && !known.Contains(uuid)) {
    KELVO_LOG(logger(), kLogWarning, "Ignore participant , room full, uuid = {}, most = {}", uuid,
              kMaxParticipants);
    return;
  }
  OnServantConnected(uuid, entry.ip(), entry.info(),
                     static_cast<KelvoConnectionType>(entry.connection_type()), self, master,
                     entry.proto_ver(), entry.os_type(), entry.os_version());
}

void KelvoServantContext::StoreMasterInfo(const CmdData& cmd) {
  MasterInfoNotify notify;
  if (!ParseMessage(cmd.body().msg(), notify)) notify.Clear();
  master_.record.write(notify);
  set_master_id(notify.uuid());
  connection_info_manager().UpdateConnInfo(notify.uuid(), notify.master_info());

  KELVO_LOG(logger(), kLogInfo, "Before OnSelfMasterInfoUpdated");
  servant_callback().OnSelfMasterInfoUpdated();
  KELVO_LOG(logger(), kLogInfo, "After OnSelfMasterInfoUpdated");
}

// The address in the announcement may be out of reach, so that of the link stands in for it.
void KelvoServantContext::AddRelayedAnnouncement(const KelvoServantConnection& connection,
                                                 const CmdData& cmd) {
  BroadCastNotify notify;
  if (!ParseMessage(cmd.body().msg(), notify)) {
    KELVO_LOG(logger(), kLogWarning, "bad BroadCastNotify request");
    return;
  }
  const LinkTarget link = connection.target();
  SocketUtils::IpAddress address(link.channel, link.ip, link.port, link.turn_id);
  address.set_tls_flag(link.tls);
  AddAnnouncedMaster(notify, address);
}

// The master's copy names its receiver by uuid, which a user id stands for, and so does "" when
// another servant is the teacher. Counting each such name as long as this servant's own uuid keeps
// the largest command in reach of every copy.
std::set<std::string> KelvoServantContext::PackageReceivers(
    const std::set<std::string>& targets) const {
  const size_t uuid_size = connection_info_manager().uuid_self().size();
  std::set<std::string> receivers;
  for (std::string target : targets) {
    if (target.size() < uuid_size) target.resize(uuid_size, '-');
    receivers.insert(std::move(target));
  }
  return receivers;
}

// The master drops a relayed servant's package over this size, and all that the servant sends after
// it on that link.
size_t KelvoServantContext::OwnPackageLimit() const {
  const auto connection = connections_.current();
  return connection && connection->relayed() ? kMaxRelayedBodySize : kMaxBodySize;
}

int64_t KelvoServantContext::SendCmd(SendRequest request) {
  const int64_t sid = request.sid;
  const Cmd cmd = request.cmd;
  // Tracking reads the targets first, so that the command can take them over.
  const auto take_command = [&request] {
    return OutgoingCommand{.sid = request.sid,
                           .cmd = request.cmd,
                           .op = request.op,
                           .targets = std::move(request.targets),
                           .data = std::move(request.data),
                           .module_id1 = request.module_id,
                           .module_id2 = request.second_module_id};
  };
  if (cmd == Cmd::kStream && request.at_once) {
    SendNow(take_command(), {}, /*held_back=*/true);
    return sid;
  }

  // The master's acknowledgement is not the outcome of a command that its receivers confirm.
  const bool confirmed_by_receivers = cmd == Cmd::kCmdV1 || cmd == Cmd::kCmdV2;
  HopCallback done = confirmed_by_receivers ? HopCallback() : request.notify;
  // A send that is not tracked would never end.
  if (TrackSend(sid, cmd, request.targets, request.timeout_s, request.callback,
                std::move(request.notify)) != kErrorNone) {
    return kErrorSendRefused;
  }
  const int posted = Post([this, command = take_command(), done = std::move(done)]() mutable {
    // "" was tracked under the master of the time of the send, or under none, but it is the one
    // that the command now goes to, if any, that confirms it. A join holds this thread until that
    // master has answered or the join has failed, so its id is known by now; answers come on this
    // thread too, so none can come before.
    if (command.targets.contains("")) task_manager().NameTheTeacher(command.sid);
    SendNow(std::move(command), std::move(done), /*held_back=*/false);
  });
  return posted == kErrorNone ? sid : RefuseTracked(sid, cmd);
}

void KelvoServantContext::SendNow(OutgoingCommand command, HopCallback done, bool held_back) {
  const auto connection = connections_.current();
  if (!connection) {
    CancelSend(command.sid, kErrorTargetOffline);
  } else if (command.cmd == Cmd::kStream) {
    connection->SendStream(std::move(command), held_back);
  } else if (const int64_t sid = command.sid;
             !connection->send(std::move(command), std::move(done))) {
    // The connection has ended, or the master has ended it, before that was handled here: the
    // command cannot go out.
    CancelSend(sid, kErrorTargetOffline);
  }
}

}  // namespace kelvo::core
