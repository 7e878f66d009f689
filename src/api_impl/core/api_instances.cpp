#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api_impl/core/handle_state.h"
#include "kelvo/api.h"
#include "kelvo/zemba/singleton.h"

namespace kelvo::core {
namespace {

// The handles that the library keeps for its host. `mutex_` guards the table.
class Instances {
 public:
  KelvoApi* Get(const char* name) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<KelvoApi>& handle = handles_[KeyOf(name)];
    if (!handle) handle = std::make_unique<KelvoApi>();
    RegisterPanelCheckOnce(*handle);
    return handle.get();
  }

  // The caller destroys the handle, outside the lock: that joins threads which may be in `Get`.
  std::unique_ptr<KelvoApi> Take(const char* name) {
    std::lock_guard lock(mutex_);
    const auto entry = handles_.find(KeyOf(name));
    if (entry == handles_.end()) return nullptr;
    if (entry->second->implement()->state().modes().IsOwnThread()) return nullptr;
    return std::move(handles_.extract(entry).mapped());
  }

 private:
  // The default handle has no name, which is not the empty one.
  using Key = std::optional<std::string>;
  static Key KeyOf(const char* name) { return name ? Key(name) : std::nullopt; }

  std::mutex mutex_;
  std::map<Key, std::unique_ptr<KelvoApi>> handles_;
};

Instances& AllInstances() { return zemba::Singleton<Instances>::instance(); }

}  // namespace

KelvoApi* KelvoApi::GetInstance() { return GetInstance(nullptr); }
KelvoApi* KelvoApi::GetInstance(const char* name) { return AllInstances().Get(name); }

void KelvoApi::DestoryInstance() { DestroyInstance(nullptr); }
void KelvoApi::DestroyInstance(const char* name) { AllInstances().Take(name).reset(); }

KelvoApi::KelvoApi() : implement_(new KelvoApiImplement(*this)) {}

// The threads end while the handle is still whole, since listeners and modules may be using it.
KelvoApi::~KelvoApi() {
  if (state().modes().inherited()) {
    [[maybe_unused]] KelvoApiImplement* const left_to_the_parent = implement_.release();
    return;
  }
  state().modes().Shutdown();
}

}  // namespace kelvo::core
