#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::core {

// What one pass over the fields of a command's body tells before any of them is decoded.
enum class BodyOutline {
  kReadable,
  // It lists more targets than the caller takes. Decoding each of them would cost far more than
  // the package's bytes, so nothing of it is decoded.
  kTooManyTargets,
  // Its wire format is one that decoding refuses, or it holds far more fields than any sender
  // writes.
  kMalformed,
};

// Beside its targets a body holds each of its other fields once. This leaves room for many more,
// repeated or of a later version, while millions of tiny ones, whose decoding holds the reader up
// far longer than a text of their size, are refused.
inline constexpr size_t kMostFieldsBesideTargets = 4'096;

// Walks the fields of `body`, a serialised Body, as decoding it would, and allocates nothing. It
// counts the targets and stops at the first beyond `max_targets`. kMalformed stands for what
// decoding refuses for its form: a cut or overlong varint, a length beyond the input, field
// number 0, wire type 6 or 7, or a group that is left open, closed under another number or nested
// too deep; and, unless `max_targets` is SIZE_MAX, for more fields, those within groups included,
// than `max_targets` and kMostFieldsBesideTargets together.
BodyOutline OutlineBody(std::string_view body, size_t max_targets);

}  // namespace kelvo::core
