#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The frames that masters and servants send to a relay: a plain header and one of the messages of
// common/turn_messages.proto.
namespace kelvo::core {

enum class TurnClientType : int32_t { kMaster = 1, kServant = 2 };

// The `op` of a TurnMessageNotify.
enum class TurnNotifyOp : int32_t { kAdd = 1, kDisconnect = 2, kData = 3 };

// The `retcode` of a login answer.
inline constexpr int kTurnLoggedIn = 200;
inline constexpr int kTurnIdRefused = 401;

std::string TurnLoginFrame(TurnClientType type, const std::string& uuid, const std::string& turnid,
                           const std::string& appid);
std::string TurnLogoutFrame(const std::string& uuid, const std::string& turnid);
// Bytes from the master for the servant that the relay knows by `connection_key`.
std::string TurnDataFrame(int64_t connection_key, std::string_view data);

}  // namespace kelvo::core
