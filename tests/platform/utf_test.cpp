// UTF-8 to UTF-16 as the grep results are read: every sequence length, the
// boundaries of each, and every way a sequence can be invalid; the strict
// conversion refuses what the lenient one replaces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/utf.h"

namespace tarnwick::testing {
namespace {

TEST(Utf8, ValidSequencesOfEveryLength) {
  const struct {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"a\r\n", u"a\r\n"},
      {"\x7F", u"\x7F"},
      {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xE3\x81\x82\xE6\xBC\xA2", u"あ漢"},
      {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},  // around the surrogates
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"x\xF0\x9F\x98\x80y\xE3\x81\x82", u"x\U0001F600yあ"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"untouched";
    ASSERT_TRUE(FromUtf8(c.bytes, out)) << c.bytes;
    EXPECT_TRUE(IsUtf8(c.bytes)) << c.bytes;
    EXPECT_EQ(out, c.units) << c.bytes;
    EXPECT_EQ(ToUtf8(out), c.bytes);
  }
}

TEST(Utf8, InvalidSequencesAreRefused) {
  const char* const cases[] = {
      "\x80",              // a continuation byte alone
      "a\xBF",             //
      "\xC0\x80",          // overlong two bytes
      "\xC1\xBF",          //
      "\xE0\x80\x80",      // overlong three bytes
      "\xE0\x9F\xBF",      //
      "\xED\xA0\x80",      // a surrogate
      "\xED\xBF\xBF",      //
      "\xF0\x8F\xBF\xBF",  // overlong four bytes
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  //
      "\xFF",              //
      "\xE3\x81",          // cut by the end
      "\xE3\x81x",         // cut by another byte
      "\xE3x\x82",         //
      "\xF0\x9F\x98",      //
      "\xC3",              //
  };
  for (const char* bytes : cases) {
    std::u16string out = u"untouched";
    EXPECT_FALSE(FromUtf8(bytes, out)) << bytes;
    // Also after and before a stretch of ASCII that is told eight bytes at a time.
    EXPECT_FALSE(IsUtf8(bytes)) << bytes;
    EXPECT_FALSE(IsUtf8("twelve bytes" + std::string(bytes) + "eight by")) << bytes;
    EXPECT_EQ(out, u"untouched");
    EXPECT_NE(FromUtf8Lenient(bytes).find(u'\uFFFD'), std::u16string::npos) << bytes;
  }
}

// Whatever the bytes, the strict conversion accepts exactly what the lenient
// one converts without a replacement (where the input holds no U+FFFD), and
// then gives the same text.
TEST(Utf8, StrictAndLenientAgreeOnRandomBytes) {
  std::mt19937 random(4242);
  const std::string pieces[] = {"a", "abcdefghi", "\x80", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\xE3", "\xED\xA0\x80", "\xFF", "\n"};
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) bytes += pieces[random() % std::size(pieces)];
    std::u16string strict;
    const bool ok = FromUtf8(bytes, strict);
    EXPECT_EQ(IsUtf8(bytes), ok) << bytes;
    const std::u16string lenient = FromUtf8Lenient(bytes);
    EXPECT_EQ(ok, lenient.find(u'\uFFFD') == std::u16string::npos) << bytes;
    if (ok) {
      EXPECT_EQ(strict, lenient);
    }
  }
}

// Cut after line feeds and checked on threads, bytes get IsUtf8's answer:
// a bad byte in any stretch (the first, the last, one with no line feed of
// its own, or next to a cut) is found, for every number of stretches.
TEST(Utf8, StretchesOnThreadsAgreeWithOnePass) {
  std::mt19937 random(2424);
  const std::string pieces[] = {"abcdefghi", "\xE3\x81\x82\xE6\xBC\xA2", "\xC3\xA9", "\xF0\x9F\x98\x80", "\n", "\r\n", "\n\n"};
  const std::string bad[] = {"\x80", "\xE3\x81", "\xED\xA0\x80", "\xFF", "\xC0\xAF"};
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    for (int n = static_cast<int>(random() % 200); n > 0; --n) bytes += pieces[random() % std::size(pieces)];
    const int where = static_cast<int>(random() % 4);  // none, at the start, at the end, anywhere
    const std::string& b = bad[random() % std::size(bad)];
    if (where == 1) bytes.insert(0, b);
    if (where == 2) bytes += b;
    if (where == 3) bytes.insert(bytes.empty() ? 0 : random() % bytes.size(), b);
    for (std::size_t stretches : {0u, 1u, 2u, 3u, 7u, 16u, 1000u})
      EXPECT_EQ(IsUtf8InStretches(bytes, stretches), IsUtf8(bytes)) << stretches << " stretches of " << bytes;
  }
}

// Documents and the log keep UTF-16 as little-endian bytes: low byte first,
// every unit as it is (zero and unpaired surrogates too), and an odd last
// byte of a line is left out rather than read past.
TEST(Utf16Le, UnitsAndBytesBothWays) {
  using namespace std::string_literals;
  const struct {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"a\r\n", "a\0\r\0\n\0"s},
      {u"あ漢", "\x42\x30\x22\x6F"},
      {std::u16string(u"\0\xD800\xFFFF", 3), "\0\0\x00\xD8\xFF\xFF"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16LeBytes(c.units), c.bytes);
    EXPECT_EQ(FromUtf16Le(c.bytes), c.units);
  }
  EXPECT_EQ(FromUtf16Le("a\0b"s), u"a");
  std::string out = "\xFF\xFE";
  AppendUtf16Le(out, u"x");
  EXPECT_EQ(out, "\xFF\xFEx\0"s);
}

}  // namespace
}  // namespace tarnwick::testing
