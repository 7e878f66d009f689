#include "framework/master/server/rudp_nat_setup.h"

#include <exception>
#include <system_error>
#include <utility>

#include "common/messages.pb.h"
#include "common/proto_utils.h"
#include "zemba/thread_owner.h"
#include "zq/kvlist.h"

namespace kelvo::core {
namespace {

constexpr int kRefused = zemba::FixedThreadPoolExecutor::kRefused;

// The socket outlives its listener.
rudp::UniqueSocket AcceptOne(zqrudp_socket_t listener, std::chrono::milliseconds limit) {
  zqrudp_socket_t accepted = nullptr;
  if (zqrudp_listen(listener) != ZQRUDP_OK ||
      zqrudp_accept(listener, &accepted, static_cast<int>(limit.count())) != ZQRUDP_OK) {
    return nullptr;
  }
  nat::TuneSessionLink(accepted);
  return rudp::UniqueSocket(accepted);
}

}  // namespace

RudpNatSetup::RudpNatSetup(NatRequest request, Hooks hooks, LoggerPtr logger)
    : request_(std::move(request)),
      hooks_(std::move(hooks)),
      logger_(std::move(logger)),
      puncher_(nat::Puncher::Side::kServer,
               [this](int type, int message, int, zq_kvlist* list, zq_kvlist*) {
                 OnServerNatEvent(type, message, list);
               }) {
  executor_.set_name("RudpConnectionThread");
  try {
    if (executor_.Start(1)) thread_ = zemba::ThreadOwner::StartThread([this] { Run(); });
  } catch (const std::system_error& error) {
    KELVO_LOG(logger_, kLogError, "rudp_nat not started, reason = {}", error.what());
  }
  if (!thread_.joinable()) finished_ = true;
}

RudpNatSetup::~RudpNatSetup() {
  Close();
  if (thread_.joinable()) thread_.join();
}

void RudpNatSetup::Close() {
  puncher_.Cancel();
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (connection_) connection_->Close();
}

bool RudpNatSetup::IsOver() const {
  std::lock_guard lock(mutex_);
  return finished_ && !(connection_ && connection_->open());
}

// An exception, such as running out of memory, fails the setup but must not end the process.
void RudpNatSetup::Run() {
  ConnectionPtr connection;
  try {
    connection = Establish(RudpNat());
  } catch (const std::exception& error) {
    KELVO_LOG(logger_, kLogError, "rudp_nat exception , reason = {}", error.what());
  }
  executor_.Stop(/*drain=*/true);
  finished_ = true;
  hooks_.on_finished(connection);
}

rudp::UniqueSocket RudpNatSetup::RudpNat() {
  KELVO_LOG(logger_, kLogInfo, "RudpConnection::rudp_nat()");
  rudp::UniqueSocket listener;
  if (puncher_.CreateForSession(request_.stun_server, request_.local_ports, request_.key)) {
    KELVO_LOG(logger_, kLogInfo, "RudpConnection::rudp_nat() after zqrudpnat_create_nat thisptr{}",
              this);
    listener = puncher_.Punch().socket;
    KELVO_LOG(logger_, kLogInfo, "after zqrudpnat_socket_ex s{} thisptr{}",
              static_cast<const void*>(listener.get()), this);
  }
  puncher_.Release();
  return listener ? AcceptOne(listener.get(), kAcceptLimit) : nullptr;
}

RudpNatSetup::ConnectionPtr RudpNatSetup::Establish(rudp::UniqueSocket socket) {
  if (!socket) return nullptr;
  const ConnectionPtr connection = hooks_.adopt(std::move(socket));
  std::lock_guard lock(mutex_);
  if (closed_) {
    connection->Close();
    return nullptr;
  }
  return connection_ = connection;
}

void RudpNatSetup::RecvZqNatCmd(const std::string& text) {
  if (finished_) return;
  KELVO_LOG(logger_, kLogInfo, "RudpConnection::RecvZqNatCmd({}, {})", request_.uid, text);
  if (executor_.Submit([this, text] { HandleServantText(text); }) != kRefused) return;
  KELVO_LOG(logger_, kLogError, "executor_ is not running, RudpConnection::RecvZqNatCmd({}, {})",
            request_.uid, text);
}

void RudpNatSetup::HandleServantText(const std::string& text) {
  heard_from_servant_ = true;
  if (!pending_text_.empty()) SendZqNatCmd(std::exchange(pending_text_, {}));
  if (puncher_.PutCommand(text, kTextPatience)) {
    KELVO_LOG(logger_, kLogInfo, "RudpConnection::RecvZqNatCmd({})", text);
  }
}

void RudpNatSetup::OnServerNatEvent(int type, int message, const zq_kvlist* list) {
  if (type != ZQNAT_EVENT_NAT || message != ZQNAT_MSG_SEND_CMD) return;
  const std::string text = KvListText(list);
  if (executor_.Submit([this, text] { SendZqNatCmd(text); }) == kRefused) {
    KELVO_LOG(logger_, kLogError, "executor_ is not running, RudpConnection::SendZqNatCmd({})",
              text);
  }
  KELVO_LOG(logger_, kLogInfo, "onServerNatEvent text:{}", text);
}

void RudpNatSetup::SendZqNatCmd(const std::string& text) {
  if (!heard_from_servant_) {
    pending_text_ = text;
    return;
  }
  RudpNatInfo info;
  info.set_text(text);
  request_.answer(request_.uid, SerializeMessage(info));
}

}  // namespace kelvo::core
