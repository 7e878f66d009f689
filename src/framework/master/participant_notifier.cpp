#include "framework/master/participant_notifier.h"

#include "common/proto_utils.h"
#include "common/utils.h"
#include "framework/master/kelvo_master_connection.h"
#include "framework/master/kelvo_master_context.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {
namespace {

using Participant = ParticipantNotifier::Participant;

// Where servants of the older protocol expect the master's file service.
constexpr uint32_t kHttpUploadPort = 8088;
constexpr uint32_t kHttpDownloadPort = 8089;

CmdData Notice(Cmd cmd, const google::protobuf::MessageLite& message, std::string sender = {}) {
  return CmdData(OpType::kRequest, cmd, std::move(sender), SerializeMessage(message));
}

// The master's settings for servants, with the heartbeat that suits the kind of link.
RemoteConfig SettingsFor(const Config& config, bool relayed) {
  const LanConfig& lan = config.lan_config();
  const WanConfig& wan = config.wan_config();
  RemoteConfig settings = config.remote_config();
  settings.set_heartbeat_interval(relayed ? wan.relay_heartbeat_interval()
                                          : lan.heartbeat_interval());
  settings.set_heartbeat_timeout(relayed ? wan.relay_heartbeat_timeout() : lan.heartbeat_timeout());
  return settings;
}

NetworkReport InOlderForm(const RemoteConfig& settings) {
  const MulticastConfig& multicast = settings.multicast_config();
  NetworkReport report;
  report.set_is_serve(false);
  report.set_hbinterval(settings.heartbeat_interval());
  report.set_hbtimeout(settings.heartbeat_timeout());
  report.set_pkg_size(multicast.pkg_size());
  report.set_pkg_count(multicast.pkg_count());
  report.set_concurrent_datatasks_num(multicast.concurrent_data_tasks());
  report.set_http_upload_port(kHttpUploadPort);
  report.set_http_download_port(kHttpDownloadPort);
  report.set_unicast_http_sender(false);
  return report;
}

ConnectionInfo Describe(const Participant& participant, const std::string& id) {
  ConnectionInfo info;
  info.set_uuid(id);
  info.set_ip(participant.GetRemoteIp());
  info.set_connection_type(participant.connection_type());
  info.set_info(participant.info());
  info.set_proto_ver(participant.proto_ver());
  info.set_os_type(participant.os_type());
  info.set_os_version(participant.os_version());
  return info;
}

// Peers go by `sender`. `uuid` is the name under which the participant joined, for those who knew
// it before it bound a user id.
CmdData LinkChangeNotice(const std::string& sender, const std::string& uuid,
                         KelvoConnectionType type, const std::string& ip) {
  StudentConnChange change;
  change.set_uuid(uuid);
  change.set_connection_type(type);
  change.set_ip(ip);
  return Notice(Cmd::kStudentConnChange, change, sender);
}

}  // namespace

CmdData MakeMasterInfoNotify(KelvoMasterContext& context) {
  const MasterInfoInternal master = context.PublishedSelfMasterInfo();
  MasterInfoNotify notify;
  notify.set_uuid(master.uuid());
  notify.set_addr(master.EncodeAddressToString());
  notify.set_master_info(master.master_info());
  notify.set_master_code(master.master_code());
  return Notice(Cmd::kMasterInfoNotify, notify);
}

ParticipantNotifier::ParticipantNotifier(KelvoMasterContext& context,
                                         const ParticipantDirectory& directory)
    : context_(context), directory_(directory) {}

void ParticipantNotifier::SendSessionIdSeed(Participant& participant) {
  KELVO_LOG(context_.logger(), kLogInfo, "SendSessionIdSeed , uuid = {}, sid_seed = {}",
            participant.GetUUID(), participant.sid_seed());
  SelfUUIDNotify seed;
  seed.set_uuid(participant.sid_seed());
  seed.set_conn_uuid(participant.GetOriginUUID());
  CmdData notice = Notice(Cmd::kSessionIdSeed, seed);
  participant.SendMsgNoAck(notice);
}

void ParticipantNotifier::SendConfiguration(Participant& participant) {
  const bool relayed = participant.connection_info()->relayed();
  const RemoteConfig settings = SettingsFor(*context_.config().Lock(), relayed);
  CmdData notice = Utils::IsSupportKelvoCore(participant.proto_ver())
                       ? Notice(Cmd::kRemoteConfig, settings)
                       : Notice(Cmd::kNetworkReport, InOlderForm(settings));
  participant.SendMsgNoAck(notice);
}

void ParticipantNotifier::SendSelfMasterinfo(Participant& participant) {
  KELVO_LOG(context_.logger(), kLogInfo, "SendSelfMasterInfo , uuid = {}", participant.GetUUID());
  CmdData notice = MakeMasterInfoNotify(context_);
  participant.SendMsg(notice);
}

void ParticipantNotifier::StartNAT(Participant& participant) {
  const bool relayed = participant.connection_info()->relayed();
  if (!relayed && !context_.config().remote().direct_connect()) return;
  DirectConnectAddrs offer;
  for (const SocketUtils::IpAddress& address : context_.self_master_info().addresses()) {
    offer.add_ips(address.ip());
    offer.add_ports(address.port());
  }
  CmdData notice = Notice(Cmd::kTurnsrvConnectDirected, offer);
  participant.SendMsg(notice);
}

void ParticipantNotifier::NotifyJoined(Participant& newcomer) {
  notifyStudentStatus(newcomer, Cmd::kStudentConnected);
  if (!directory_.IsTeacher(newcomer.GetUUID())) SendParticipantList(newcomer);
}

void ParticipantNotifier::NotifyLeft(const Participant& departed, Departure departure) {
  if (!directory_.IsTeacher(departed.GetUUID())) {
    notifyStudentStatus(departed, Cmd::kStudentDisconnected, departure);
  }
}

void ParticipantNotifier::NotifyConnectionChanged(Participant& moved) {
  const std::string teacher = directory_.GetTeacher();
  if (teacher.empty()) return;
  const KelvoConnectionType type = moved.connection_type();
  CmdData about_moved =
      LinkChangeNotice(moved.GetUUID(), moved.GetOriginUUID(), type, moved.GetRemoteIp());
  for (const ParticipantPtr& participant : directory_.All()) participant->SendMsg(about_moved);
  CmdData about_teacher =
      LinkChangeNotice(teacher, teacher, type, moved.connection_info()->adaptor_ip);
  moved.SendMsg(about_teacher);
}

void ParticipantNotifier::notifyStudentStatus(const Participant& subject, Cmd status,
                                              Departure audience) {
  ConnectionInfo info = Describe(subject, subject.GetOriginUUID());
  if (const int reason = subject.GetCloseReason(); reason != 0) info.set_status(reason);
  CmdData notice = Notice(status, info, subject.GetUUID());
  for (const ParticipantPtr& other : directory_.All()) {
    const bool hears =
        audience == Departure::kAlone || other->GetOriginUUID() == KelvoMasterConnection::kUuid;
    if (other.get() != &subject && hears) other->SendMsg(notice);
  }
}

void ParticipantNotifier::SendParticipantList(Participant& newcomer) {
  const std::string teacher = directory_.GetTeacher();
  BatchConnectionInfoNotify list;
  for (const ParticipantPtr& participant : directory_.All()) {
    ConnectionInfo& entry = *list.add_infos() = Describe(*participant, participant->GetUUID());
    // To the newcomer, the master is the address that it has dialled.
    if (entry.ip() == Participant::kNOIP) entry.set_ip(newcomer.connection_info()->adaptor_ip);
    entry.set_maser(entry.uuid() == teacher);
    if (entry.maser()) entry.set_info(context_.PublishedSelfMasterInfo().master_info());
    entry.set_self(participant.get() == &newcomer);
  }
  CmdData notice = Notice(Cmd::kBatchConnectionInfo, list, teacher);
  newcomer.SendMsg(notice);
}

}  // namespace kelvo::core
