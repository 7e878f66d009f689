#include "framework/servant/client/connectors/abstract_connector.h"

#include <utility>

#include "common/header.h"
#include "common/proto_utils.h"
#include "zemba/large_buffer.h"

namespace kelvo::core {
namespace {

constexpr int kReadChunk = 32 * 1024;
// The room that one large command needed is not kept for the rest of the link's life.
constexpr size_t kMaxIdleCapacity = 1024 * 1024;

}  // namespace

AbstractConnector::AbstractConnector(std::string ip, int port, LoggerPtr logger)
    : ip_(std::move(ip)), port_(port), logger_(std::move(logger)) {}

int AbstractConnector::Recv(CmdData& cmd) {
  char chunk[kReadChunk];
  for (;;) {
    if (const int result = ReadMsg(cmd); result != kNothingYet) return result;
    const int received = RecvBytes(chunk, kReadChunk);
    if (received <= 0) return received;
    FeedMsg(chunk, received);
  }
}

std::ptrdiff_t AbstractConnector::SendAll(std::span<const SharedBytes> messages, size_t skip) {
  std::ptrdiff_t total = 0;
  for (const SharedBytes& message : messages) {
    const std::string_view rest = std::string_view(*message).substr(std::exchange(skip, 0));
    const int taken = Send(rest.data(), static_cast<int>(rest.size()));
    if (taken < 0) return total > 0 ? total : taken;
    total += taken;
    if (static_cast<size_t>(taken) == rest.size()) continue;
    progressed_ |= taken > 0;
    break;
  }
  return total;
}

bool AbstractConnector::TakeProgress() {
  const size_t backlog = Backlog();
  const bool drained = backlog < std::exchange(last_backlog_, backlog);
  return std::exchange(progressed_, false) || drained;
}

void AbstractConnector::FeedMsg(const char* data, int len) {
  progressed_ = true;
  buffer_.erase(0, std::exchange(consumed_, 0));
  buffer_.append(data, static_cast<size_t>(len));
}

void AbstractConnector::ClearBuffer() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  consumed_ = 0;
}

int AbstractConnector::ReadMsg(CmdData& cmd) {
  Header header;
  std::span<char> body;
  if (const int result = PeekFrame(header, body); result != kMessageRead) return result;

  cmd = CmdData(header);
  if (body.empty()) return FinishFrame(header, true);
  if (header.encrypted()) {
    if (!server_key_) {
      KELVO_LOG(logger_, kLogError, "the connection have no crypt info");
      return kLinkFailed;
    }
    cmd.set_crypt_peerkey(*server_key_);
  }
  // A master takes no package that names more receivers than this from a servant, and none that it
  // relays names more; decoding a list without that bound would cost the host far more than the
  // package's bytes.
  return FinishFrame(header, cmd.ParseInPlace(body, kMaxReceivers) == 0);
}

int AbstractConnector::ReadMsg(Header& header, google::protobuf::MessageLite& message) {
  std::span<char> body;
  if (const int result = PeekFrame(header, body); result != kMessageRead) return result;
  return FinishFrame(header, body.empty() || ParseMessage({body.data(), body.size()}, message));
}

int AbstractConnector::PeekFrame(Header& header, std::span<char>& body) {
  const std::string_view bytes = unread();
  if (bytes.size() < Header::size()) return kNothingYet;
  if (header.Parse(bytes.data(), bytes.size()) != 0 || header.oversized()) {
    KELVO_LOG(logger_, kLogError,
              "get data size fail, bodysize {} cmd {} op {} seq {} , readbufsize {}",
              header.body_size(), header.cmd(), header.op(), header.seq(), bytes.size());
    ClearBuffer();
    return kLinkFailed;
  }
  const size_t frame_size = Header::size() + header.body_size();
  if (bytes.size() < frame_size) {
    // Growing step by step would copy a large frame over and over. The room is not touched yet.
    zemba::ReserveBytes(buffer_, frame_size + kReadChunk);
    return kNothingYet;
  }
  body = std::span(buffer_).subspan(consumed_ + Header::size(), header.body_size());
  return kMessageRead;
}

int AbstractConnector::FinishFrame(const Header& header, bool parsed) {
  progressed_ = false;
  consumed_ += Header::size();
  if (!parsed) {
    KELVO_LOG(logger_, kLogError,
              "parse data fail, bodysize {} cmd {} op {} seq {} , readbufsize {}",
              header.body_size(), header.cmd(), header.op(), header.seq(), unread().size());
    ClearBuffer();
    return kBadBody;
  }
  consumed_ += header.body_size();
  if (unread().empty() && buffer_.capacity() > kMaxIdleCapacity) ClearBuffer();
  return kMessageRead;
}

}  // namespace kelvo::core
