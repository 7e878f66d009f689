#pragma once

#include "kelvo/cxx17.h"

// What a host can learn about this machine's network. None of it needs a running session, and every
// operation is safe on any thread.
//
// The network is "reachable" while there is an IPv4 default route. The "current address" is that of
// the first Ethernet or wireless interface (en*, eth* or wl*); it is cleared when reachability is
// lost.

#include <list>
#include <map>
#include <string>

#include "kelvo/export.h"

// Implemented by a host that wants to hear of changes. The calls come on a thread of the library's
// own, one at a time, and may use everything in this header. Nothing is reported at registration.
class INicChangeInterface {
 public:
  // The network was lost (false), or it is reachable again or under a new address (true).
  virtual void OnNicEnabled(bool enabled) = 0;
  // Follows OnNicEnabled(true) when there is a current address. `old_ip` is empty after a loss.
  virtual void OnNicIpChanged(const std::string& old_ip, const std::string& new_ip) = 0;

  virtual ~INicChangeInterface() = default;
};

// The process's network monitor, which is never destroyed.
class QRVNetwork {
 public:
  // The current address and its mask in dotted text, and the address held before. Each may be
  // empty.
  virtual std::string ipaddr() = 0;
  virtual std::string ipmask() = 0;
  virtual std::string oldIp() = 0;
  // What the last change left the network as; false until there has been one.
  virtual bool netReachable() = 0;

  // Replaces the listener, which stays the host's; null removes it. When this returns, the former
  // listener is not running and won't be called again. Called from a listener, it doesn't wait for
  // a call under way. The monitor has a thread only while it has a listener.
  virtual void setStatuCallBack(INicChangeInterface* listener) = 0;

 protected:
  ~QRVNetwork() = default;
};

// Never null.
KELVO_API QRVNetwork* qrvNetWorkCCenter();

// One record for each IPv4 address of an interface that is up, but for 127.0.0.1 and 169.254.*.*.
// Its keys are "name", "ip", "mask" and "mac" (as in 02.1A.2B.3C.4D.5E, or empty).
KELVO_API std::list<std::map<std::string, std::string>> qrvGetAllIp();

// The first IPv4 address of the last interface that is up, or null when there is none. The text is
// valid until the calling thread calls this again or ends.
extern "C" KELVO_API const char* qrvRechgetDeviceIpAddresses();

namespace qrvsdk {

// Asks the monitor. An instance holds nothing and may have any lifetime.
class KELVO_API IosNet {
 public:
  // The current address and its mask. False, with nothing written, when there is none.
  bool GetLocalIp(std::string& ip, std::string& mask);
  // The mask of the current address. For any other `ip` it writes "255.255.255.0" and is false.
  bool GetMaskByIp(const std::string& ip, std::string& mask);
  // The same as QRVNetwork::setStatuCallBack.
  void SetNetworkStatusMonitorCallback(INicChangeInterface* listener);
};

}  // namespace qrvsdk
