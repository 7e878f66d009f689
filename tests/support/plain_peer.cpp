#include "support/plain_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace kelvo::test {
namespace {

constexpr uint16_t kConnectResponse = 20;
constexpr int kProtocolVersion = 305;
constexpr uint8_t kBytesTag = kMsg << 3 | 2;

}  // namespace

void PlainPeer::Join(const MasterNode& master) {
  Dial(master);
  Write(wire::Frame{wire::kRequest, kConnectRequest, wire::Field(kMsg, ConnectRequest())}.bytes());
  const wire::Frame response = Await(kConnectResponse, wire::kResponse);
  // The error of the ConnectResp.
  if (wire::Message(wire::Message(response.body).texts[kMsg]).numbers[2] != 0) {
    throw std::runtime_error("the master refuses the peer");
  }
}

void PlainPeer::Dial(const MasterNode& master) { link_ = DialMaster(host_, master); }

// Its uuid and proto_ver.
std::string PlainPeer::ConnectRequest() const {
  return wire::Field(1, uuid_) + wire::Field(7, kProtocolVersion);
}

void PlainPeer::SendPackage(uint8_t op, uint16_t cmd, std::string_view body) {
  Write(wire::HeaderBytes(op, cmd, body.size()));
  Write(body);
}

void PlainPeer::Send(uint16_t cmd, std::string fields, std::string_view text) {
  WriteAllButText(cmd, std::move(fields), text.size());
  Write(text);
}

void PlainPeer::SendFilled(uint16_t cmd, std::string fields, size_t size) {
  WriteAllButText(cmd, std::move(fields), size);
  const std::string chunk(1 << 20, 'x');
  for (size_t left = size - 1; left > 0;) {
    const size_t part = std::min(left, chunk.size());
    Write(std::string_view(chunk).substr(0, part));
    left -= part;
  }
  Write("y");
}

void PlainPeer::Confirm(const wire::Frame& arrival) {
  const std::string_view sender = wire::TextIn(arrival.body, kSender);
  std::string fields = wire::Field(kSender, uuid_) + wire::Field(kTargets, sender);
  if (const uint64_t sid = wire::NumberIn(arrival.body, kSid); sid != 0) {
    fields += wire::Field(kSid, sid);
  }
  Send(kConfirmation, std::move(fields));
}

std::vector<wire::Frame> PlainPeer::Sync(Duration limit) {
  // A HeartBeatDelay of no delay, with the timestamp without which it is not answered.
  const std::string beat = wire::Field(1, 0) + wire::Field(2, ++heartbeats_);
  Write(wire::Frame{wire::kHeartbeat, kHeartbeat, wire::Field(kMsg, beat)}.bytes());
  std::vector<wire::Frame> arrived;
  for (const Stopwatch watch;;) {
    wire::Frame frame = NextOrThrow(limit - watch.elapsed());
    if (frame.op == wire::kHeartbeatAck) return arrived;
    arrived.push_back(std::move(frame));
  }
}

wire::Frame PlainPeer::Await(uint16_t cmd, uint8_t op, Duration limit) {
  for (const Stopwatch watch;;) {
    wire::Frame frame = NextOrThrow(limit - watch.elapsed());
    if (frame.cmd == cmd && frame.op == op) return frame;
  }
}

std::vector<wire::Frame> PlainPeer::AwaitClose(size_t most, Duration limit) {
  std::vector<wire::Frame> arrived;
  for (const Stopwatch watch; arrived.size() <= most && Readable(limit - watch.elapsed());) {
    std::optional<wire::Frame> frame = Next(limit - watch.elapsed());
    if (!frame) break;
    arrived.push_back(std::move(*frame));
  }
  return arrived;
}

bool PlainPeer::Closes(Duration limit) {
  char byte = 0;
  // A close with bytes unread may come as a reset.
  return Readable(limit) && recv(link_.get(), &byte, 1, MSG_PEEK) <= 0;
}

std::optional<wire::Frame> PlainPeer::Next(Duration limit) {
  const Stopwatch watch;
  char header[wire::kHeaderSize];
  if (!Read(header, sizeof header, limit)) return std::nullopt;
  wire::Frame frame = wire::FrameOfHeader({header, sizeof header});
  if (!Read(frame.body.data(), frame.body.size(), limit - watch.elapsed())) return std::nullopt;
  const uint64_t pri_seq = wire::NumberIn(frame.body, kPriSeq);
  if (frame.op == wire::kRequest && (pri_seq != 0 || frame.seq != 0)) {
    wire::Frame ack{wire::kResponse, kAcknowledgement, "", frame.seq};
    if (pri_seq != 0) ack.body = wire::Field(kPriSeq, pri_seq);
    Write(ack.bytes());
  }
  return frame;
}

wire::Frame PlainPeer::NextOrThrow(Duration limit) {
  std::optional<wire::Frame> frame = Next(limit);
  if (!frame) throw std::runtime_error("the master has closed the link of " + uuid_);
  return std::move(*frame);
}

void PlainPeer::WriteAllButText(uint16_t cmd, std::string fields, size_t text_size) {
  fields += wire::Field(kPriSeq, ++pri_seq_);
  fields += static_cast<char>(kBytesTag) + wire::Varint(text_size);
  Write(wire::HeaderBytes(wire::kRequest, cmd, fields.size() + text_size));
  Write(fields);
}

void PlainPeer::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = send(link_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written <= 0) throw std::runtime_error("the master has closed the link of " + uuid_);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

bool PlainPeer::Readable(Duration limit) const {
  pollfd readable{.fd = link_.get(), .events = POLLIN, .revents = 0};
  return poll(&readable, 1, static_cast<int>(std::max(Duration{0}, limit).count())) == 1;
}

bool PlainPeer::Read(char* out, size_t size, Duration limit) {
  for (const Stopwatch watch; size > 0;) {
    if (!Readable(limit - watch.elapsed())) throw std::runtime_error(uuid_ + " has waited in vain");
    const ssize_t got = recv(link_.get(), out, size, 0);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

std::string Targets(const std::vector<std::string>& targets) {
  std::string fields;
  for (const std::string& target : targets) fields += wire::Field(kTargets, target);
  return fields;
}

std::vector<std::string> Outcomes(uint16_t cmd, const std::vector<wire::Frame>& frames) {
  std::vector<std::string> outcomes;
  for (const wire::Frame& frame : frames) {
    if (frame.cmd != cmd || frame.op != wire::kRequest) continue;
    wire::Message body(frame.body);
    outcomes.push_back(body.texts[kSender] + ' ' +
                       std::to_string(static_cast<int64_t>(body.numbers[kSid])) + ' ' +
                       std::to_string(static_cast<int32_t>(body.numbers[kErrorCode])));
  }
  return outcomes;
}

size_t CountOf(uint16_t cmd, const std::vector<wire::Frame>& frames) {
  return std::ranges::count(frames, cmd, &wire::Frame::cmd);
}

std::map<std::string, size_t> Tally(const std::vector<std::string>& lines) {
  std::map<std::string, size_t> tally;
  for (const std::string& line : lines) ++tally[line];
  return tally;
}

}  // namespace kelvo::test
