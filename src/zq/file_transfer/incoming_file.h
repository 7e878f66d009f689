#pragma once

#include <cstdint>
#include <string>

#include "zemba/descriptor.h"
#include "zq/file_transfer/event_sink.h"
#include "zq/file_transfer/packet_stream.h"
#include "zq/file_transfer/progress.h"

namespace kelvo::core::ft {

// One file on its way in. It grows under a temporary name, which a resumable task leaves behind
// when it fails, and takes its real name only when it is whole. On the receiver's thread.
class IncomingFile {
 public:
  IncomingFile(PacketStream& packets, const EventSink& events, zq_kvlist* task,
               std::string temporary_path, uint64_t size);

  // Unless told to `replace`, takes a free name when `path` exists. A failure leaves whatever
  // `path` was.
  int ReceiveAs(const std::string& path, bool replace);

 private:
  void SetTarget(std::string path);
  int Open(bool keep_content);
  int Fill();
  int TakeNextPacket();
  int Append(const ft_packet& block);
  int Restart();
  int MoveToTarget(bool replace);
  void ReportProgress();

  uint64_t held() const { return start_ + received_; }

  PacketStream& packets_;
  const EventSink& events_;
  zq_kvlist* const task_;
  const std::string temporary_path_;
  const uint64_t size_;
  const bool resumable_;

  ProgressPacer pacer_;
  std::string target_;
  zemba::Descriptor file_;
  uint64_t start_ = 0;
  uint64_t received_ = 0;
};

}  // namespace kelvo::core::ft
