#include "framework/servant/client/servant_try_connect.h"

#include "common/proto_utils.h"
#include "common/utils.h"
#include "framework/servant/client/address_choice.h"
#include "framework/servant/client/link_engine.h"
#include "framework/servant/client/master_record.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "zemba/uuid.h"

namespace kelvo::core {
namespace {

// Visits have a token of their own, so that a master can't tie them to a session of this process.
const std::string& VisitToken() {
  static const auto& kDeviceToken = *new std::string(sole::uuid4().str());
  return kDeviceToken;
}

LinkOptions VisitOptions(const std::string& info) {
  return {
      .uuid_prefix = "uid_",
      .info = info,
      .log_style = {.word = "tryconnect ", .info = kLogDetail, .giving_up = kLogDetail},
      .encrypts = false,
      .tolerates_refusal = true,
      .sends_heartbeats = false,
      .says_goodbye = false,
      .seeks_direct_link = false,
      .last_close_wins = true,
  };
}

}  // namespace

KelvoServantTryConnect::KelvoServantTryConnect(LinkServices& services,
                                               const MasterInfoInternal& master_info,
                                               const std::string& info)
    : ConnectionToMaster(services, VisitOptions(info)),
      services_(services),
      master_info_(master_info) {}

KelvoServantTryConnect::~KelvoServantTryConnect() { Join(); }

bool KelvoServantTryConnect::connect(int failed_errorcode, std::chrono::milliseconds timeout) {
  set_failed_errorcode(failed_errorcode);
  StartAt(JudgeAvailableMasterOnce(engine(), services_.config(), master_info_),
          kErrorNotEstablished);

  const LinkLog& log = engine().log();
  const auto self = reinterpret_cast<uintptr_t>(this);
  LinkState& state = engine().state();
  state.Pause(timeout, [this] { return Answered(); });
  if (Answered()) {
    LINK_LOG(log, kLogInfo, "Client Connect success, connection:{} , master_proto_ver:{}", self,
             master_proto_ver_.load());
    if (master_info_got_) LINK_LOG(log, kLogInfo, "Client Connect success, connection:{}", self);
    return true;
  }

  if (!state.ShouldEnd()) {
    CloseByReason(kErrorTimeout);
    LINK_LOG(log, kLogInfo, "Client Connect failed for timeout, connection:{}", self);
  }
  state.Await([this] { return closed_called(); });
  LINK_LOG(log, kLogInfo, "Client Connect failed, cleared called");
  return false;
}

bool KelvoServantTryConnect::Answered() const {
  return was_available() &&
         (master_info_got_ || !Utils::IsSupportDiscoveryQueryMasterInfo(master_proto_ver_));
}

KelvoMasterInfo KelvoServantTryConnect::queried_master_info() const {
  return master_info_got_ ? queried_master_info_ : KelvoMasterInfo();
}

bool KelvoServantTryConnect::SendMsgNoAck(OutgoingCommand command) {
  return isConnected() && engine().outbox().SendStream(std::move(command), /*queued=*/false);
}

LinkOwner::Redial KelvoServantTryConnect::OnDialFailed(const DialFailure& failure) {
  last_error_.write(failure.error);
  return GiveUpDialing(failure, dialed_ ? kErrorTimeout : kErrorNotEstablished);
}

void KelvoServantTryConnect::CompleteConnectRequest(ConnectReq& request) {
  request.set_device_token(VisitToken());
  request.set_reconnect(true);
  request.set_query_flag(true);
  last_error_.write("connect success, req sent");
}

void KelvoServantTryConnect::OnConnectResponse(const ConnectResp& response) {
  if (response.has_proto_ver()) master_proto_ver_ = response.proto_ver();
}

void KelvoServantTryConnect::OnCommand(CmdData& cmd) {
  if (master_info_got_ || !cmd.header().Is(OpType::kRequest, Cmd::kMasterInfoNotify)) return;

  // What can be read of an incomplete notice is still the master's answer.
  MasterInfoNotify notice;
  ParseMessage(cmd.body().msg(), notice);
  queried_master_info_ = ToMasterRecord(notice);
  master_info_got_ = true;
  KELVO_LOG(engine().log().logger, kLogDetail, "Got self masterinfo, code = {}, info = {}",
            notice.master_code(), notice.master_info());
  engine().state().Notify();
}

}  // namespace kelvo::core
