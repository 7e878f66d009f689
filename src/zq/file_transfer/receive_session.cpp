#include "zq/file_transfer/receive_session.h"

#include "zq/file_transfer/incoming_file.h"
#include "zq/file_transfer/save_directory.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr int kKeepExistingFile = 1;

}  // namespace

void ReceiveSession::Run() {
  if (!events_.Report(ZQFT_MSG_AUTH, Authenticate())) return;
  while (ServeNextTask()) zq_kvlist_clear(events_.auxiliary);
}

int ReceiveSession::Authenticate() {
  // A peer that never authenticates would otherwise hold this thread for as long as it likes.
  const auto packet = packets_.ReceiveBy(std::chrono::steady_clock::now() + authentication_limit_);
  if (!packet) return ZQFT_ERROR_NETWORK;
  if (packet->type != PacketType::kAuth) return ZQFT_ERROR_UNEXPECTED_PACKET;
  const KvListPtr claim = MakeKvList(packet->text_view());
  const bool refused = TextOf(claim.get(), key::kAuthText) != TextOf(options_, key::kAuthText);
  if (!packets_.Send(PacketType::kAuthAnswer, {}, refused)) return ZQFT_ERROR_NETWORK;
  return refused ? ZQFT_ERROR_AUTH : ZQFT_OK;
}

bool ReceiveSession::ServeNextTask() {
  const auto packet = packets_.Receive();
  if (!packet) return false;
  if (packet->type != PacketType::kTask && packet->type != PacketType::kQueueEnd) return false;

  const KvListPtr owned = MakeKvList(packet->text_view());
  zq_kvlist* const task = owned.get();
  // The owner opens and deletes the paths that these name, so the sender must not supply them.
  zq_kvlist_remove(task, key::kOutFileName);
  zq_kvlist_remove(task, key::kOutTemporaryName);
  const std::string method = TextOf(task, key::kMethod);
  if (method == kQueueEndMethod) {
    events_.Raise(ZQFT_MSG_QUEUE_END, Acknowledge(PacketType::kQueueEndAnswer), task);
    return false;
  }
  if (method != kSendFileMethod && method != kMakeDirectoryMethod) return false;

  const int error = method == kSendFileMethod ? ReceiveFile(task) : MakeDirectory(task);
  // The sender takes the answer for success, so it goes out only when all is in place.
  return events_.Report(ZQFT_MSG_TASK_END, error ? error : Acknowledge(PacketType::kDone), task);
}

std::optional<ReceiveSession::Destination> ReceiveSession::BeginTask(zq_kvlist* task,
                                                                     const char* below) {
  const std::string senders_wish = TextOf(task, key::kSavePath);
  events_.Raise(ZQFT_MSG_TASK_BEGIN, ZQFT_OK, task);
  const std::string wish = TextOf(task, key::kSavePath);
  const std::string configured = TextOf(options_, key::kSavePath);
  auto further = StepsBelow(TextOf(task, below));
  if (!further) return std::nullopt;
  // Only the owner, during the event, may name a place outside.
  if (!wish.empty() && wish != senders_wish) return Destination{wish, std::move(*further)};
  auto steps = wish.empty() ? Steps{} : StepsInside(configured, wish);
  if (!steps) return std::nullopt;
  steps->insert(steps->end(), further->begin(), further->end());
  return Destination{configured, std::move(*steps)};
}

int ReceiveSession::ReceiveFile(zq_kvlist* task) {
  const auto destination = BeginTask(task, key::kShortPath);
  const std::string name = TextOf(task, key::kFileName);
  const std::string id = TextOf(task, key::kFileId);
  const auto size = SizeOf(TextOf(task, key::kFileSize));
  if (!destination || !size || !IsPlainName(name) || !IsPlainName(id)) return ZQFT_ERROR_BAD_TASK;
  zq_kvlist_set_u64(task, key::kOutSize, *size);

  SaveDirectory directory;
  if (const int error = directory.Open(destination->save_path, destination->steps)) return error;
  if (!directory.Fits(name)) return ZQFT_ERROR_BAD_TASK;
  const bool replace = zq_kvlist_get_u32(options_, "what_if_file_exists", 0) != kKeepExistingFile;
  return IncomingFile(packets_, events_, task, directory, directory.TemporaryName(name, id), *size)
      .ReceiveAs(name, replace);
}

int ReceiveSession::MakeDirectory(zq_kvlist* task) {
  const auto destination = BeginTask(task, key::kDirectory);
  if (!destination) return ZQFT_ERROR_BAD_TASK;
  return SaveDirectory().Open(destination->save_path, destination->steps);
}

int ReceiveSession::Acknowledge(PacketType answer) {
  return packets_.Send(answer) ? ZQFT_OK : ZQFT_ERROR_FAILED;
}

}  // namespace kelvo::core::ft
