#include "common/body_outline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/cmd_data.h"
#include "common/proto_utils.h"
#include "support/relay/relay_wire.h"

namespace kelvo::core {
namespace {

using namespace std::string_literals;

constexpr size_t kBound = 4096;

using test::wire::Varint;

std::string Tag(uint32_t number, uint32_t wire_type) { return Varint(number << 3 | wire_type); }

std::string Text(int number, const std::string& text) { return test::wire::Field(number, text); }

std::string Names(size_t count) {
  std::string names;
  for (size_t i = 0; i < count; ++i) names += Text(2, "");
  return names;
}

// Empty fields of a number that a body does not know.
std::string Unknown(size_t count) {
  std::string fields;
  for (size_t i = 0; i < count; ++i) fields += Text(10, "");
  return fields;
}

bool Decodes(const std::string& body) {
  Body message;
  return ParseMessage(body, message);
}

// The walk refuses a form exactly when decoding does, so that it changes nothing for a body
// within the bound.
void ExpectAgreement(const std::string& body) {
  const bool malformed = OutlineBody(body, CmdData::kAnyTargets) == BodyOutline::kMalformed;
  EXPECT_EQ(malformed, !Decodes(body)) << testing::PrintToString(body);
}

TEST(BodyOutlineTest, TellsMalformedBodiesAsDecodingDoes) {
  const std::string open_groups_100 = [] {
    std::string groups;
    for (int i = 0; i < 100; ++i) groups += Tag(20, 3);
    for (int i = 0; i < 100; ++i) groups += Tag(20, 4);
    return groups;
  }();
  const std::vector<std::string> bodies = {
      "",
      Text(1, "anna") + Names(3) + Text(3, "payload") + Tag(4, 0) + Varint(~uint64_t{0}),
      // Known fields under other wire types, and unknown fields of every kind.
      Tag(2, 0) + Varint(5) + Tag(2, 5) + "abcd" + Tag(2, 1) + "abcdefgh" + Tag(99, 2) + "\x01z",
      Tag(1000000, 0) + "\x01" + Tag((1u << 29) - 1, 5) + "abcd",
      // A ten-byte varint is the longest, whatever its last byte holds.
      Tag(4, 0) + "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f"s,
      Tag(4, 0) + "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x80\x01"s,
      Tag(5, 0) + "\x80\x80\x80\x80\x80\x80\x80\x80\x80"s,
      // Cut in a tag, a length or a value.
      "\x92"s,
      Tag(2, 2),
      Tag(2, 2) + "\x05" + "abcd",
      Tag(9, 1) + "abcdefg",
      Tag(9, 5) + "abc",
      // A length that takes five bytes, or six.
      Tag(3, 2) + "\x83\x80\x80\x80\x00" + "abc",
      Tag(3, 2) + "\x83\x80\x80\x80\x80\x00" + "abc",
      // Tags of five bytes, of which decoding keeps the low 32 bits, and of six.
      "\x92\x80\x80\x80\x10\x00"s,
      "\x92\x80\x80\x80\x80\x00\x00"s,
      // Field number 0, wire types 6 and 7, and a tag of 0.
      Tag(0, 2) + "\x00"s,
      Tag(0, 0) + "\x01",
      Tag(3, 6),
      Tag(3, 7),
      "\x00"s,
      // Groups: closed, nested, left open, closed under another number, ended by a tag of 0,
      // nested as deep as decoding lets them and deeper.
      Tag(20, 3) + Names(2) + Tag(20, 4),
      Tag(20, 3) + Tag(21, 3) + Tag(21, 4) + Tag(20, 4) + Names(1),
      Tag(20, 3) + Names(1),
      Tag(20, 3) + Tag(21, 4),
      Tag(20, 3) + "\x00"s,
      Tag(20, 4),
      open_groups_100,
      Tag(20, 3) + open_groups_100 + Tag(20, 4),
  };
  for (const std::string& body : bodies) ExpectAgreement(body);
}

// Fields of every kind, some cut short, some corrupted, in random order.
TEST(BodyOutlineTest, AgreesWithDecodingOnRandomBodies) {
  std::mt19937 random(20240601);
  const auto below = [&](uint32_t most) { return static_cast<uint32_t>(random() % most); };
  for (int round = 0; round < 20000; ++round) {
    std::string body;
    for (uint32_t fields = below(8); fields > 0; --fields) {
      const uint32_t number = below(12);
      switch (below(6)) {
        case 0:
          body += Tag(number, 0) + Varint(uint64_t{random()} << below(40));
          break;
        case 1:
          body += Tag(number, 2) + Varint(below(4)) + std::string(below(4), 'x');
          break;
        case 2:
          body += Tag(number, below(8));
          break;
        case 3:
          body += Tag(number, 1) + std::string(below(10), 'y');
          break;
        case 4:
          body += static_cast<char>(random());
          break;
        default:
          body += Tag(number, 5) + std::string(below(6), 'z');
      }
    }
    ExpectAgreement(body);
  }
}

TEST(BodyOutlineTest, CountsTheBodysOwnTargetsAndAllItsFieldsUpToTheirBounds) {
  constexpr size_t kMostFields = kBound + kMostFieldsBesideTargets;
  struct Case {
    const char* what;
    std::string body;
    BodyOutline outline;
  };
  const std::vector<Case> cases = {
      {"the most", Names(kBound) + Text(3, "x"), BodyOutline::kReadable},
      {"one more", Names(kBound + 1), BodyOutline::kTooManyTargets},
      {"one more, among other fields", Text(1, "a") + Names(kBound) + Text(3, "x") + Names(1),
       BodyOutline::kTooManyTargets},
      // The count is told as soon as it is passed, whatever follows.
      {"one more, then a cut", Names(kBound + 1) + "\x92"s, BodyOutline::kTooManyTargets},
      {"the most, then a cut", Names(kBound) + "\x92"s, BodyOutline::kMalformed},
      // Neither is a target once decoded.
      {"field 2 as numbers", Names(kBound) + Tag(2, 0) + "\x01", BodyOutline::kReadable},
      {"field 2 in a group", Names(kBound) + Tag(20, 3) + Names(5) + Tag(20, 4),
       BodyOutline::kReadable},
      // Names, other fields and those within groups all count, whatever their number.
      {"the most fields", Names(kBound) + Unknown(kMostFieldsBesideTargets),
       BodyOutline::kReadable},
      {"one field more", Names(kBound) + Unknown(kMostFieldsBesideTargets + 1),
       BodyOutline::kMalformed},
      {"the most fields, none a name", Unknown(kMostFields), BodyOutline::kReadable},
      {"one field more, none a name", Unknown(kMostFields + 1), BodyOutline::kMalformed},
      {"one field more, in a group",
       Tag(20, 3) + Unknown(kMostFields - 2) + Text(1, "a") + Tag(20, 4), BodyOutline::kMalformed},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(OutlineBody(each.body, kBound), each.outline);
  }
}

TEST(BodyOutlineTest, ParseTellsTooManyTargetsFromMalformedAndLeavesTheBodyEmpty) {
  CmdData cmd(OpType::kRequest, Cmd::kCmdV1, "anna", "old");
  const std::string too_many = Names(kBound + 1) + Text(3, "new");
  EXPECT_EQ(cmd.Parse(too_many.data(), too_many.size(), kBound), CmdData::kTooManyTargets);
  EXPECT_FALSE(cmd.body().has_msg());
  EXPECT_EQ(cmd.Parse("\x92", 1, kBound), -1);

  ASSERT_EQ(cmd.Parse(too_many.data(), too_many.size()), 0);
  EXPECT_EQ(cmd.body().targets_size(), static_cast<int>(kBound + 1));
  EXPECT_EQ(cmd.body().msg(), "new");
}

}  // namespace
}  // namespace kelvo::core
