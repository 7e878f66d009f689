#include "common/rudp/handle_table.h"
#include "common/rudp/socket.h"
#include "common/rudp/waiter.h"
#include "common/rudp/zqrudp.h"

using namespace kelvo::core::rudp;

struct zqrudp_xpoll_s {
  Waiter waiter;
};

namespace {

// Has the sockets of an interest set notify a waiter, for the time of one wait.
class Watch {
 public:
  Watch(const zqrudp_poll_t& interest, Waiter& waiter) : waiter_(waiter) {
    for (const zqrudp_poll_entry_t& entry : interest.entries) {
      auto socket = HandleTable<Socket>::Instance().Find(entry.socket);
      if (socket) socket->AddWatcher(waiter_);
      watched_.emplace_back(entry, std::move(socket));
    }
  }

  ~Watch() {
    for (const auto& [entry, socket] : watched_) {
      if (socket) socket->RemoveWatcher(waiter_);
    }
  }

  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  std::vector<zqrudp_poll_entry_t> ReadyEntries() const {
    std::vector<zqrudp_poll_entry_t> ready;
    for (const auto& [entry, socket] : watched_) {
      const int events = socket ? socket->ReadyEvents(entry.events) : entry.events;
      if (events != 0) ready.push_back({entry.socket, events});
    }
    return ready;
  }

 private:
  Waiter& waiter_;
  std::vector<std::pair<zqrudp_poll_entry_t, std::shared_ptr<Socket>>> watched_;
};

auto FindEntry(zqrudp_poll_t& set, zqrudp_socket_t socket) {
  return std::ranges::find(set.entries, socket, &zqrudp_poll_entry_t::socket);
}

}  // namespace

void zqrudp_poll_zero(zqrudp_poll_t* set) { set->entries.clear(); }

int zqrudp_poll_add_event(zqrudp_poll_t* set, zqrudp_socket_t socket, int events) {
  if (!socket) return ZQRUDP_FAILED;
  if (const auto entry = FindEntry(*set, socket); entry != set->entries.end()) {
    entry->events |= events;
  } else {
    set->entries.push_back({socket, events});
  }
  return ZQRUDP_OK;
}

int zqrudp_poll_del_event(zqrudp_poll_t* set, zqrudp_socket_t socket, int events) {
  if (const auto entry = FindEntry(*set, socket); entry != set->entries.end()) {
    entry->events &= ~events;
    if (entry->events == 0) set->entries.erase(entry);
  }
  return ZQRUDP_OK;
}

int zqrudp_poll_wait(const zqrudp_poll_t* interest, zqrudp_poll_t* ready, int timeout_ms) {
  zqrudp_xpoll_s xpoll;
  return zqrudp_xpoll_wait(&xpoll, interest, ready, timeout_ms);
}

zqrudp_xpoll_t zqrudp_xpoll_create() { return new zqrudp_xpoll_s; }

int zqrudp_xpoll_wait(zqrudp_xpoll_t xpoll, const zqrudp_poll_t* interest, zqrudp_poll_t* ready,
                      int timeout_ms) {
  const TimePoint deadline = DeadlineAfter(timeout_ms);
  const Watch watch(*interest, xpoll->waiter);
  do {
    ready->entries = watch.ReadyEntries();
  } while (ready->entries.empty() && xpoll->waiter.Wait(deadline));
  return static_cast<int>(ready->entries.size());
}

void zqrudp_xpoll_wake(zqrudp_xpoll_t xpoll) { xpoll->waiter.Interrupt(); }

void zqrudp_xpoll_destroy(zqrudp_xpoll_t xpoll) { delete xpoll; }
