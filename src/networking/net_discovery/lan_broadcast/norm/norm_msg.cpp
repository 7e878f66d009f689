#include "networking/net_discovery/lan_broadcast/norm/norm_msg.h"

#include "common/utils.h"
#include "networking/net_discovery/protolib_log/proto_debug.h"

namespace kelvo::core {
namespace {

using Type = NormMsg::Type;

constexpr uint8_t kVersionBits = 0x10;
constexpr uint8_t kTypeMask = 0x0F;
constexpr size_t kWordBytes = 4;
constexpr size_t kHeaderLengthOffset = 1;
constexpr size_t kFlavorOffset = 12;
constexpr size_t kFecIdOffset = 13;

constexpr uint8_t kFlagInfo = 0x04;
constexpr uint8_t kFtiExtensionType = 64;
constexpr uint8_t kFtiExtensionWords = 3;
constexpr uint16_t kSymbolLength = 51200;
constexpr std::string_view kInfoPayload{"noinfo\0", 7};
constexpr size_t kMaxAnnouncement = UINT16_MAX - 32;

constexpr uint8_t kFecIdReedSolomon = 2;
constexpr uint8_t kFecIdSmallBlock = 129;

enum class Flavor : uint8_t { kFlush = 1, kEot, kSquelch, kCc, kRepairAdv, kAckReq, kApplication };

void AppendBigEndian(std::string& out, uint64_t value, size_t bytes) {
  while (bytes-- > 0) out += static_cast<char>(value >> (8 * bytes));
}

bool RejectLength() {
  PLOG(PL_FATAL, "NormMsg::InitFromBuffer() invalid message or header length\n");
  return false;
}

bool HasKnownFecId(std::string_view datagram) {
  if (datagram.size() <= kFecIdOffset) return RejectLength();
  const uint8_t id = datagram[kFecIdOffset];
  if (id == kFecIdReedSolomon || id == kNormFecId || id == kFecIdSmallBlock) return true;
  PLOG(PL_FATAL, "NormMsg::InitFromBuffer(DATA) unknown fec_id value: %u\n", id);
  return false;
}

bool IsKnownCommand(std::string_view datagram) {
  if (datagram.size() <= kFlavorOffset) return RejectLength();
  const auto flavor = static_cast<Flavor>(datagram[kFlavorOffset]);
  if (flavor == Flavor::kFlush || flavor == Flavor::kSquelch) return HasKnownFecId(datagram);
  if (flavor >= Flavor::kFlush && flavor <= Flavor::kApplication) return true;
  PLOG(PL_FATAL, "NormMsg::InitFromBuffer() recv'd unkown cmd flavor:%d\n",
       static_cast<int>(flavor));
  return false;
}

}  // namespace

bool NormMsg::InitFromBuffer(std::string_view datagram) {
  if (datagram.empty()) return false;
  const auto type = static_cast<Type>(datagram.front() & kTypeMask);
  // Silently, since an unframed announcement ends up here too.
  if (type < Type::kInfo || type > Type::kReport) return false;
  if (type == Type::kData && !HasKnownFecId(datagram)) return false;
  if (type == Type::kCmd && !IsKnownCommand(datagram)) return false;

  if (datagram.size() <= kHeaderLengthOffset) return RejectLength();
  const size_t header_length = static_cast<uint8_t>(datagram[kHeaderLengthOffset]) * kWordBytes;
  if (header_length > datagram.size()) return RejectLength();
  type_ = type;
  payload_ = datagram.substr(header_length);
  return true;
}

NormFramer::NormFramer() : source_id_(Utils::GetRandomInteger(1, UINT16_MAX)) {}

NormFramer::Frames NormFramer::Frame(std::string_view announcement) {
  if (announcement.size() > kMaxAnnouncement) throw NormException("announcement too long");
  Frames frames;
  frames.info = NextHeader(Type::kInfo, announcement.size()).append(kInfoPayload);
  ++object_counter_;
  frames.data = NextHeader(Type::kData, announcement.size()).append(announcement);
  return frames;
}

std::string NormFramer::NextHeader(Type type, size_t transfer_length) {
  std::string header;
  const auto field = [&](size_t bytes, uint64_t value) { AppendBigEndian(header, value, bytes); };
  field(1, kVersionBits | static_cast<uint8_t>(type));
  field(1, 0);  // The header's length, known at the end.
  field(2, sequence_++);
  field(4, source_id_);
  field(4, 0);  // Instance, round-trip time, back-off and group size.
  field(1, kFlagInfo);
  field(1, kNormFecId);
  field(2, object_counter_ / (kNormMaxNumData + kNormNumParity));
  if (type == Type::kData) field(4, 0);  // Block and symbol.

  field(1, kFtiExtensionType);
  field(1, kFtiExtensionWords);
  field(6, transfer_length);
  field(2, kSymbolLength);
  field(1, kNormMaxNumData);
  field(1, kNormNumParity);
  header[kHeaderLengthOffset] = static_cast<char>(header.size() / kWordBytes);
  return header;
}

}  // namespace kelvo::core
