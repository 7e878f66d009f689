#include <gmock/gmock.h>
#include <sys/resource.h>

#include <clocale>

#include "zemba/string_utils.h"
#include "zemba/uuid.h"

namespace zemba {
namespace {

using testing::ElementsAre;

TEST(Utf8, SaysWhereAndWhyATextIsIllFormed) {
  const struct {
    std::string text;
    unsigned long offset;
    int position;
    const char* message;
  } cases[] = {
      {"", 0, 0, nullptr},
      {"a\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF", 0, 0, nullptr},
      {"\xC3", 0, 1, "After a first byte between C2 and DF, expecting a 2nd byte."},
      {"a\xE0\x80\x80", 1, 2, "After a first byte of E0, expecting a 2nd byte between A0 and BF."},
      {"\xED\xA0\x80", 0, 2, "After a first byte of ED, expecting 2nd byte between 80 and 9F."},
      {"\xF0\x90\x80z", 0, 4, "After a first byte of F0, expecting 4th byte between 80 and BF."},
      {"\xC0\x80", 0, 1, "Expecting bytes in the following ranges: 00..7F C2..F4."},
  };
  for (const auto& expected : cases) {
    const char* message = "unset";
    int position = -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(expected.text.data());
    EXPECT_EQ(StringUtils::IsTextUTF8(bytes, expected.text.size(), &message, &position),
              expected.offset);
    EXPECT_EQ(position, expected.position);
    EXPECT_STREQ(message, expected.message);
    EXPECT_EQ(StringUtils::IsTextUTF8(expected.text), expected.message == nullptr);
  }
}

TEST(WideText, RoundTripsCharactersOfFourBytesAndStopsAtBadOnes) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(StringUtils::UTF8CharToUnicode("\xF0\x9F\x8F\xAB"), L"\U0001F3EB");
  EXPECT_EQ(StringUtils::UnicodeToUTF8Char(L"\U0001F3EB"), "\xF0\x9F\x8F\xAB");
  EXPECT_EQ(StringUtils::ANSICharToUnicode("ab\xFFz"), L"ab");
  std::setlocale(LC_CTYPE, "C");
}

TEST(Text, SplitDropsEmptyPieces) {
  EXPECT_THAT(StringUtils::Split(",a,,b,", ","), ElementsAre("a", "b"));
  EXPECT_THAT(StringUtils::Split("---a-b--c", "--"), ElementsAre("a-b", "c"));
  EXPECT_THAT(StringUtils::Split(",,", ","), ElementsAre());
}

TEST(Text, LexicalCastReadsALeadingNumber) {
  EXPECT_EQ(LexicalCast<int>(" 42x"), 42);
  EXPECT_EQ(LexicalCast<int>("x"), 0);
  EXPECT_EQ(LexicalCast<int>("99999999999"), 2147483647);
}

TEST(Uuid, IsRandomVersionFourInTheUsualForm) {
  EXPECT_EQ((sole::uuid{0x0000000100020003, 0x000400000000000A}).str(),
            "00000001-0002-0003-0004-00000000000a");
  const std::string text = sole::uuid4().str();
  EXPECT_THAT(text, testing::MatchesRegex(".{14}4.{3}-[89ab].{16}"));
  EXPECT_NE(text, sole::uuid4().str());
}

TEST(Uuid, NeedsNoDescriptor) {
  rlimit usual{};
  getrlimit(RLIMIT_NOFILE, &usual);
  const rlimit none{0, usual.rlim_max};
  setrlimit(RLIMIT_NOFILE, &none);
  EXPECT_NO_THROW(sole::uuid4());
  setrlimit(RLIMIT_NOFILE, &usual);
}

}  // namespace
}  // namespace zemba
