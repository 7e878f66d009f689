#pragma once

#include <string>
#include <vector>

#include "framework/master/tcpturn/turnsrv_info.h"
#include "kelvo/zemba/logger.h"

// Reads the relay service's answers to an allocation. Each function returns 0, the service's own
// "errcode", or a ReplyResult.
namespace kelvo::core {

enum ReplyResult : int {
  kReplyOk = 0,
  kReplyNotAnObject = -1,
  kReplyNoErrcode = -2,
  kReplyNoAddrs = -3,
  kReplyNoSignalAddrs = -4,
  kReplyNoFirstRelay = -5,
  kReplyNoStreamRelay = -6,
};

// `own` holds the master's uuid, and the turn id that stands in when the answer names none.

// Appends the signalling relay, then the stream relay.
int ParseTurnsrvInfoV2(const std::string& json, const TurnsrvInfo& own,
                       std::vector<TurnsrvInfo>& out, const LoggerPtr& logger);
int ParseTurnsrvInfo(const std::string& json, const TurnsrvInfo& own, TurnsrvInfo& out,
                     const LoggerPtr& logger);

}  // namespace kelvo::core
