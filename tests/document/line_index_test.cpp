// Finding lines by scanning line ends from a sparse index and a cursor,
// against a plain split; and the memory a document holds for its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "document/line_index.h"
#include "document/split_reference.h"
#include "document/text_file.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

// The reference split as spans counted from the content's start.
std::vector<LineSpan> ReferenceSpans(const std::string& bytes, KanjiCode kind) {
  const SplitLines lines = ReferenceSplit(bytes, kind);
  std::size_t at = bytes.size();
  for (const auto& [text, eol] : lines) at -= text.size() + eol.size();
  std::vector<LineSpan> spans;
  for (const auto& [text, eol] : lines) {
    spans.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(text.size()),
                     static_cast<std::uint32_t>(eol.size())});
    at += text.size() + eol.size();
  }
  return spans;
}

// Each character of a line-end mix in the kind's units: 'a' a letter,
// 'R' CR, 'N' LF; in UTF-16 'X' and 'Y' are units that hold a CR or LF byte
// and end no line (U+0D0A, U+300A), a letter in the other kinds.
std::string InUnits(const std::string& mix, KanjiCode kind) {
  std::string out;
  for (char c : mix) {
    const char unit = c == 'R' ? '\r' : c == 'N' ? '\n' : c;
    if (!IsUtf16Kind(kind)) {
      out += unit;
      continue;
    }
    char high = '\0', low = unit;
    if (c == 'X') high = '\x0D', low = '\x0A';
    if (c == 'Y') high = '\x30', low = '\x0A';
    if (IsUtf16LittleEndian(kind)) {
      (out += low) += high;
    } else {
      (out += high) += low;
    }
  }
  return out;
}

std::string Signature(KanjiCode kind) {
  switch (kind) {
    case KC_UTF8: return "\xEF\xBB\xBF";
    case KC_UTF16LE: return "\xFF\xFE";
    case KC_UTF16BE: return "\xFE\xFF";
    default: return "";
  }
}

// A mix of many lines: `n` lines of random length (now and then longer than
// one search window of a line end) with random line ends.
std::string RandomMix(std::mt19937& random, std::size_t n, bool longLines) {
  const char* const ends[] = {"N", "RN", "R"};
  std::string mix;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t length = longLines && random() % 50 == 0 ? 70000 + random() % 1000 : random() % 5;
    const char letters[] = {'a', 'a', 'X', 'Y'};
    for (std::size_t k = 0; k < length; ++k) mix += letters[random() % 4];
    // An empty line after a lone CR would join it into CR LF: keep one letter.
    if (!mix.empty() && mix.back() == 'R' && length == 0) mix += 'a';
    mix += ends[random() % 3];
  }
  if (random() % 2) mix += "aa";
  return mix;
}

const KanjiCode kKinds[] = {KC_SJIS, KC_UTF8, KC_UTF8N, KC_EUC, KC_UTF16LE, KC_UTF16BE, KC_UTF16LE_NOBOM,
                            KC_UTF16BE_NOBOM};

// Every line looked up in ascending, descending and random order, with
// blocks of one line up to more lines than the content has, is the
// reference's line: the cursor and the block starts never lead a scan
// astray, in bytes or in 16-bit units of either order.
TEST(LineIndexTest, FindsEachLineAsAPlainSplitDoesInAnyOrder) {
  std::mt19937 random(20261216);
  const std::string fixed[] = {
      "", "a", "N", "R", "RN", "NR", "aRNbNcRd", "aRRNNRa", "RRRR", "NNNN", "RNRNRN", "aNbNcN", "aRbRcRd",
      "XYXYXYXYXYXYXYXYXYXYXYXYXYXYXYXYXYXYXYXYNXYR", "aXNYRNXaYRRNN",
  };
  std::vector<std::string> mixes(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 6; ++i) mixes.push_back(RandomMix(random, 300 + random() % 300, i % 2 == 1));
  for (const std::string& mix : mixes) {
    for (KanjiCode kind : kKinds) {
      const std::string bytes = Signature(kind) + InUnits(mix, kind);
      const std::vector<LineSpan> expected = ReferenceSpans(bytes, kind);
      for (std::uint32_t block : {1u, 2u, 3u, 16u, LineIndex::kDefaultBlockLines}) {
        LineIndex index;
        const auto* content = reinterpret_cast<const std::uint8_t*>(bytes.data());
        index.Build(bytes.empty() ? nullptr : content, bytes.size(), Signature(kind).size(), kind, block);
        const std::string where = "kind " + std::to_string(kind) + ", block " + std::to_string(block) +
                                  ", mix of " + std::to_string(mix.size());
        ASSERT_EQ(index.count(), expected.size()) << where;
        std::vector<std::size_t> order(expected.size());
        std::iota(order.begin(), order.end(), 0);
        std::vector<std::size_t> lookups = order;
        lookups.insert(lookups.end(), order.rbegin(), order.rend());
        std::shuffle(order.begin(), order.end(), random);
        lookups.insert(lookups.end(), order.begin(), order.end());
        for (std::size_t i : lookups) ASSERT_EQ(index.Find(i), expected[i]) << where << ", line " << i;
      }
    }
  }
}

// A line longer than a search window in a file of one kind of line end: the
// other end is searched for a window at a time and the line still ends at
// its own end, wherever the windows fall.
TEST(LineIndexTest, LinesLongerThanASearchWindow) {
  for (KanjiCode kind : {KC_SJIS, KC_UTF16LE_NOBOM, KC_UTF16BE}) {
    for (const char* end : {"N", "R", "RN"}) {
      const std::string mix = std::string(200000, 'a') + end + "a" + end + std::string(65535, 'a') + end + "b";
      const std::string bytes = Signature(kind) + InUnits(mix, kind);
      LineIndex index;
      index.Build(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), Signature(kind).size(), kind);
      const std::vector<LineSpan> expected = ReferenceSpans(bytes, kind);
      ASSERT_EQ(index.count(), 4u);
      for (std::size_t i : {3, 0, 2, 1, 3}) EXPECT_EQ(index.Find(i), expected[i]) << kind << " " << end << " " << i;
    }
  }
}

// Where two long contents first differ, for a message that stays short.
std::string FirstDifference(const std::string& got, const std::string& expected) {
  const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (a == got.end() && b == expected.end()) return "none";
  return "at byte " + std::to_string(a - got.begin()) + " of " + std::to_string(got.size()) + " (expected " +
         std::to_string(expected.size()) + ")";
}

class DocumentLinesTest : public JobTest {
 protected:
  std::unique_ptr<TextFile> Indexed(const std::string& bytes, KanjiCode kind, std::uint32_t block) {
    auto doc = std::make_unique<TextFile>(U16(dir / "doc.txt"), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size());
    doc->setIndexBlockLines(block);
    doc->SetKind(kind, job);
    return doc;
  }
};

// A document of many untouched lines holds no record for any of them (and
// its index a few bytes a block), however its lines are looked at and
// whether or not it is saved. Only the lines worked on get a record: one
// decoded, and the ones replaced, which the save writes between the
// untouched stretches, each line end kept.
TEST_F(DocumentLinesTest, UntouchedLinesHoldNoRecord) {
  const std::size_t n = 100000;
  const char* const kLines[] = {"a\r\n", "b\n", "c\r"};
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes += kLines[i % 3];
  LineIndex index;
  index.Build(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, KC_SJIS, 64);
  EXPECT_LE(index.footprint(), 2 * sizeof(std::uint32_t) * (n / 64 + 1));

  auto doc = Indexed(bytes, KC_SJIS, 64);
  ASSERT_EQ(doc->lineCount(), n + 1);
  for (std::size_t i = 0; i < n; i += 997) EXPECT_EQ(doc->lineView(i).bytes, std::string(1, "abc"[i % 3])) << i;
  EXPECT_EQ(doc->ReplaceLine(5, u"b", job), ReplaceResult::Unchanged);
  ASSERT_EQ(doc->Save(platform, job, SaveWhen::Always), SaveResult::Written);
  EXPECT_EQ(FirstDifference(ReadBytes(dir / "doc.txt"), bytes), "none");
  EXPECT_EQ(doc->recordCount(), 0u);

  EXPECT_EQ(doc->line(70000).Text(job), u"b");
  EXPECT_EQ(doc->recordCount(), 1u);
  EXPECT_EQ(doc->ReplaceLine(1, u"first", job), ReplaceResult::Replaced);
  EXPECT_EQ(doc->ReplaceLine(70001, u"seventy", job), ReplaceResult::Replaced);
  EXPECT_EQ(doc->ReplaceLine(static_cast<std::uint32_t>(n), u"last", job), ReplaceResult::Replaced);
  EXPECT_EQ(doc->ReplaceLine(static_cast<std::uint32_t>(n + 1), u"after", job), ReplaceResult::Replaced);
  EXPECT_EQ(doc->ReplaceLine(static_cast<std::uint32_t>(n + 2), u"past", job), ReplaceResult::NoSuchLine);
  EXPECT_EQ(doc->recordCount(), 4u);
  ASSERT_EQ(doc->Save(platform, job), SaveResult::Written);
  std::string expected;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string line = kLines[i % 3];
    expected += i == 0 ? "first" : i == 70000 ? "seventy" : i == n - 1 ? "last" : line.substr(0, 1);
    expected += line.substr(1);
  }
  expected += "after";
  EXPECT_EQ(FirstDifference(ReadBytes(dir / "doc.txt"), expected), "none");
}

// Looking up every line through the document (the view and the record)
// crosses its index blocks in ascending and random order and gives the
// lines of the plain split, in every kind.
TEST_F(DocumentLinesTest, ViewsAndRecordsFollowThePlainSplit) {
  std::mt19937 random(161226);
  for (KanjiCode kind : kKinds) {
    const std::string bytes = Signature(kind) + InUnits(RandomMix(random, 500, false), kind);
    const SplitLines expected = ReferenceSplit(bytes, kind);
    auto doc = Indexed(bytes, kind, 7);
    ASSERT_EQ(doc->lineCount(), expected.size());
    std::vector<std::size_t> order(expected.size());
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t i : order) {
      const TextFile::LineView view = doc->lineView(i);
      ASSERT_EQ(Hex(std::string(view.bytes)), Hex(expected[i].first)) << kind << ", line " << i;
      ASSERT_EQ(Hex(std::string(view.eol)), Hex(expected[i].second)) << kind << ", line " << i;
    }
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i : order) {
      const TextLine& line = doc->line(i);
      ASSERT_EQ(Hex(std::string(line.bytes())), Hex(expected[i].first)) << kind << ", line " << i;
      ASSERT_EQ(Hex(std::string(line.eol())), Hex(expected[i].second)) << kind << ", line " << i;
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
