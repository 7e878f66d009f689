#include <condition_variable>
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

// The handles that the library keeps for its host, and those that are being destroyed. `mutex_`
// guards the tables.
class Instances {
 public:
  KelvoApi* Get(const char* name) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<KelvoApi>& handle = handles_[KeyOf(name)];
    if (!handle) handle = std::make_unique<KelvoApi>();
    RegisterPanelCheckOnce(*handle);
    return handle.get();
  }

  // Destroys the handle of that name, and waits while another thread destroys one of that name:
  // no callback of it runs once this returns. A thread of the handle itself does neither, since
  // the destroy waits for that thread to end.
  void Destroy(const char* name) {
    const Key key = KeyOf(name);
    std::unique_lock lock(mutex_);
    if (const auto entry = handles_.find(key); entry != handles_.end()) {
      if (IsOwnThread(*entry->second)) return;
      DestroyOutsideTheLock(dying_.emplace(key, Dying{std::move(handles_.extract(entry).mapped())}),
                            lock);
    }
    const auto [first, last] = dying_.equal_range(key);
    for (auto other = first; other != last; ++other) {
      if (!other->second.stopped && IsOwnThread(*other->second.handle)) return;
    }
    destroyed_.wait(lock, [&] { return !dying_.contains(key); });
  }

 private:
  // The default handle has no name, which is not the empty one.
  using Key = std::optional<std::string>;
  static Key KeyOf(const char* name) { return name ? Key(name) : std::nullopt; }

  struct Dying {
    std::unique_ptr<KelvoApi> handle;
    // Its threads have ended, so none of them can ask about it.
    bool stopped = false;
  };
  using DyingTable = std::multimap<Key, Dying>;

  static bool IsOwnThread(KelvoApi& handle) {
    return handle.implement()->state().modes().IsOwnThread();
  }

  // The end of the handle joins threads which may be in `Get`. Until they have ended, the handle
  // stays whole, since a waiting `Destroy` asks it whether it runs on one of them.
  void DestroyOutsideTheLock(DyingTable::iterator dying, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    dying->second.handle->implement()->state().modes().Shutdown();
    lock.lock();
    dying->second.stopped = true;
    std::unique_ptr<KelvoApi> rest = std::move(dying->second.handle);
    lock.unlock();
    rest.reset();
    lock.lock();
    dying_.erase(dying);
    destroyed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable destroyed_;
  std::map<Key, std::unique_ptr<KelvoApi>> handles_;
  DyingTable dying_;
};

Instances& AllInstances() { return zemba::Singleton<Instances>::instance(); }

}  // namespace

KelvoApi* KelvoApi::GetInstance() { return GetInstance(nullptr); }
KelvoApi* KelvoApi::GetInstance(const char* name) { return AllInstances().Get(name); }

void KelvoApi::DestoryInstance() { DestroyInstance(nullptr); }
void KelvoApi::DestroyInstance(const char* name) { AllInstances().Destroy(name); }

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
