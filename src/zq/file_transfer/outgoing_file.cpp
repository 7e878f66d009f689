#include "zq/file_transfer/outgoing_file.h"

#include <fcntl.h>

#include <algorithm>

#include "zq/digest/md5.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr char kOutAcknowledgedPosition[] = "out_file_curr_ack_pos";

}  // namespace

OutgoingFile::OutgoingFile(SendSession& session, zq_kvlist* task)
    : session_(session),
      packets_(session.packets()),
      task_(task),
      path_(WithSlashes(TextOf(task, "full_file_name"))),
      pacer_(task) {}

int OutgoingFile::Send() {
  if (const int error = Open()) return error;
  if (const int error = Offer()) return error;
  if (const int error = AgreeOnStart()) return error;
  if (const int error = SendBlocks()) return error;
  return AwaitConfirmation();
}

int OutgoingFile::Open() {
  if (path_.empty()) return ZQFT_ERROR_FAILED;
  // Without O_NONBLOCK a named pipe would hold the thread where no stop reaches it.
  file_ = zemba::Descriptor(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file_ || zq_file_stat(file_.get(), &status_) != 0) return ZQFT_ERROR_FILE;
  zq_kvlist_set_u64(task_, key::kOutSize, status_.size);
  return ZQFT_OK;
}

int OutgoingFile::Offer() {
  const size_t slash = path_.rfind('/');
  if (slash == std::string::npos || path_.ends_with('/')) return ZQFT_ERROR_BAD_TASK;
  const std::string text = PacketText({{key::kMethod, kSendFileMethod},
                                       {key::kToken, TextOf(task_, key::kToken)},
                                       {key::kFileName, path_.substr(slash + 1)},
                                       {key::kShortPath, TextOf(task_, key::kShortPath)},
                                       {key::kFileSize, std::to_string(status_.size)},
                                       {key::kFileId, Identity()},
                                       {key::kResumable, TextOf(task_, key::kResumable)}},
                                      task_);
  return packets_.Send(PacketType::kTask, text) ? ZQFT_OK : ZQFT_ERROR_NETWORK;
}

int OutgoingFile::AgreeOnStart() {
  const auto answer = packets_.Receive();
  if (!Confirms(answer, PacketType::kStartPosition)) return ZQFT_ERROR_NETWORK;
  start_ = zq_kvlist_get_u64(MakeKvList(answer->text_view()).get(), key::kStartPosition, 0);
  if (start_ > status_.size) {
    if (!IsSet(task_, key::kResumable)) return ZQFT_ERROR_SIZE;
    if (!packets_.Send(PacketType::kRestartFile)) return ZQFT_ERROR_NETWORK;
    start_ = 0;
  }
  if (zq_file_seek(file_.get(), static_cast<int64_t>(start_)) != 0) return ZQFT_ERROR_FILE;

  zq_kvlist_set_u64(task_, key::kOutStartPosition, start_);
  zq_kvlist_set_u64(task_, key::kOutPosition, 0);
  zq_kvlist_set_u64(task_, kOutAcknowledgedPosition, 0);
  RaiseProgress();
  return ZQFT_OK;
}

int OutgoingFile::SendBlocks() {
  acknowledged_before_ = session_.connection().Get<uint64_t>(ZQRUDP_OPT_ACKED_BYTES);
  while (start_ + sent_ < status_.size) {
    if (const int error = session_.SitOutPause(task_)) return error;
    const uint64_t length = std::min(session_.block_size(), status_.size - start_ - sent_);
    uint64_t got = 0;
    zq_file_read(file_.get(), packets_.block_space(), length, &got);
    if (got != length) return ZQFT_ERROR_FILE;
    if (!packets_.SendBlock(static_cast<int>(length))) return ZQFT_ERROR_NETWORK;
    sent_ += length;
    written_ += kPacketHeaderSize + length;

    if (!pacer_.TakeTurn()) continue;
    NoteSent();
    NoteAcknowledged();
    RaiseProgress();
  }
  NoteSent();
  return ZQFT_OK;
}

int OutgoingFile::AwaitConfirmation() {
  pacer_.Reset();
  const auto answer = packets_.Receive([this] {
    if (!pacer_.TakeTurn()) return;
    NoteAcknowledged();
    RaiseProgress();
  });
  if (!answer) return ZQFT_ERROR_FAILED;
  zq_kvlist_set_u64(task_, kOutAcknowledgedPosition, sent_);
  RaiseProgress();
  return Confirms(answer, PacketType::kDone) ? ZQFT_OK : ZQFT_ERROR_NETWORK;
}

std::string OutgoingFile::Identity() const {
  const std::string facts =
      path_ + "|" + std::to_string(status_.size) + "|" + std::to_string(status_.modified_seconds);
  char digits[2 * kMd5Size + 1];
  ft_md5_buf(facts.data(), facts.size(), digits);
  return digits;
}

void OutgoingFile::NoteSent() {
  const auto rate = session_.connection().Get<uint32_t>(ZQRUDP_OPT_SEND_RATE);
  zq_kvlist_set_u32(task_, key::kOutRate, rate);
  zq_kvlist_set_u64(task_, key::kOutPosition, sent_);
}

void OutgoingFile::NoteAcknowledged() {
  const Connection& connection = session_.connection();
  const uint64_t total =
      std::max(connection.Get<uint64_t>(ZQRUDP_OPT_ACKED_BYTES), acknowledged_before_);
  zq_kvlist_set_u64(
      task_, kOutAcknowledgedPosition,
      AcknowledgedPosition(sent_, written_, total - acknowledged_before_, session_.block_size()));
  zq_kvlist_set_u32(task_, "out_file_ack_rate", connection.Get<uint32_t>(ZQRUDP_OPT_ACK_RATE));
}

void OutgoingFile::RaiseProgress() {
  session_.events().Raise(ZQFT_MSG_TASK_PROGRESS, ZQFT_OK, task_);
}

}  // namespace kelvo::core::ft
