#include "zq/file_transfer/send_session.h"

#include <algorithm>

#include "zq/file_transfer/outgoing_file.h"
#include "zq/file_transfer/texts.h"

namespace kelvo::core::ft {
namespace {

constexpr int kDefaultBlock = 4096;
constexpr int kSmallestBlock = 1024;
constexpr int kLargestBlock = 31744;
static_assert(kPacketHeaderSize + kLargestBlock <= PacketStream::kLargestPacket);

}  // namespace

SendSession::SendSession(Connection& connection, PauseGate& gate, const zq_kvlist* options,
                         const EventSink& events)
    : connection_(connection),
      gate_(gate),
      options_(options),
      events_(events),
      block_size_(std::clamp(zq_kvlist_get_u32(options, "file_block_size", kDefaultBlock),
                             kSmallestBlock, kLargestBlock)),
      tells_of_pauses_(IsSet(options, "send_pause_cmd")),
      packets_(connection) {}

int SendSession::Authenticate() {
  const std::string claim =
      PacketText({{key::kAuthText, TextOf(options_, key::kAuthText)}}, options_);
  if (!packets_.Send(PacketType::kAuth, claim)) return ZQFT_ERROR_NETWORK;
  const auto answer = packets_.Receive();
  if (!answer) return ZQFT_ERROR_NETWORK;
  return Confirms(answer, PacketType::kAuthAnswer) ? ZQFT_OK : ZQFT_ERROR_AUTH;
}

bool SendSession::Perform(zq_kvlist* task) {
  zq_kvlist_clear(events_.auxiliary);
  const std::string method = TextOf(task, key::kMethod);
  // A receiver understands pause packets only in the middle of a file.
  if (!tells_of_pauses_ && SitOutPause(task) != ZQFT_OK) return false;

  if (method == kQueueEndMethod) {
    events_.Raise(ZQFT_MSG_QUEUE_END, EndQueue(task), task);
    return false;
  }
  if (method != kSendFileMethod && method != kMakeDirectoryMethod) return false;

  events_.Raise(ZQFT_MSG_TASK_BEGIN, ZQFT_OK, task);
  const int error =
      method == kSendFileMethod ? OutgoingFile(*this, task).Send() : MakeDirectory(task);
  return events_.Report(ZQFT_MSG_TASK_END, error, task);
}

int SendSession::SitOutPause(zq_kvlist* task) {
  if (!gate_.paused()) return ZQFT_OK;
  if (connection_.stopped()) return ZQFT_ERROR_STOPPED;
  if (!AnnouncePause(ZQFT_MSG_PAUSE, PacketType::kPaused, task)) return ZQFT_ERROR_NETWORK;
  if (!gate_.AwaitResume()) return ZQFT_ERROR_STOPPED;
  return AnnouncePause(ZQFT_MSG_RESUME, PacketType::kResumed, task) ? ZQFT_OK : ZQFT_ERROR_NETWORK;
}

bool SendSession::AnnouncePause(int message, PacketType packet, zq_kvlist* task) {
  events_.Raise(message, ZQFT_OK, task);
  return !tells_of_pauses_ || packets_.Send(packet);
}

int SendSession::MakeDirectory(const zq_kvlist* task) {
  const std::string text = PacketText({{key::kMethod, kMakeDirectoryMethod},
                                       {key::kToken, TextOf(task, key::kToken)},
                                       {key::kDirectory, TextOf(task, key::kDirectory)}},
                                      task);
  const bool made =
      packets_.Send(PacketType::kTask, text) && Confirms(packets_.Receive(), PacketType::kDone);
  return made ? ZQFT_OK : ZQFT_ERROR_NETWORK;
}

int SendSession::EndQueue(const zq_kvlist* task) {
  const std::string text =
      PacketText({{key::kMethod, kQueueEndMethod}, {key::kToken, TextOf(task, key::kToken)}}, task);
  const bool answered = packets_.Send(PacketType::kQueueEnd, text) && packets_.Receive();
  return answered ? ZQFT_OK : ZQFT_ERROR_NETWORK;
}

}  // namespace kelvo::core::ft
