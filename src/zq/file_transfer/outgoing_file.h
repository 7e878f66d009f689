#pragma once

#include <cstdint>
#include <string>

#include "zemba/descriptor.h"
#include "zq/file_helpers.h"
#include "zq/file_transfer/progress.h"
#include "zq/file_transfer/send_session.h"

namespace kelvo::core::ft {

// One file on its way out, from opening it to the receiver's word that it is in place. On the
// sender's thread.
class OutgoingFile {
 public:
  OutgoingFile(SendSession& session, zq_kvlist* task);

  int Send();

 private:
  int Open();
  int Offer();
  int AgreeOnStart();
  int SendBlocks();
  int AwaitConfirmation();

  // Lets the receiver recognise the same, unchanged file in a later task.
  std::string Identity() const;
  void NoteSent();
  void NoteAcknowledged();
  void RaiseProgress();

  SendSession& session_;
  PacketStream& packets_;
  zq_kvlist* const task_;
  const std::string path_;

  ProgressPacer pacer_;
  zemba::Descriptor file_;
  zq_file_status status_;
  uint64_t start_ = 0;
  // File bytes since `start_`, and the same with their packet headers.
  uint64_t sent_ = 0;
  uint64_t written_ = 0;
  // The connection's count before the first block.
  uint64_t acknowledged_before_ = 0;
};

}  // namespace kelvo::core::ft
