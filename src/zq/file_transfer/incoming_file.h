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

  // A failure leaves whatever `target` was.
  int ReceiveAs(const std::string& target);

 private:
  int Open(bool keep_content);
  int Fill();
  int TakeNextPacket();
  int Append(const ft_packet& block);
  int Restart();
  int MoveTo(const std::string& target);
  void ReportProgress();

  uint64_t held() const { return start_ + received_; }

  PacketStream& packets_;
  const EventSink& events_;
  zq_kvlist* const task_;
  const std::string temporary_path_;
  const uint64_t size_;
  const bool resumable_;

  ProgressPacer pacer_;
  zemba::Descriptor file_;
  uint64_t start_ = 0;
  uint64_t received_ = 0;
};

}  // namespace kelvo::core::ft
