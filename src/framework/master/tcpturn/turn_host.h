#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kelvo::core {

class IConnection;
class NetAdaptor;

// What a master tells the relay service about itself.
struct MasterIdentity {
  std::string uuid;
  std::string code;
  std::string info;
};

// The master, as its registration and its links to the relays see it. They call it on their own
// threads, which the "callback" thread joins: no call may wait for that thread.
class TurnHost {
 public:
  // The uuid is empty until the master has named itself.
  virtual MasterIdentity identity() = 0;

  // A relay has accepted the master's login.
  virtual void OnTurnSuccess(const std::string& turn_id) = 0;
  virtual void OnTurnException(const std::string& turn_id, int error) = 0;
  // The service has answered 403, with the text `reason`.
  virtual void OnTokenInvalid(const std::string& reason) = 0;

  // A relay has announced a servant, whose link waits to join from now on as one that the master
  // accepted itself would.
  virtual void OnRelayedServantAdded(const std::shared_ptr<IConnection>& link) = 0;
  // One whole package from a servant behind the relay that `adaptor` stands for.
  virtual void OnRelayedPackage(const NetAdaptor& adaptor, const std::shared_ptr<IConnection>& link,
                                std::string_view package) = 0;
  // That servant sent a package too large or malformed to take, and nothing more of it is read.
  virtual void OnRelayedPackageRefused(const std::shared_ptr<IConnection>& link) = 0;

 protected:
  ~TurnHost() = default;
};

}  // namespace kelvo::core
