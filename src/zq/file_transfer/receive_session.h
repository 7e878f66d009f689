#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "zq/file_transfer/event_sink.h"
#include "zq/file_transfer/packet_stream.h"
#include "zq/file_transfer/save_paths.h"
#include "zq/kvlist.h"

namespace kelvo::core::ft {

// The receiver's half of the conversation, from authentication to the last task. It knows no
// socket: the sender is whatever `bytes` says, and is trusted with nothing. For one thread.
class ReceiveSession {
 public:
  // `options` are those of a receiver. All three must outlive the session, which ends unless the
  // sender has authenticated within `authentication_limit`.
  ReceiveSession(ByteStream& bytes, const zq_kvlist* options, const EventSink& events,
                 std::chrono::milliseconds authentication_limit)
      : packets_(bytes),
        options_(options),
        events_(events),
        authentication_limit_(authentication_limit) {}

  // Returns at the end of the task queue or at the first failure.
  void Run();

 private:
  // A directory that a task names: a save path, and the steps below it that a link must not take.
  struct Destination {
    std::string save_path;
    Steps steps;
  };

  int Authenticate();
  // False when the conversation is over.
  bool ServeNextTask();
  // Raises the task's first event and returns where it leads, with `below` appended, or nothing if
  // that is not allowed.
  std::optional<Destination> BeginTask(zq_kvlist* task, const char* below);
  int ReceiveFile(zq_kvlist* task);
  int MakeDirectory(zq_kvlist* task);
  int Acknowledge(PacketType answer);

  PacketStream packets_;
  const zq_kvlist* const options_;
  const EventSink& events_;
  const std::chrono::milliseconds authentication_limit_;
};

}  // namespace kelvo::core::ft
