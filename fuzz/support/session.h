// What the targets with a live master or servant share.
#pragma once

#include <optional>

#include "common/cmd_data.h"
#include "framework/common/internal_context.h"
#include "support/script.h"
#include "support/target.h"

namespace kelvo::fuzz {

// The command in a plain frame, ready to be enciphered. Nothing when its body is malformed.
inline std::optional<core::CmdData> CommandIn(const std::string& frame) {
  constexpr size_t kHead = core::Header::kSize;
  core::Header header;
  header.Parse(frame.data(), frame.size());
  core::CmdData cmd(header);
  if (frame.size() > kHead && cmd.Parse(&frame[kHead], frame.size() - kHead) != 0) return {};
  return cmd;
}

// Takes "cmd sid target" and sends that as the application or a module would, so that the
// acknowledgements and confirmations of an input have something to refer to.
inline void SendAsHost(core::KelvoInternalContext& context, Step& step) {
  constexpr int kTimeoutSeconds = 1;
  const auto cmd = static_cast<core::Cmd>(step.Number());
  const auto sid = static_cast<int64_t>(step.Number());
  context.SendCmd({.sid = sid,
                   .cmd = cmd,
                   .targets = {step.Bytes()},
                   .data = "text",
                   .timeout_s = kTimeoutSeconds});
}

// Waits for the events so far, and then reads all that peers may have put into the tables.
inline void ReadTables(core::KelvoInternalContext& context) {
  Drain(context.callback_thread());
  for (const auto& connection : context.GetAvailableConenctionInfos()) {
    core::KelvoConnectionExtraInfo extra;
    context.GetConnectionExtraInfo(connection.uuid.c_str(), extra);
  }
  KelvoMasterInfo master;
  context.GetSelfMasterInfo(master);
  context.GetAvailableMasterInfos();
  context.GetAllMasterInfosEncoded();
  context.GetCurrentMilliSeconds();
  context.IsSameSubnetWithMaster();
}

}  // namespace kelvo::fuzz
