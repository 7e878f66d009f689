#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "zq/file_transfer/connection.h"
#include "zq/file_transfer/event_sink.h"
#include "zq/kvlist.h"

namespace kelvo::core::ft {

// What senders, receivers and acceptors share: options, an owner, a socket, and one thread that
// waits on it. The object's address is the owner's handle. The options belong to that thread once
// it runs; `thread_mutex_` guards the thread itself. Once started, Wait before destroying.
class TransferObject {
 public:
  struct Setup {
    std::string option_text;
    void* user;
    zq_event_callback callback;
  };

  virtual ~TransferObject() = default;

  // False when the options are unusable or a socket cannot be made; no event is raised then.
  bool Start();
  // For any thread. Does not block.
  virtual void Stop() { connection_.Stop(); }
  // For any thread but the object's own.
  void Wait();

  void* user() const { return user_; }
  zq_kvlist* options() const { return options_.get(); }

 protected:
  TransferObject(const Setup& setup, KvListPtr auxiliary);

  Connection& connection() { return connection_; }
  const EventSink& events() const { return events_; }

 private:
  // On the creator's thread.
  virtual bool Prepare() = 0;
  // On the object's thread: all that comes before ZQFT_MSG_EXIT.
  virtual void Run() = 0;

  void RunToExit();

  void* const user_;
  const KvListPtr options_;
  const KvListPtr auxiliary_;
  const EventSink events_;
  Connection connection_;

  std::mutex thread_mutex_;
  std::thread thread_;
};

}  // namespace kelvo::core::ft
