// A servant written from docs/protocol.md alone, with none of the library's classes, so that it can
// write what the library's own senders would refuse and read what the master writes as a foreign
// peer would. Its link is plain in both directions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/node.h"
#include "support/relay/relay_wire.h"

namespace kelvo::test {

// The codes that a peer sends and reads.
inline constexpr uint16_t kStudentBind = 1;
inline constexpr uint16_t kConnectRequest = 4;
inline constexpr uint16_t kKeyExchange = 5;
inline constexpr uint16_t kAcknowledgement = 21;
inline constexpr uint16_t kConnectionClose = 23;
inline constexpr uint16_t kCommand = 33;
inline constexpr uint16_t kArrival = 34;
inline constexpr uint16_t kStreamEx = 35;
inline constexpr uint16_t kStreamExArrival = 36;
inline constexpr uint16_t kConfirmation = 37;
inline constexpr uint16_t kStream = 38;
inline constexpr uint16_t kStreamArrival = 39;
inline constexpr uint16_t kModuleCommand = 40;
inline constexpr uint16_t kModuleArrival = 41;
inline constexpr uint16_t kModuleConfirmation = 48;
inline constexpr uint16_t kReportAdaptorType = 261;
inline constexpr uint16_t kHeartbeat = 0xFFFF;

// The fields of a Body.
enum BodyField { kSender = 1, kTargets = 2, kMsg = 3, kSid = 4, kErrorCode = 5, kPriSeq = 7 };

// It has no thread of its own; what it waits for and does not get in time throws.
class PlainPeer {
 public:
  PlainPeer(const Host& host, std::string uuid) : host_(host), uuid_(std::move(uuid)) {}

  const std::string& uuid() const { return uuid_; }

  // Dials the master and reads up to its connect response.
  void Join(const MasterNode& master);
  // Dials the master and sends nothing.
  void Dial(const MasterNode& master);
  // The ConnectReq that Join sends.
  std::string ConnectRequest() const;

  // Sends a command under the next priority number, with `text` as its msg.
  void Send(uint16_t cmd, std::string fields, std::string_view text = {});
  // The same with a msg of `size` bytes, at least one: 'x's, and a 'y' that shows where it ends.
  // It is made as it is written.
  void SendFilled(uint16_t cmd, std::string fields, size_t size);
  // Writes one package whose body is `body` as it stands.
  void SendPackage(uint8_t op, uint16_t cmd, std::string_view body);
  // Confirms a 34 as its receiver.
  void Confirm(const wire::Frame& arrival);

  // All that arrives until the master answers a heartbeat, by which time it has handled all that
  // was sent before.
  std::vector<wire::Frame> Sync(Duration limit = kPatience);
  // The next package with this code and op; those before it are dropped.
  wire::Frame Await(uint16_t cmd, uint8_t op = wire::kRequest, Duration limit = kPatience);
  // All that arrives until the master closes the link, its notice of the close last. It returns
  // early with what has come, and the close is not among it, when `limit` passes first or more
  // than `most` packages come.
  std::vector<wire::Frame> AwaitClose(size_t most, Duration limit = kPatience);
  // Whether the master closes the link within `limit` and sends nothing before.
  bool Closes(Duration limit = kPatience);

 private:
  // The next package, or nothing once the link has closed. Acknowledges a numbered command as it
  // reads it.
  std::optional<wire::Frame> Next(Duration limit);
  wire::Frame NextOrThrow(Duration limit);

  // The msg comes last, so that it can be written from where it lies.
  void WriteAllButText(uint16_t cmd, std::string fields, size_t text_size);
  void Write(std::string_view bytes);
  // Whether something comes, or the link closes, within `limit`.
  bool Readable(Duration limit) const;
  // Whether all `size` bytes came before the link closed.
  bool Read(char* out, size_t size, Duration limit);

  const Host& host_;
  const std::string uuid_;
  Descriptor link_;
  uint64_t pri_seq_ = 0;
  uint64_t heartbeats_ = 0;
};

// The targets field of each of `targets`.
std::string Targets(const std::vector<std::string>& targets);

// Each package of code `cmd` among `frames` as "sender sid error".
std::vector<std::string> Outcomes(uint16_t cmd, const std::vector<wire::Frame>& frames);

// How many packages of code `cmd` are among `frames`.
size_t CountOf(uint16_t cmd, const std::vector<wire::Frame>& frames);

// How often each of `lines` comes.
std::map<std::string, size_t> Tally(const std::vector<std::string>& lines);

}  // namespace kelvo::test
