#pragma once

#include <set>
#include <string>

#include "common/net_adaptor.h"
#include "kelvo/zemba/logger.h"
#include "zemba/mapper.h"

namespace kelvo::core {

// Keeps the table of the host's usable IPv4 adaptors. It takes no lock: one thread at a time uses
// the manager and the adaptors in its table.
class NetAdaptorManager {
 public:
  // Keyed by the dotted address, which is also the adaptor's uuid.
  using Table = zemba::Mapper<std::string, NetAdaptor>;

  // Refreshes the table from the system and returns it. An adaptor whose address has gone stays for
  // one more refresh, no longer alive, so that its users can see it leave. A look-up that the
  // system refuses leaves the table as it was.
  Table& GetAllNetworkAdaptors();

  // For systems that keep the state of their links in a table of its own. Here a refresh lists only
  // the interfaces that are up, so there is nothing to read and nothing to ask.
  bool UpdateIfTableInfo() { return true; }
  bool IsAdaptorAlive(unsigned /*index*/) const { return true; }

  const LoggerPtr& logger() const { return logger_; }
  void set_logger(const LoggerPtr& logger) { logger_ = logger; }

 private:
  void Refresh(const std::string& ip, const std::string& mask, const std::string& mac);
  void RetireAllBut(const std::set<std::string>& listed);

  LoggerPtr logger_;
  Table adaptors_{"networkadaptors"};
  // A shortage of descriptors can last for minutes, and the log tells only of its start and end.
  bool lookup_failing_ = false;
};

}  // namespace kelvo::core
