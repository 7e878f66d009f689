#pragma once

#include <cstdint>
#include <string>

#include "zq/file_transfer/event_sink.h"
#include "zq/file_transfer/packet_stream.h"
#include "zq/file_transfer/progress.h"
#include "zq/file_transfer/save_directory.h"
#include "zq/file_transfer/temporary_file.h"

namespace kelvo::core::ft {

// One file on its way in. It grows under a temporary name, which a resumable task leaves behind
// when it fails, and takes its real name only when it is whole. On the receiver's thread.
class IncomingFile {
 public:
  IncomingFile(PacketStream& packets, const EventSink& events, zq_kvlist* task,
               const SaveDirectory& directory, std::string temporary_name, uint64_t size);

  // Unless told to `replace`, takes a free name when `name` exists. A failure leaves whatever
  // `name` was.
  int ReceiveAs(const std::string& name, bool replace);

 private:
  void SetTarget(const std::string& name, bool replace);
  // While another transfer has the file: ZQFT_OK, or why this one is no longer worth waiting for.
  int WaitingIsWorthIt() const;
  int Fill();
  int TakeNextPacket();
  int Append(const ft_packet& block);
  int Restart();
  void ReportProgress();

  uint64_t held() const { return start_ + received_; }

  PacketStream& packets_;
  const EventSink& events_;
  zq_kvlist* const task_;
  const SaveDirectory& directory_;
  TemporaryFile file_;
  const uint64_t size_;
  const bool resumable_;

  ProgressPacer pacer_;
  std::string target_;
  uint64_t start_ = 0;
  uint64_t received_ = 0;
};

}  // namespace kelvo::core::ft
