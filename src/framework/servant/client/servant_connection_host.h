#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/servant/client/link_services.h"
#include "kelvo/types.h"

namespace kelvo::core {

class CmdData;
class KelvoServantConnection;
class MasterInfoInternal;

// The owner of a KelvoServantConnection, as the connection sees it.
//
// The connection calls it on its network threads with no lock held. No call may wait for the
// thread that runs `connect`, or for the connection to end. The connection that an event names is
// alive during the call; a task posted from it keeps `weak_from_this()`, never a strong reference,
// so that a network thread can't become the last owner of its own connection.
class ServantConnectionHost : public LinkServices {
 public:
  // What the master's connect response says, ahead of OnConnectionAvailable.
  virtual void set_master_id(const std::string& id) = 0;
  virtual void set_master_protover(int version) = 0;

  // The master's addresses that are not relayed. Never empty.
  virtual void UpdateMasterAddrs(const std::vector<std::string>& ips) = 0;
  // The master's wall clock minus ours, in milliseconds.
  virtual void SetTimeDelta(int64_t delta_ms) = 0;

  // Fills `out` from the table of known masters; false when none has that uuid.
  virtual bool GetMasterInfo(const std::string& uuid, MasterInfoInternal& out) = 0;
  // How long ago a known master that shares an address with `master` was last heard of; the
  // largest value when there is none.
  virtual int64_t MilliSecondsFromLastBroadCastReceived(const MasterInfoInternal& master) = 0;

  // Raised once, when the master first accepts the connection. `uuid` is the master's.
  virtual void OnConnectionAvailable(const std::string& uuid, KelvoServantConnection& connection,
                                     KelvoConnectionType type) = 0;
  // A reconnect went over another kind of link.
  virtual void OnConnectionChanged(const std::string& uuid, KelvoServantConnection& connection,
                                   KelvoConnectionType type) = 0;
  virtual void OnNetworkStatus(const std::string& uuid, KelvoServantConnection& connection,
                               KelvoNetworkStatus status) = 0;
  // Raised exactly once after `connect` was called, whether or not the connection ever became
  // available. `reason` is its `closed_reason()`.
  virtual void OnConnectionClosed(const std::string& uuid, KelvoServantConnection& connection,
                                  int reason) = 0;

  // A command that the connection does not consume itself: acknowledged, in order, never repeated.
  virtual void HandleCmd(KelvoServantConnection& connection, CmdData cmd) = 0;

  virtual void OnTurnSuccess(const std::string& turn_id) = 0;
  virtual void OnTurnException(const std::string& turn_id, int error) = 0;

 protected:
  ~ServantConnectionHost() = default;
};

}  // namespace kelvo::core
