#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::fuzz {

// One line of an input: a verb, some numbers and some bytes, which the target takes in this order.
// Any text is a step, since what makes no sense is passed over.
//
// The bytes are written without their lengths, so that a mutation deep inside a message leaves all
// that surrounds it readable:
//
//   "text"    these bytes, with \r, \n, \" and \\ as in C, and the target's own word for each $
//   #00ff     bytes in hexadecimal
//   <...>     the bytes inside, behind their length as two big-endian bytes
//   4=-7      protobuf field 4, a varint
//   2"text"   protobuf field 2, a string
//   3{...}    protobuf field 3, the bytes inside
class Step {
 public:
  explicit Step(std::string_view line);

  std::string_view verb() const { return verb_; }
  // Zero when no number comes next. It wraps around where it does not fit.
  uint64_t Number();
  // All the rest of the line.
  std::string Bytes(std::string_view dollar = {});

 private:
  std::string BytesUpTo(char end, std::string_view dollar, int depth);
  std::string Field(std::string_view dollar, int depth);
  std::string Text(std::string_view dollar);
  std::string Hex();
  bool Skip(char wanted);
  char Take();

  std::string_view verb_;
  std::string_view rest_;
};

// The lines of `input`, but no more than keep one run short.
std::vector<Step> Steps(std::string_view input);

// Takes "op cmd seq bytes" and gives those bytes behind a plain header.
std::string PlainFrame(Step& step, std::string_view dollar = {});

// Takes "type flag <text> payload" and gives that packet of a file transfer or a punch.
std::string Packet(Step& step, std::string_view dollar = {});

void AppendBigEndian(std::string& out, uint64_t value, int bytes);

}  // namespace kelvo::fuzz
