#include "framework/master/tcpturn/turn_id_release.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "kelvo/config.pb.h"

namespace kelvo::core {
namespace {

// The release threads of the process. At exit the TLS and HTTP libraries clean up after
// themselves, which a request under way must not see. So the exit cuts every release short, since
// the service forgets an id that is not given back, and waits for the threads to end.
class ReleaseThreads {
 public:
  static ReleaseThreads& Instance() {
    // Never destroyed, since a release thread may still be counting itself out.
    static auto* const threads = new ReleaseThreads;
    return *threads;
  }

  std::stop_token token() const { return stop_.get_token(); }

  void Enter() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void Leave() {
    std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();
  }

 private:
  ReleaseThreads() {
    std::atexit([] { Instance().CutShort(); });
  }

  void CutShort() {
    // The child of a fork has none of the threads that it would wait for.
    if (process_ != getpid()) return;
    stop_.request_stop();
    std::unique_lock lock(mutex_);
    // A request notices the stop at once, unless the system keeps it waiting for a name.
    ended_.wait_for(lock, TurnService::kTimeout, [this] { return running_ == 0; });
  }

  const pid_t process_ = getpid();
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

// Counts a release in for as long as it exists.
class CountedIn {
 public:
  explicit CountedIn(std::shared_ptr<std::atomic<int>> under_way)
      : under_way_(std::move(under_way)) {
    ReleaseThreads::Instance().Enter();
    ++*under_way_;
  }
  ~CountedIn() {
    --*under_way_;
    ReleaseThreads::Instance().Leave();
  }
  CountedIn(const CountedIn&) = delete;
  CountedIn& operator=(const CountedIn&) = delete;

  // The releases of the same client that will still be under way once this one has ended.
  int others() const { return *under_way_ - 1; }

 private:
  const std::shared_ptr<std::atomic<int>> under_way_;
};

// One release, with copies of all that it needs, so that nothing of the client is used.
class Release {
 public:
  Release(std::shared_ptr<std::atomic<int>> under_way, const TurnService& service, std::string uuid,
          WanConfig wan, LoggerPtr logger)
      : counted_(std::move(under_way)),
        service_(service),
        uuid_(std::move(uuid)),
        wan_(std::move(wan)),
        logger_(std::move(logger)) {}

  void Run() const {
    if (service_.Release(uuid_, wan_, ReleaseThreads::Instance().token())) return;
    KELVO_LOG(logger_, kLogInfo, "end cpr::GetAsync, deleting count = {}", counted_.others());
  }

 private:
  // The first member, so that it counts the release out only once all the rest is gone.
  const CountedIn counted_;
  const TurnService service_;
  const std::string uuid_;
  const WanConfig wan_;
  const LoggerPtr logger_;
};

}  // namespace

void TurnIdRelease::Begin(const TurnService& service, const std::string& uuid, const WanConfig& wan,
                          const LoggerPtr& logger) {
  if (running()) {
    KELVO_LOG(logger, kLogInfo, "in deleting turn, count = {}", under_way_->load());
    return;
  }
  if (uuid.empty()) {
    KELVO_LOG(logger, kLogWarning, "delturnid failed, uuid is empty");
    return;
  }

  try {
    // Made here, so that `running` holds from now on.
    auto release = std::make_unique<Release>(under_way_, service, uuid, wan, logger);
    std::thread([release = std::move(release)] {
      release->Run();
      // The TLS library would free what it keeps for this thread only as the thread ends, which
      // may be after the process's exit has stopped waiting for it. The release counts itself out
      // after this.
      OPENSSL_thread_stop();
    }).detach();
  } catch (const std::exception& error) {
    KELVO_LOG(logger, kLogError, "delturnid failed, {}", error.what());
  }
}

}  // namespace kelvo::core
