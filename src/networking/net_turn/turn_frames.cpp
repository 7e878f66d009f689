#include "networking/net_turn/turn_frames.h"

#include "common/header.h"
#include "common/turn_messages.pb.h"

namespace kelvo::core {
namespace {

std::string RequestFrame(Cmd cmd, const google::protobuf::MessageLite& message) {
  Header header(OpType::kRequest, cmd);
  header.set_body_size(static_cast<uint32_t>(message.ByteSizeLong()));
  const Header::Bytes head = header.Serialize();

  std::string frame;
  frame.reserve(head.size() + header.body_size());
  frame.append(head.data(), head.size());
  message.AppendPartialToString(&frame);
  return frame;
}

}  // namespace

std::string TurnLoginFrame(TurnClientType type, const std::string& uuid, const std::string& turnid,
                           const std::string& appid) {
  RequestLoginTurn login;
  login.set_uuid(uuid);
  login.set_turnid(turnid);
  login.set_appid(appid);
  login.set_client_type(static_cast<int32_t>(type));
  return RequestFrame(Cmd::kTurnLogin, login);
}

std::string TurnLogoutFrame(const std::string& uuid, const std::string& turnid) {
  RequestLogoutTurn logout;
  logout.set_uuid(uuid);
  logout.set_turnid(turnid);
  return RequestFrame(Cmd::kTurnLogout, logout);
}

std::string TurnDataFrame(int64_t connection_key, std::string_view data) {
  TurnMessageNotify notify;
  notify.set_op(static_cast<int32_t>(TurnNotifyOp::kData));
  notify.set_connection_key(connection_key);
  notify.set_data(data.data(), data.size());
  return RequestFrame(Cmd::kTurnNotify, notify);
}

}  // namespace kelvo::core
