#include "common/body_outline.h"

#include <array>
#include <cstdint>

#include "common/messages.pb.h"

namespace kelvo::core {
namespace {

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

constexpr uint32_t kTargetsTag = Body::kTargetsFieldNumber << 3 | kLengthDelimited;
// The longest varints that decoding reads: a number may be sign-extended to 64 bits, while tags
// and lengths have 32.
constexpr size_t kNumberBytes = 10;
constexpr size_t kTagBytes = 5;
// Decoding refuses groups nested deeper than its recursion limit.
constexpr size_t kMostNestedGroups = 100;

// The bytes not yet walked.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}

  bool empty() const { return rest_.empty(); }

  // False when the input ends within it or it runs past `most_bytes`.
  bool ReadVarint(size_t most_bytes, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < most_bytes && i < rest_.size(); ++i) {
      const auto byte = static_cast<uint8_t>(rest_[i]);
      value |= uint64_t{byte & 0x7Fu} << (7 * i);
      if (byte < 0x80) {
        rest_.remove_prefix(i + 1);
        return true;
      }
    }
    return false;
  }

  // Decoding keeps the low 32 bits of a tag, whatever its fifth byte holds.
  bool ReadTag(uint32_t& tag) {
    uint64_t value = 0;
    if (!ReadVarint(kTagBytes, value)) return false;
    tag = static_cast<uint32_t>(value);
    return true;
  }

  bool Skip(uint64_t count) {
    if (count > rest_.size()) return false;
    rest_.remove_prefix(count);
    return true;
  }

 private:
  std::string_view rest_;
};

// Skips the value of a field that is not a group.
bool SkipValue(Cursor& in, uint32_t wire_type) {
  uint64_t value = 0;
  switch (wire_type) {
    case kVarint:
      return in.ReadVarint(kNumberBytes, value);
    case kFixed64:
      return in.Skip(sizeof(uint64_t));
    case kFixed32:
      return in.Skip(sizeof(uint32_t));
    case kLengthDelimited:
      return in.ReadVarint(kTagBytes, value) && in.Skip(value);
    default:
      return false;
  }
}

}  // namespace

BodyOutline OutlineBody(std::string_view body, size_t max_targets) {
  Cursor in(body);
  // The tags of the groups that are open, innermost last.
  std::array<uint32_t, kMostNestedGroups> open_groups{};
  size_t depth = 0;
  size_t targets = 0;
  const size_t most_fields = max_targets > SIZE_MAX - kMostFieldsBesideTargets
                                 ? SIZE_MAX
                                 : max_targets + kMostFieldsBesideTargets;
  for (size_t fields = 0; !in.empty(); ++fields) {
    if (fields == most_fields) return BodyOutline::kMalformed;
    uint32_t tag = 0;
    // No field has the number 0, and a tag of 0 ends no group.
    if (!in.ReadTag(tag) || tag >> 3 == 0) return BodyOutline::kMalformed;
    const uint32_t wire_type = tag & 7;
    if (wire_type == kEndGroup) {
      if (depth == 0 || tag != open_groups[depth - 1] + 1) return BodyOutline::kMalformed;
      --depth;
    } else if (wire_type == kStartGroup) {
      if (depth == open_groups.size()) return BodyOutline::kMalformed;
      open_groups[depth++] = tag;
    } else if (!SkipValue(in, wire_type)) {
      return BodyOutline::kMalformed;
    } else if (depth == 0 && tag == kTargetsTag && ++targets > max_targets) {
      // Inside a group a field is not the body's own, and decoding keeps it as bytes.
      return BodyOutline::kTooManyTargets;
    }
  }
  return depth == 0 ? BodyOutline::kReadable : BodyOutline::kMalformed;
}

}  // namespace kelvo::core
