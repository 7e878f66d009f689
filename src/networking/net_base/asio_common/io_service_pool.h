#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "networking/net_base/asio_common/io_poller.h"
#include "zemba/object.h"

namespace kelvo::core {

class IoServiceWrapper;

// Owns a set of network threads and deals them out. `mutex_` guards the set, and is not held while
// a thread is joined.
class IoServicePool final : public IoPollerThreadInterface {
 public:
  // The next thread of `poller`; empty unless that is a running pool.
  static std::shared_ptr<IoServiceWrapper> Pick(
      const std::shared_ptr<IoPollerThreadInterface>& poller);

  ~IoServicePool() override;

  bool Start(const std::string& name, size_t count) override;
  bool Stop() override;
  IoPollerInterface* GetIoPoller() override;
  std::shared_ptr<IoServiceWrapper> GetIoService();

 private:
  using Wrappers = std::vector<std::shared_ptr<IoServiceWrapper>>;

  bool StartThreads(const std::string& name, size_t count);
  static void StopThreads(const Wrappers& wrappers);

  zemba::Object<IoServicePool> object_{"", this};
  std::mutex mutex_;
  Wrappers wrappers_;  // Empty while stopped.
  size_t next_ = 0;
};

}  // namespace kelvo::core
