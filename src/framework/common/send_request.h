#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/commands.h"
#include "common/header.h"
#include "framework/common/task_send_callback.h"
#include "kelvo/op_type.h"

namespace kelvo::core {

// A command that this side sends of its own, with how its delivery is tracked. Fields left out
// take the values of a plain request with no deadline and the default tracking.
struct SendRequest {
  // As a tracked send's timeout: no deadline.
  static constexpr int kNoTimeout = -1;

  int64_t sid = 0;
  // The modules between which a module's command travels; 0 for all other commands.
  int module_id = 0;
  int second_module_id = 0;
  Cmd cmd{};
  OpType op = OpType::kRequest;
  std::set<std::string> targets;
  std::string data;
  int timeout_s = kNoTimeout;
  // Hears the events of a tracked send; null for the default one (see `TrackSend`).
  TaskSendCallback* callback = nullptr;
  SendNotify notify;
  // With a stream, a servant queues it on the calling thread.
  bool at_once = false;

  // Whether it names more distinct receivers than one command may.
  bool NamesTooMany() const { return targets.size() > kMaxReceivers; }
};

}  // namespace kelvo::core
