#pragma once

#include <cstdint>

#include "kelvo/op_type.h"

namespace kelvo::core {

// The `cmd` field of a header. Modules send codes of their own, so it may hold any other value.
enum class Cmd : uint16_t {
  // Handshake and housekeeping of one link.
  kConnectReq = 4,
  kKeyExchange = 5,
  kConnectResp = 20,
  kMsgAck = 21,
  kConnectionClose = 23,
  kSessionNatInfo = 49,
  kReportAdaptorType = 261,
  kHeartbeat = 0xFFFF,

  // Requests that the master answers itself.
  kStudentBind = 1,
  kTeacherBind = 2,

  // What the master tells the participants.
  kStudentConnChange = 6,
  kStudentDisconnected = 17,
  kStudentConnected = 18,
  kSessionIdSeed = 19,
  kBatchConnectionInfo = 22,
  kMasterInfoNotify = 24,
  kCongesReport = 81,
  kRemoteConfig = 97,
  kNetworkReport = 98,
  // A discovery announcement, passed on to servants that cannot hear it.
  kBroadcastRelay = 145,
  kTurnsrvConnectDirected = 260,

  // Relayed between participants: what the sender writes, what arrives, and what confirms it.
  kCmdV1 = 33,
  kCmdV1Arrive = 34,
  kCmdConfirm = 37,
  kCmdV2 = 40,
  kCmdV2Arrive = 41,
  kCmdV2Confirm = 48,
  kStreamEx = 35,
  kStreamExArrive = 36,
  kStream = 38,
  kStreamArrive = 39,
  // Never takes the priority class, so the send window always paces it.
  kBulkData = 114,

  // Between a relay and its clients.
  kTurnLogin = 257,
  kTurnLogout = 258,
  kTurnNotify = 259,
};

// The master's news of the session itself: who is in it, its id seed, the master's own record and
// the announcements it passes on. Only the master sends these, and a servant's host hears them
// ahead of anything else on a connection.
constexpr bool IsSessionNews(Cmd cmd) {
  switch (cmd) {
    case Cmd::kStudentConnChange:
    case Cmd::kStudentDisconnected:
    case Cmd::kStudentConnected:
    case Cmd::kSessionIdSeed:
    case Cmd::kBatchConnectionInfo:
    case Cmd::kMasterInfoNotify:
    case Cmd::kBroadcastRelay:
      return true;
    default:
      return false;
  }
}

}  // namespace kelvo::core
