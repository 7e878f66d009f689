#include "support/script.h"

#include <algorithm>
#include <cctype>

#include "common/header.h"

namespace kelvo::fuzz {
namespace {

constexpr size_t kMaxSteps = 48;
constexpr int kMaxDepth = 16;
constexpr char kLineEnd = '\n';

enum WireType : uint64_t { kVarint = 0, kDelimited = 2 };

std::string Varint(uint64_t value) {
  std::string bytes;
  for (; value >= 0x80; value >>= 7) bytes += static_cast<char>(value | 0x80);
  return bytes + static_cast<char>(value);
}

std::string Tag(uint64_t field, WireType type) { return Varint(field << 3 | type); }

std::string Delimited(uint64_t field, const std::string& bytes) {
  return Tag(field, kDelimited) + Varint(bytes.size()) + bytes;
}

bool IsDigit(unsigned char c) { return std::isdigit(c) != 0; }
bool IsHexDigit(unsigned char c) { return std::isxdigit(c) != 0; }

}  // namespace

Step::Step(std::string_view line)
    : verb_(line.substr(0, line.find(' '))), rest_(line.substr(verb_.size())) {}

uint64_t Step::Number() {
  while (Skip(' ')) continue;
  const bool negative = Skip('-');
  uint64_t number = 0;
  while (!rest_.empty() && IsDigit(rest_.front())) number = number * 10 + (Take() - '0');
  return negative ? -number : number;
}

std::string Step::Bytes(std::string_view dollar) { return BytesUpTo(kLineEnd, dollar, 0); }

std::string Step::BytesUpTo(char end, std::string_view dollar, int depth) {
  std::string bytes;
  while (!rest_.empty() && depth < kMaxDepth && !Skip(end)) {
    if (IsDigit(rest_.front())) {
      bytes += Field(dollar, depth);
    } else if (Skip('"')) {
      bytes += Text(dollar);
    } else if (Skip('#')) {
      bytes += Hex();
    } else if (Take() == '<') {
      const std::string inside = BytesUpTo('>', dollar, depth + 1);
      AppendBigEndian(bytes, inside.size(), 2);
      bytes += inside;
    }
  }
  return bytes;
}

std::string Step::Field(std::string_view dollar, int depth) {
  const uint64_t field = Number();
  if (Skip('=')) return Tag(field, kVarint) + Varint(Number());
  if (Skip('"')) return Delimited(field, Text(dollar));
  if (Skip('{')) return Delimited(field, BytesUpTo('}', dollar, depth + 1));
  return "";
}

std::string Step::Text(std::string_view dollar) {
  std::string text;
  while (!rest_.empty() && !Skip('"')) {
    if (Skip('$')) {
      text += dollar;
    } else if (Skip('\\') && !rest_.empty()) {
      const char escaped = Take();
      text += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped;
    } else if (!rest_.empty()) {
      text += Take();
    }
  }
  return text;
}

std::string Step::Hex() {
  std::string bytes;
  while (rest_.size() >= 2 && IsHexDigit(rest_[0]) && IsHexDigit(rest_[1])) {
    bytes += static_cast<char>(std::stoi(std::string(rest_.substr(0, 2)), nullptr, 16));
    rest_.remove_prefix(2);
  }
  return bytes;
}

bool Step::Skip(char wanted) {
  if (!rest_.starts_with(wanted)) return false;
  rest_.remove_prefix(1);
  return true;
}

char Step::Take() {
  const char next = rest_.front();
  rest_.remove_prefix(1);
  return next;
}

std::vector<Step> Steps(std::string_view input) {
  std::vector<Step> steps;
  while (!input.empty() && steps.size() < kMaxSteps) {
    const std::string_view line = input.substr(0, input.find(kLineEnd));
    steps.emplace_back(line);
    input.remove_prefix(std::min(line.size() + 1, input.size()));
  }
  return steps;
}

std::string PlainFrame(Step& step, std::string_view dollar) {
  core::Header header;
  header.set_op(static_cast<core::OpType>(step.Number()));
  header.set_cmd(static_cast<core::Cmd>(step.Number()));
  header.set_seq(static_cast<uint32_t>(step.Number()));
  const std::string body = step.Bytes(dollar);
  header.set_body_size(static_cast<uint32_t>(body.size()));
  const core::Header::Bytes head = header.Serialize();
  return std::string(head.data(), head.size()) + body;
}

std::string Packet(Step& step, std::string_view dollar) {
  constexpr int kLengthBytes = 4;
  std::string rest;
  rest += static_cast<char>(step.Number());
  rest += static_cast<char>(step.Number());
  rest += step.Bytes(dollar);
  std::string packet;
  AppendBigEndian(packet, kLengthBytes + rest.size(), kLengthBytes);
  return packet + rest;
}

void AppendBigEndian(std::string& out, uint64_t value, int bytes) {
  while (bytes-- > 0) out += static_cast<char>(value >> (8 * bytes));
}

}  // namespace kelvo::fuzz
