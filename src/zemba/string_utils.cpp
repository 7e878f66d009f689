#include "zemba/string_utils.h"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace zemba {
namespace {

struct ByteRange {
  unsigned char low;
  unsigned char high;

  bool Holds(unsigned char byte) const { return byte >= low && byte <= high; }
};

constexpr ByteRange kAscii = {0x00, 0x7F};
constexpr ByteRange kContinuation = {0x80, 0xBF};

// One family of multi-byte sequences. Only the second byte has a range of its own, which rules out
// overlong forms, surrogates and values beyond U+10FFFF.
struct SequenceRule {
  ByteRange lead;
  ByteRange second;
  unsigned long length;
  const char* ends_early;
  const char* bad_byte[3];
};

constexpr const char* kBadLeadByte = "Expecting bytes in the following ranges: 00..7F C2..F4.";

constexpr SequenceRule kSequenceRules[] = {
    {{0xC2, 0xDF},
     kContinuation,
     2,
     "After a first byte between C2 and DF, expecting a 2nd byte.",
     {"After a first byte between C2 and DF, expecting a 2nd byte between 80 and BF"}},
    {{0xE0, 0xE0},
     {0xA0, 0xBF},
     3,
     "After a first byte of E0, expecting two following bytes.",
     {"After a first byte of E0, expecting a 2nd byte between A0 and BF.",
      "After a first byte of E0, expecting a 3nd byte between 80 and BF."}},
    {{0xE1, 0xEC},
     kContinuation,
     3,
     "After a first byte between E1 and EC, expecting two following bytes.",
     {"After a first byte between E1 and EC, expecting the 2nd byte between 80 and BF.",
      "After a first byte between E1 and EC, expecting the 3rd byte between 80 and BF."}},
    {{0xED, 0xED},
     {0x80, 0x9F},
     3,
     "After a first byte of ED, expecting two following bytes.",
     {"After a first byte of ED, expecting 2nd byte between 80 and 9F.",
      "After a first byte of ED, expecting 3rd byte between 80 and BF."}},
    {{0xEE, 0xEF},
     kContinuation,
     3,
     "After a first byte between EE and EF, two following bytes.",
     {"After a first byte between EE and EF, expecting 2nd byte between 80 and BF.",
      "After a first byte between EE and EF, expecting 3rd byte between 80 and BF."}},
    {{0xF0, 0xF0},
     {0x90, 0xBF},
     4,
     "After a first byte of F0, expecting three following bytes.",
     {"After a first byte of F0, expecting 2nd byte between 90 and BF.",
      "After a first byte of F0, expecting 3rd byte between 80 and BF.",
      "After a first byte of F0, expecting 4th byte between 80 and BF."}},
    {{0xF1, 0xF3},
     kContinuation,
     4,
     "After a first byte of F1, F2, or F3, expecting three following bytes.",
     {"After a first byte of F1, F2, or F3, expecting a 2nd byte between 80 and BF.",
      "After a first byte of F1, F2, or F3, expecting a 3rd byte between 80 and BF.",
      "After a first byte of F1, F2, or F3, expecting a 4th byte between 80 and BF."}},
    {{0xF4, 0xF4},
     {0x80, 0x8F},
     4,
     "After a first byte of F4, expecting three following bytes.",
     {"After a first byte of F4, expecting 2nd byte between 80 and 8F.",
      "After a first byte of F4, expecting 3rd byte between 80 and BF.",
      "After a first byte of F4, expecting 4th byte between 80 and BF."}},
};

// A well-formed sequence has a length; a bad one a message and a position.
struct Verdict {
  unsigned long length = 0;
  const char* message = nullptr;
  int position = 0;
};

Verdict JudgeSequence(const unsigned char* bytes, unsigned long available) {
  if (kAscii.Holds(bytes[0])) return {.length = 1};
  for (const SequenceRule& rule : kSequenceRules) {
    if (!rule.lead.Holds(bytes[0])) continue;
    if (available < rule.length) return {.message = rule.ends_early, .position = 1};
    for (unsigned long i = 1; i < rule.length; ++i) {
      if ((i == 1 ? rule.second : kContinuation).Holds(bytes[i])) continue;
      return {.message = rule.bad_byte[i - 1], .position = static_cast<int>(i) + 1};
    }
    return {.length = rule.length};
  }
  return {.message = kBadLeadByte, .position = 1};
}

}  // namespace

unsigned long StringUtils::IsTextUTF8(const unsigned char* data, unsigned long length,
                                      const char** message, int* position) {
  *message = nullptr;
  *position = 0;
  for (unsigned long offset = 0; offset < length;) {
    const Verdict verdict = JudgeSequence(data + offset, length - offset);
    if (verdict.message != nullptr) {
      *message = verdict.message;
      *position = verdict.position;
      return offset;
    }
    offset += verdict.length;
  }
  return 0;
}

bool StringUtils::IsTextUTF8(const std::string& text) {
  const char* message = nullptr;
  int position = 0;
  IsTextUTF8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &message, &position);
  return message == nullptr;
}

std::wstring StringUtils::ANSICharToUnicode(const std::string& text) {
  std::wstring wide;
  std::mbstate_t state{};
  for (std::string_view rest = text; !rest.empty();) {
    wchar_t character = 0;
    // The two failure results are the largest values of size_t.
    const size_t used = std::mbrtowc(&character, rest.data(), rest.size(), &state);
    if (used == 0 || used > rest.size()) break;
    wide += character;
    rest.remove_prefix(used);
  }
  return wide;
}

std::string StringUtils::UnicodeToANSIChar(const std::wstring& text) {
  std::string narrow;
  std::mbstate_t state{};
  for (const wchar_t character : text) {
    char bytes[MB_LEN_MAX];
    const size_t count = std::wcrtomb(bytes, character, &state);
    if (character == 0 || count > sizeof bytes) break;
    narrow.append(bytes, count);
  }
  return narrow;
}

std::vector<std::string> StringUtils::Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  for (size_t begin = text.find_first_not_of(separator); begin < text.size();) {
    const size_t end =
        separator.empty() ? text.size() : std::min(text.find(separator, begin), text.size());
    if (end > begin) pieces.emplace_back(text.substr(begin, end - begin));
    begin = end + separator.size();
  }
  return pieces;
}

}  // namespace zemba
