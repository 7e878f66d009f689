#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/net_adaptor.h"
#include "framework/master/tcpturn/turn_host.h"
#include "support/waiting.h"
#include "zemba/thread_safe.h"

namespace kelvo::test {

// A master that only records what its registration and its relays tell it.
class RecordingTurnHost final : public core::TurnHost {
 public:
  // The turn id, with 0 for a success.
  using Result = std::pair<std::string, int>;

  struct Package {
    core::NetAdaptor adaptor;
    std::shared_ptr<core::IConnection> link;
    std::string bytes;
  };

  core::MasterIdentity identity() override { return {"u_teacher_1", "42", info.read()}; }
  void OnTurnSuccess(const std::string& id) override { results.Push({id, 0}); }
  void OnTurnException(const std::string& id, int error) override { results.Push({id, error}); }
  void OnTokenInvalid(const std::string& reason) override { refusals.Push(reason); }
  void OnRelayedServantAdded(const std::shared_ptr<core::IConnection>& link) override {
    added_links.Push(link);
  }
  void OnRelayedPackage(const core::NetAdaptor& adaptor,
                        const std::shared_ptr<core::IConnection>& link,
                        std::string_view package) override {
    packages.Push({adaptor, link, std::string(package)});
  }
  void OnRelayedPackageRefused(const std::shared_ptr<core::IConnection>& link) override {
    refused_links.Push(link);
  }

  zemba::ThreadSafe<std::string, std::mutex> info;
  Inbox<Result> results;
  Inbox<std::string> refusals;
  // Weakly, so that they go as they would from a master.
  Inbox<std::weak_ptr<core::IConnection>> added_links;
  Inbox<Package> packages;
  Inbox<std::shared_ptr<core::IConnection>> refused_links;
};

}  // namespace kelvo::test
