// The needle a search looks for in a file's raw bytes must be in every line
// that decodes to a text holding the required text: lines in each charset,
// built with other encodings of the same characters and with shifts where a
// careless needle would miss them.
#include "search/needle.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>

#include <string>
#include <vector>

#include "detect/unicode_detector.h"
#include "search/file_search.h"
#include "support/files.h"

namespace tarnwick::search {
namespace {

using namespace std::string_literals;
using tarnwick::testing::Encode;
using tarnwick::testing::Hex;

std::string Utf16(const std::string& utf8, bool little) {
  return Encode(utf8, little ? "UTF-16LE" : "UTF-16BE");
}

struct Line {
  KanjiCode kind;
  std::string raw;  // the line's bytes as they stand in the file
};

TEST(Needle, IsInEveryRawLineWhoseTextHoldsTheRequiredText) {
  const std::vector<std::string> required = {"議事録", "∵理由", "髙﨑", "～", "abc", "ｶﾅ議事"};
  const std::vector<Line> lines = {
      {KC_SJIS, Encode("第3回議事録", "CP932")},
      // ∵ as 81E6 (JIS row 2), 879A (NEC row 13) and FA5B (IBM): one text.
      {KC_SJIS, "\x81\xE6"s + Encode("理由", "CP932")},
      {KC_SJIS, "\x87\x9A"s + Encode("理由", "CP932")},
      {KC_SJIS, "\xFA\x5B"s + Encode("理由", "CP932")},
      // 髙 (IBM FBFC, NEC-selected EEEC) and 﨑.
      {KC_SJIS, "\xFB\xFC\xFA\xB1"s},
      {KC_SJIS, "\xEE\xEC\xED\x95"s},
      {KC_SJIS, Encode("ｶﾅ議事", "CP932")},
      {KC_EUC, Encode("第3回議事録", "EUC-JP")},
      {KC_EUC, Encode("∵理由", "EUC-JP")},
      {KC_EUC, Encode("～", "EUC-JP")},
      {KC_EUC, "\x8E\xB6\x8E\xC5"s + Encode("議事", "EUC-JP")},
      {KC_JIS, Encode("第3回議事録", "ISO-2022-JP")},
      {KC_JIS, Encode("abc議事録", "ISO-2022-JP")},
      {KC_UTF8N, "x議事録y"},
      {KC_ASCII, "xabcx"},
      {KC_UTF16LE, Utf16("議事録", true)},
      {KC_UTF16LE_NOBOM, Utf16("∵理由", true)},
      {KC_UTF16BE, Utf16("髙﨑", false)},
      {KC_UTF16BE_NOBOM, Utf16("abc", false)},
      {KC_UTF7, "+i3BOi4yy-"},
  };
  LineDecoder decoder;
  for (const auto& text : required) {
    NeedleTable table(text);
    for (const auto& line : lines) {
      std::string decoded;
      const char* why = "";
      ASSERT_EQ(decoder.Decode(line.kind, line.raw, decoded, why), LineDecoder::Result::Text) << Hex(line.raw);
      if (decoded.find(text) == std::string::npos) continue;
      const auto needle =
          table.For(line.kind, reinterpret_cast<const std::uint8_t*>(line.raw.data()), line.raw.size());
      if (needle) {
        EXPECT_NE(line.raw.find(*needle), std::string::npos)
            << text << " in " << decoded << " (kind " << line.kind << "): needle " << Hex(*needle) << " not in "
            << Hex(line.raw);
      }
    }
  }
}

TEST(Needle, CharactersWithOneEncodingGiveANeedleOthersBreakIt) {
  NeedleTable table("∵理由です");
  const auto sjis = table.For(KC_SJIS, nullptr, 0);
  ASSERT_TRUE(sjis);
  EXPECT_EQ(*sjis, Encode("理由です", "CP932"));  // ∵ has three codes in CP932
  EXPECT_FALSE(NeedleTable("議事録").For(KC_UTF7, nullptr, 0));
  EXPECT_FALSE(NeedleTable("").For(KC_UTF8N, nullptr, 0));
  const auto& counts = EncodingsPerCharacter("CP932");
  EXPECT_EQ(counts.at(U'∵'), 3);
  EXPECT_EQ(counts.at(U'議'), 1);
}

TEST(Needle, Iso2022JpOnlyWithPlainDesignations) {
  auto plain = [](const std::string& bytes) {
    return PlainIso2022Jp(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  };
  EXPECT_TRUE(plain("abc\x1B$B5D;vO?\x1B(B\r\n\x1B$@5D\x1B(Jx\n"));
  // A line that ends in two-byte mode: the next line starts afresh.
  EXPECT_TRUE(plain("\x1B$B5D\n\x1B$B;v\x1B(B"));
  // A second designation of a two-byte set can sit between two characters.
  EXPECT_FALSE(plain("\x1B$B5D\x1B$B;v\x1B(B"));
  EXPECT_FALSE(plain("\x1B$(D5D\x1B(B"));   // JIS X 0212
  EXPECT_FALSE(plain("\x1B$A5D\x1B(B"));    // GB 2312 in ISO-2022-JP-2
  EXPECT_FALSE(plain("a\x0E" "b\x0F"));     // shifts
  const std::string shifted = "\x1B$B5D\x1B$B;vO?\x1B(B";
  NeedleTable table("議事録");
  EXPECT_FALSE(table.For(KC_JIS, reinterpret_cast<const std::uint8_t*>(shifted.data()), shifted.size()));
}

// The answer as the rule reads, byte by byte: the quicker search of the
// escape sequences must give it for every text.
bool PlainIso2022JpByteByByte(const std::string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  bool twoByte = false;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = p[i];
    if (b == 0x0D || b == 0x0A) {
      twoByte = false;
    } else if (b == 0x0E || b == 0x0F) {
      return false;
    } else if (b == 0x1B) {
      const std::uint8_t a = i + 1 < size ? p[i + 1] : 0, c = i + 2 < size ? p[i + 2] : 0;
      if (a == '$' && (c == '@' || c == 'B')) {
        if (twoByte) return false;
        twoByte = true;
      } else if (a == '(' && (c == 'B' || c == 'J')) {
        twoByte = false;
      } else {
        return false;
      }
      i += 2;
    }
  }
  return true;
}

TEST(Needle, Iso2022JpPlainnessAsTheRuleReadsIt) {
  // Pieces that make and break the rule, joined at random: designations
  // with and without line ends between, cut-off and foreign sequences,
  // shifts now and then.
  const std::vector<std::string> pieces = {"\x1B$B", "\x1B$@", "\x1B(B", "\x1B(J", "5D;v", "ab", "\r",
                                           "\n",     "\r\n",  "\x1B$",  "\x1B",   "\x1B$A", "\x1B(I", "\x0E",
                                           "\x0F"};
  std::mt19937 rng(2027);
  int plain = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      const std::size_t k = rng() % pieces.size();
      if (k >= pieces.size() - 6 && rng() % 4 != 0) continue;  // the breaking pieces less often
      text += pieces[k];
    }
    const bool want = PlainIso2022JpByteByByte(text);
    plain += want;
    ASSERT_EQ(PlainIso2022Jp(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), want)
        << Hex(text);
  }
  EXPECT_GT(plain, 2000);  // both answers are well represented
  EXPECT_LT(plain, 18000);
}

// Files of every kind, with and without the word: the gate lets through
// every file that holds it, whatever kind it will be decided as, and passes
// over the others only where no kind could make them match.
TEST(Prefilter, LetsThroughEveryFileThatHoldsTheWord) {
  NeedleTable table("議事録");
  const Prefilter gate(table);
  ASSERT_TRUE(gate.usable());
  auto mayMatch = [&](std::string bytes) {
    bytes.append(8, '\0');
    return gate.MayMatch(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() - 8);
  };
  const std::string with = "第3回議事録です\r\n", without = "会議の記録です\r\n";
  for (const char* charset : {"UTF-8", "CP932", "EUC-JP", "ISO-2022-JP", "UTF-16LE", "UTF-16BE"}) {
    EXPECT_TRUE(mayMatch(Encode(without + with, charset))) << charset;
    EXPECT_FALSE(mayMatch(Encode(without + without, charset))) << charset;
  }
  // UTF-7 has no needle: a 7-bit file that the Unicode detector takes for
  // UTF-7 is let through, other 7-bit files are not.
  EXPECT_TRUE(mayMatch("+MEIwRDBG-\r\n+i3BOi4yy-\r\n"));
  EXPECT_FALSE(mayMatch("plain ASCII text\r\n"));
  // ISO-2022-JP whose two-byte set is designated again between characters.
  EXPECT_TRUE(mayMatch("\x1B$B5D;v\x1B$BO?\x1B(B\n"));
  EXPECT_FALSE(mayMatch(""));
  // A word with no needle in some charset: every file goes through.
  NeedleTable duplicated("∵");
  EXPECT_FALSE(Prefilter(duplicated).usable());
}

// The gate's scan against what it stands for: a file may match where one of
// the needles of the six text kinds stands in it (caselessly with -i), where
// ISO-2022-JP designations could stand between a needle's bytes, or where
// it could be UTF-7. Random files of the needles' own bytes, pieces of them,
// the shift and escape bytes (and the bytes that share their halves), in
// every length around the scan's blocks.
TEST(Prefilter, ScanFindsWhatTheDefinitionFinds) {
  std::mt19937 rng(3141);
  for (const bool caseless : {false, true}) {
    const std::string word = caseless ? "eeting note" : "議事録";
    NeedleTable table(word, caseless);
    const Prefilter gate(table);
    ASSERT_TRUE(gate.usable());
    std::vector<std::string> needles;
    for (KanjiCode kind : {KC_UTF8N, KC_SJIS, KC_EUC, KC_JIS, KC_UTF16LE, KC_UTF16BE})
      needles.push_back(*table.For(kind, nullptr, 0));
    std::vector<std::string> pieces = {"\x1B$B", "\x1B(B", "\x1B", "\x0E", "\x0F", "\x0B", "\x1E", "\x1F",
                                       "+AB", "\n", "x", "\x80", "\xA0"};
    for (const std::string& n : needles) {
      pieces.push_back(n);
      pieces.push_back(n.substr(0, 1));
      pieces.push_back(n.substr(0, 2));
      pieces.push_back(n.substr(1));
    }
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; };
    int mayMatch = 0;
    for (int round = 0; round < 20000; ++round) {
      std::string file;
      const std::size_t length = rng() % 160;
      while (file.size() < length) {
        std::string piece = pieces[rng() % pieces.size()];
        // Whole needles and what breaks ISO-2022-JP's designations less often.
        const bool rare = piece == "\x1B" || piece == "\x0E" || piece == "\x0F" ||
                          std::find(needles.begin(), needles.end(), piece) != needles.end();
        if (rare && rng() % 8 != 0) continue;
        if (caseless)
          for (char& c : piece)
            if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
        file += piece;
      }
      bool want = false;
      for (const std::string& n : needles)
        want = want || std::search(file.begin(), file.end(), n.begin(), n.end(), [&](char x, char y) {
                         return caseless ? lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y))
                                         : x == y;
                       }) != file.end();
      const auto* p = reinterpret_cast<const std::uint8_t*>(file.c_str());
      const bool high = std::any_of(file.begin(), file.end(), [](char c) { return c & 0x80; });
      const bool escape = file.find_first_of("\x1B\x0E\x0F") != std::string::npos;
      if (escape && !PlainIso2022Jp(p, file.size())) want = true;
      std::string padded = file + std::string(8, '\0');
      const auto* q = reinterpret_cast<const std::uint8_t*>(padded.data());
      if (!high && DetectUnicodeKind(q, static_cast<std::uint32_t>(file.size())) == KC_UTF7) want = true;
      if (file.empty()) want = false;
      mayMatch += want;
      ASSERT_EQ(gate.MayMatch(q, file.size()), want) << (caseless ? "caseless " : "") << Hex(file);
    }
    EXPECT_GT(mayMatch, 1000);
    EXPECT_LT(mayMatch, 19000);
  }
}

// The first place a needle stands, exactly or with ASCII letters in either
// case, as a plain search finds it: random bytes of a small alphabet (so
// that hits and near misses are many), every length around the blocks.
TEST(FindNeedle, FindsTheFirstPlaceAsAPlainSearch) {
  std::mt19937 rng(2424);
  const std::string alphabet = "aAbB\x82\xA0\n";
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; };
  for (int round = 0; round < 20000; ++round) {
    std::string hay(rng() % (round % 4 == 0 ? 300 : 80), ' '), needle(1 + rng() % 5, ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    for (char& c : needle) c = alphabet[rng() % alphabet.size()];
    for (const bool caseless : {false, true}) {
      const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [&](char x, char y) {
        return caseless ? lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y)) : x == y;
      });
      const auto* p = reinterpret_cast<const std::uint8_t*>(hay.data());
      const std::uint8_t* found = FindNeedle(p, hay.size(), needle, caseless);
      const std::ptrdiff_t want = it == hay.end() ? -1 : it - hay.begin();
      ASSERT_EQ(found ? found - p : -1, want) << (caseless ? "caseless " : "") << round;
    }
  }
}

// -i: the ASCII letters of the word in any case, in every charset, and
// nothing else; the search then finds the same places caselessly.
TEST(Prefilter, CaselessLettersInEveryCase) {
  NeedleTable table("eeting note", true);
  const Prefilter gate(table);
  ASSERT_TRUE(gate.usable());
  auto mayMatch = [&](std::string bytes) {
    bytes.append(8, '\0');
    return gate.MayMatch(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() - 8);
  };
  const std::pair<const char*, KanjiCode> charsets[] = {{"UTF-8", KC_UTF8N},       {"CP932", KC_SJIS},
                                                        {"EUC-JP", KC_EUC},        {"ISO-2022-JP", KC_JIS},
                                                        {"UTF-16LE", KC_UTF16LE}, {"UTF-16BE", KC_UTF16BE}};
  for (const auto& [charset, kind] : charsets) {
    for (const char* with : {"会議 MEETING NOTES\n", "会議 Meeting Notes\n", "会議 mEeTiNg NoTeS\n"}) {
      SCOPED_TRACE(std::string(charset) + " " + with);
      const std::string bytes = Encode(std::string("記録\n") + with, charset);
      const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
      EXPECT_TRUE(mayMatch(bytes));
      const std::optional<std::string> needle = table.For(kind, p, bytes.size());
      ASSERT_TRUE(needle);
      const std::uint8_t* found = FindNeedle(p, bytes.size(), *needle, true);
      ASSERT_TRUE(found);
      // Just after the "M".
      EXPECT_EQ(static_cast<std::size_t>(found - p), Encode("記録\n" + std::string(with).substr(0, 8), charset).size());
    }
    EXPECT_FALSE(mayMatch(Encode("会議 meet the notes\n", charset))) << charset;
  }
}

}  // namespace
}  // namespace tarnwick::search
