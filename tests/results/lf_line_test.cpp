// LF-numbered lines found among a document's lines, in every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "document/split_reference.h"
#include "results/lf_line.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

LfLineMatch Find(const std::string& bytes, KanjiCode kind, std::uint32_t n) {
  return FindLfLine(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kind, n);
}

// The example of a file with every line end: grep calls "target old" line 4,
// the document line 5; the LF-line "c\rd" is two lines of the document.
TEST(LfLine, EveryLineEndInOneFile) {
  const std::string file = "a\nb\r\nc\rd\ntarget old\n";
  const struct {
    std::uint32_t lf;
    LfLineStatus status;
    std::uint32_t line;
  } cases[] = {
      {1, LfLineStatus::Found, 1},      {2, LfLineStatus::Found, 2},
      {3, LfLineStatus::CrLineEnds, 0}, {4, LfLineStatus::Found, 5},
      {5, LfLineStatus::NoSuchLine, 0},  // nothing after the last LF: no line
      {6, LfLineStatus::NoSuchLine, 0}, {0, LfLineStatus::NoSuchLine, 0},
  };
  for (KanjiCode kind : {KC_UTF8N, KC_ASCII, KC_SJIS, KC_EUC, KC_JIS, KC_UTF7}) {
    for (const auto& c : cases) {
      const LfLineMatch m = Find(file, kind, c.lf);
      EXPECT_EQ(m.status, c.status) << "LF-line " << c.lf << " kind " << kind;
      EXPECT_EQ(m.line, c.line) << "LF-line " << c.lf << " kind " << kind;
    }
  }
  // A CR at the very end is a line end of its own, in the last LF-line.
  EXPECT_EQ(Find("a\nb\r", KC_UTF8N, 2).status, LfLineStatus::CrLineEnds);
  EXPECT_EQ(Find("a\nb", KC_UTF8N, 2).line, 2u);  // a last line without a line end
  EXPECT_EQ(Find("", KC_UTF8N, 1).status, LfLineStatus::NoSuchLine);
  EXPECT_EQ(Find("\n", KC_UTF8N, 2).status, LfLineStatus::NoSuchLine);
  // An odd last byte of UTF-16 after the last LF is a line of its own.
  EXPECT_EQ(Find(std::string("a\0\n\0z", 5), KC_UTF16LE_NOBOM, 2).line, 2u);
}

// Units of UTF-16 that hold a 0x0A or 0x0D byte beside another byte are no
// line ends; the signature is skipped, and an odd last byte is no unit.
TEST(LfLine, Utf16UnitsNotBytes) {
  // U+0A0D, LF, U+0D0A, CR, LF, x: LE bytes 0D 0A | 0A 00 | 0A 0D | 0D 00 0A 00 | 78 00
  const std::string le = std::string("\xFF\xFE", 2) + std::string("\x0D\x0A\x0A\x00\x0A\x0D\x0D\x00\x0A\x00x\x00", 12);
  EXPECT_EQ(Find(le, KC_UTF16LE, 1).line, 1u);
  EXPECT_EQ(Find(le, KC_UTF16LE, 2).line, 2u);
  EXPECT_EQ(Find(le, KC_UTF16LE, 3).line, 3u);
  EXPECT_EQ(Find(le, KC_UTF16LE, 4).status, LfLineStatus::NoSuchLine);
  // The same bytes read as big-endian have other line ends: 0D 0A is U+0D0A.
  EXPECT_EQ(Find(le.substr(2), KC_UTF16BE_NOBOM, 1).status, LfLineStatus::Found);
  EXPECT_EQ(Find(le.substr(2), KC_UTF16BE_NOBOM, 2).status, LfLineStatus::NoSuchLine);
}

// Random files in every kind against the byte-at-a-time splitter: LF-line N
// is found exactly when its bytes are one line of the document, and then it
// is that line, however far the LF before it lies from the last one kept.
TEST(LfLine, AgreesWithTheSplitterInEveryKind) {
  std::mt19937 random(20261216);
  const KanjiCode kinds[] = {KC_EUCorSJIS, KC_ASCII,   KC_JIS,  KC_EUC,           KC_SJIS,
                             KC_UTF16BE,   KC_UTF16LE, KC_UTF8, KC_UTF16BE_NOBOM, KC_UTF16LE_NOBOM,
                             KC_UTF8N,     KC_UTF7};
  // Units: a letter, CR, LF, and (for UTF-16) units with a CR or LF byte.
  const char16_t alphabet[] = {u'x', u'\r', u'\n', u'\r', u'\n', 0x0A0D, 0x0D0A, 0x010A, 0x0A00};
  for (KanjiCode kind : kinds) {
    const bool wide = IsUtf16Kind(kind);
    for (int round = 0; round < 400; ++round) {
      std::string bytes;
      if (kind == KC_UTF8) bytes = "\xEF\xBB\xBF";
      if (kind == KC_UTF16LE) bytes = "\xFF\xFE";
      if (kind == KC_UTF16BE) bytes = "\xFE\xFF";
      const int length = static_cast<int>(random() % 24);
      for (int i = 0; i < length; ++i) {
        const char16_t u = alphabet[random() % (wide ? 9 : 5)];
        if (!wide) {
          bytes += static_cast<char>(u);
        } else if (IsUtf16LittleEndian(kind)) {
          bytes += static_cast<char>(u & 0xFF), bytes += static_cast<char>(u >> 8);
        } else {
          bytes += static_cast<char>(u >> 8), bytes += static_cast<char>(u & 0xFF);
        }
      }
      if (wide && random() % 4 == 0) bytes += 'y';  // an odd last byte
      // LF-lines as runs of the document's lines, each run closed by a line
      // whose line end holds the LF.
      const SplitLines lines = ReferenceSplit(bytes, kind);
      std::vector<std::vector<std::size_t>> runs(1);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        runs.back().push_back(i);
        const std::string& eol = lines[i].second;
        const bool lf = !eol.empty() && (wide ? eol.substr(eol.size() - 2) == (IsUtf16LittleEndian(kind)
                                                                                   ? std::string("\n\0", 2)
                                                                                   : std::string("\0\n", 2))
                                              : eol.back() == '\n');
        if (lf) runs.emplace_back();
      }
      if (runs.back().empty()) runs.pop_back();
      // The empty line after the last LF (or of an empty file) is no line.
      if (!runs.empty() && runs.back().size() == 1 && lines[runs.back()[0]].first.empty() &&
          lines[runs.back()[0]].second.empty())
        runs.pop_back();
      // Each number looked up alone, and in random order in one index that
      // keeps every first, second or third LF.
      const LfLineIndex sampled(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kind,
                                static_cast<std::uint32_t>(1 + random() % 3));
      std::vector<std::uint32_t> numbers(runs.size() + 1);
      std::iota(numbers.begin(), numbers.end(), 1u);
      std::shuffle(numbers.begin(), numbers.end(), random);
      for (std::uint32_t n : numbers) {
        for (const LfLineMatch& m : {Find(bytes, kind, n), sampled.Find(n)}) {
          SCOPED_TRACE(::testing::Message() << "kind " << kind << " LF-line " << n << " of " << Hex(bytes));
          if (n > runs.size()) {
            EXPECT_EQ(m.status, LfLineStatus::NoSuchLine);
          } else if (runs[n - 1].size() == 1) {
            EXPECT_EQ(m.status, LfLineStatus::Found);
            EXPECT_EQ(m.line, runs[n - 1][0] + 1);
          } else {
            EXPECT_EQ(m.status, LfLineStatus::CrLineEnds);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
