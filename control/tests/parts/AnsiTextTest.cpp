#include "control/AnsiText.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiText, RoundTripsUtf8AndMarksWhatCannotBeRead) {
  struct Case {
    std::string ansi;
    std::u16string wide;
  } cases[] = {
      {"DOE^JOHN", u"DOE^JOHN"},
      {"错误！", u"错误！"},
      {"M\xC3\xBCller", u"Müller"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // outside the basic plane: a surrogate pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quillon::AnsiToWide(c.ansi), c.wide) << c.ansi;
    EXPECT_EQ(quillon::WideToAnsi(c.wide), c.ansi) << c.ansi;
  }
  // Latin-1 bytes (a peer's own character set), a cut sequence, an overlong form, an encoded surrogate.
  EXPECT_EQ(quillon::AnsiToWide("M\xFCller"), u"M\uFFFDller");
  EXPECT_EQ(quillon::AnsiToWide("ab\xE9\x94"), u"ab\uFFFD\uFFFD");
  EXPECT_EQ(quillon::AnsiToWide("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(quillon::AnsiToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(quillon::WideToAnsi(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
}

TEST(AnsiText, TrimRemovesBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(quillon::TrimText(" \t Smi* \r\n"), "Smi*");
  EXPECT_EQ(quillon::TrimText("a b"), "a b");
  EXPECT_EQ(quillon::TrimText(" \x01\x1f "), "");
  EXPECT_EQ(quillon::TrimText("\xE9\x94\x99"), "\xE9\x94\x99") << "bytes above 0x7F are no control characters";
}

}  // namespace
