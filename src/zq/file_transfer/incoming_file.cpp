#include "zq/file_transfer/incoming_file.h"

#include "zq/file_helpers.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {

IncomingFile::IncomingFile(PacketStream& packets, const EventSink& events, zq_kvlist* task,
                           const SaveDirectory& directory, std::string temporary_name,
                           uint64_t size)
    : packets_(packets),
      events_(events),
      task_(task),
      directory_(directory),
      file_(directory, std::move(temporary_name)),
      size_(size),
      resumable_(IsSet(task, key::kResumable)),
      pacer_(task) {}

int IncomingFile::ReceiveAs(const std::string& name, bool replace) {
  SetTarget(name, replace);
  zq_kvlist_set(task_, key::kOutTemporaryName, (directory_.path() + file_.name()).c_str());
  int error = file_.Claim(/*keep_content=*/resumable_, [this] { return WaitingIsWorthIt(); });
  start_ = file_.size();
  if (!error) error = Fill();
  if (!error) error = file_.MoveTo(target_, replace);
  // Another transfer may have taken the name in the meantime.
  while (error == ZQFT_ERROR_RENAME && !replace && directory_.Holds(target_)) {
    SetTarget(name, replace);
    error = file_.MoveTo(target_, replace);
  }
  const bool worth_keeping = resumable_ && error != ZQFT_ERROR_SIZE;
  if (error && !worth_keeping) file_.Remove();
  return error;
}

void IncomingFile::SetTarget(const std::string& name, bool replace) {
  const auto taken = [this](const std::string& candidate) { return directory_.Holds(candidate); };
  target_ = replace ? name : FreeName(name, taken);
  zq_kvlist_set(task_, key::kOutFileName, (directory_.path() + target_).c_str());
}

int IncomingFile::WaitingIsWorthIt() const {
  const ByteStream& bytes = packets_.bytes();
  if (bytes.stopped()) return ZQFT_ERROR_STOPPED;
  // The file may be held for long, and a sender that has gone will never take what comes then.
  return bytes.ended() ? ZQFT_ERROR_NETWORK : ZQFT_OK;
}

int IncomingFile::Fill() {
  const std::string answer = PacketText({{key::kStartPosition, std::to_string(start_)}}, task_);
  if (!packets_.Send(PacketType::kStartPosition, answer)) return ZQFT_ERROR_NETWORK;

  if (pacer_.TakeTurn()) ReportProgress();
  while (held() != size_) {
    if (const int error = TakeNextPacket()) return error;
    if (pacer_.TakeTurn()) ReportProgress();
  }
  ReportProgress();
  return ZQFT_OK;
}

int IncomingFile::TakeNextPacket() {
  if (packets_.bytes().stopped()) return ZQFT_ERROR_STOPPED;
  const auto packet = packets_.Receive();
  if (!packet) return ZQFT_ERROR_NETWORK;
  if (packet->type == PacketType::kRestartFile) return Restart();
  // What an earlier try left is longer than the file, and only a restart could have mended that.
  if (held() > size_) return ZQFT_ERROR_SIZE;
  switch (packet->type) {
    case PacketType::kFileData:
      return Append(*packet);
    case PacketType::kPaused:
      events_.Raise(ZQFT_MSG_PAUSE, ZQFT_OK, task_);
      return ZQFT_OK;
    case PacketType::kResumed:
      events_.Raise(ZQFT_MSG_RESUME, ZQFT_OK, task_);
      return ZQFT_OK;
    default:
      return ZQFT_ERROR_NETWORK;
  }
}

int IncomingFile::Append(const ft_packet& block) {
  const auto length = static_cast<uint64_t>(block.payload_length);
  if (length > size_ - held()) return ZQFT_ERROR_SIZE;
  uint64_t written = 0;
  if (zq_file_write(file_.descriptor(), block.payload, length, &written) != 0) {
    return ZQFT_ERROR_FILE;
  }
  received_ += length;
  return ZQFT_OK;
}

int IncomingFile::Restart() {
  if (received_ > 0) return ZQFT_ERROR_FILE;
  start_ = 0;
  return file_.Empty();
}

void IncomingFile::ReportProgress() {
  zq_kvlist_set_u32(task_, key::kOutRate, packets_.bytes().receive_rate());
  zq_kvlist_set_u64(task_, key::kOutStartPosition, start_);
  zq_kvlist_set_u64(task_, key::kOutPosition, received_);
  events_.Raise(ZQFT_MSG_TASK_PROGRESS, ZQFT_OK, task_);
}

}  // namespace kelvo::core::ft
