#include "zq/file_transfer/incoming_file.h"

#include <fcntl.h>

#include "zq/file_helpers.h"
#include "zq/file_transfer/save_paths.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr mode_t kFileMode = 0640;

}  // namespace

IncomingFile::IncomingFile(PacketStream& packets, const EventSink& events, zq_kvlist* task,
                           std::string temporary_path, uint64_t size)
    : packets_(packets),
      events_(events),
      task_(task),
      temporary_path_(std::move(temporary_path)),
      size_(size),
      resumable_(IsSet(task, key::kResumable)),
      pacer_(task) {}

int IncomingFile::ReceiveAs(const std::string& path, bool replace) {
  SetTarget(replace ? path : FreeName(path));
  zq_kvlist_set(task_, key::kOutTemporaryName, temporary_path_.c_str());
  int error = Open(/*keep_content=*/resumable_);
  if (!error) error = Fill();
  // Another transfer may have taken the name in the meantime.
  if (!error && !replace && ft_file_exists(target_.c_str()) == 0) SetTarget(FreeName(path));
  if (!error) error = MoveToTarget(replace);
  const bool worth_keeping = resumable_ && error != ZQFT_ERROR_SIZE;
  if (error && !worth_keeping) zq_file_delete(temporary_path_.c_str());
  return error;
}

void IncomingFile::SetTarget(std::string path) {
  target_ = std::move(path);
  zq_kvlist_set(task_, key::kOutFileName, target_.c_str());
}

int IncomingFile::Open(bool keep_content) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep_content ? 0 : O_TRUNC);
  file_ = zemba::Descriptor(open(temporary_path_.c_str(), flags, kFileMode));
  return file_ && zq_file_seekend(file_.get(), &start_) == 0 ? ZQFT_OK : ZQFT_ERROR_FILE;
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
  if (zq_file_write(file_.get(), block.payload, length, &written) != 0) return ZQFT_ERROR_FILE;
  received_ += length;
  return ZQFT_OK;
}

int IncomingFile::Restart() {
  if (received_ > 0) return ZQFT_ERROR_FILE;
  zq_file_delete(temporary_path_.c_str());
  return Open(/*keep_content=*/false);
}

int IncomingFile::MoveToTarget(bool replace) {
  // Some file systems report a failed write only now.
  if (zq_file_close(file_.release()) != 0) return ZQFT_ERROR_FILE;
  const int result = zq_file_rename(target_.c_str(), temporary_path_.c_str(), replace);
  return result == 0 ? ZQFT_OK : ZQFT_ERROR_RENAME;
}

void IncomingFile::ReportProgress() {
  zq_kvlist_set_u32(task_, key::kOutRate, packets_.bytes().receive_rate());
  zq_kvlist_set_u64(task_, key::kOutStartPosition, start_);
  zq_kvlist_set_u64(task_, key::kOutPosition, received_);
  events_.Raise(ZQFT_MSG_TASK_PROGRESS, ZQFT_OK, task_);
}

}  // namespace kelvo::core::ft
