// The search reads every file as `apply` will: each example file, each file
// of the peer corpus and a table of awkward contents, read once as a
// document (decided, split, its lines decoded) and once by the search (read,
// decided, lines found one by one and around a byte), must give the same
// kind and the same lines, and the LF numbers the search prints must be
// those the LF look-up takes back to the same line.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "document/lf_line.h"
#include "document/open.h"
#include "platform/utf.h"
#include "search/file_search.h"
#include "search/search_document.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

class OneReading : public JobTest {
 protected:
  // Reads the file both ways and compares; false when it could not be read.
  void Compare(const fs::path& file) {
    SCOPED_TRACE(file.string());
    std::unique_ptr<TextFile> doc;
    const std::optional<KanjiCode> kind = OpenAndDecideKind(platform, job, U16(file.string()), doc);
    ASSERT_TRUE(kind.has_value());

    search::SearchDocument read;
    std::string problem;
    const search::ReadOutcome outcome = search::ReadSearchDocument(file.string(), read, problem);
    ASSERT_NE(outcome, search::ReadOutcome::Failed) << problem;
    ASSERT_EQ(read.kind, *kind) << U8(KanjiCodeName(read.kind)) << " against " << U8(KanjiCodeName(*kind));
    if (!IsTextKind(*kind)) {
      EXPECT_EQ(outcome, search::ReadOutcome::NotText);
      return;
    }
    ASSERT_EQ(outcome, search::ReadOutcome::Text);

    // Line by line from the start, as a search without a needle walks them.
    std::vector<LineSpan> lines;
    for (std::size_t start = 0;;) {
      const LineSpan l = search::LineFrom(read, start);
      lines.push_back(l);
      if (l.eolLength == 0) break;
      start = static_cast<std::size_t>(l.offset) + l.length + l.eolLength;
    }
    ASSERT_EQ(lines.size(), doc->lineCount());
    const auto* content = reinterpret_cast<const char*>(read.content);
    search::LineDecoder decoder;
    const LfLineIndex lfLines(read.data, read.fileSize, read.kind, 3);  // small blocks: many walks
    std::size_t last = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      const LineSpan l = lines[i];
      const TextFile::LineView view = doc->lineView(i);
      ASSERT_EQ(std::string_view(content ? content + l.offset : "", l.length), view.bytes);
      ASSERT_EQ(std::string_view(content ? content + l.offset + l.length : "", l.eolLength), view.eol);
      EXPECT_EQ(search::CountLineEnds(read, last, l.offset), i == 0 ? 0u : 1u);
      if (i % 5 == 0 || i + 1 == lines.size()) {
        EXPECT_EQ(search::CountLineEnds(read, 0, l.offset), i);
      }
      last = l.offset;
      if (i > 0) {
        ASSERT_EQ(search::LineBefore(read, l.offset, 0), lines[i - 1]);
        ASSERT_EQ(search::LineBefore(read, l.offset, lines[i - 1].offset), lines[i - 1]);
      }
      // Found around each of its bytes (the needle's hits land anywhere).
      for (std::size_t at = l.offset; at < l.offset + l.length; at += 1 + l.length / 7)
        ASSERT_EQ(search::LineAt(read, at, 0), l) << "around byte " << at;
      // Decoded to the document's text, or refused where it could not be
      // written back as shown.
      std::string utf8;
      const char* why = "";
      const std::u16string& text = doc->line(i).Text(job);
      switch (decoder.Decode(read.kind, view.bytes, utf8, why)) {
        case search::LineDecoder::Result::Text:
          EXPECT_EQ(utf8, ToUtf8(text));
          break;
        case search::LineDecoder::Result::Undecodable:
          EXPECT_TRUE(text.empty());
          break;
        case search::LineDecoder::Result::Unprintable:
          break;
      }
      // The LF number printed for it names this line, or a line with lone
      // CRs; the empty rest after a final line end is no line at all.
      const std::uint64_t number = lfLines.NumberAt(l.offset);
      const LfLineMatch back = lfLines.Find(static_cast<std::uint32_t>(number));
      const bool rest = i + 1 == lines.size() && l.length == 0 && l.eolLength == 0;
      if (back.status == LfLineStatus::Found) {
        EXPECT_EQ(back.line, i + 1) << "LF line " << number;
      } else if (!(rest && back.status == LfLineStatus::NoSuchLine)) {
        EXPECT_EQ(back.status, LfLineStatus::CrLineEnds) << "LF line " << number;
      }
    }
    ++compared;
  }
  int compared = 0;
};

TEST_F(OneReading, ExamplesAndPeerCorpus) {
  const fs::path roots[] = {fs::path(TARNWICK_SOURCE_DIR) / "examples",
                            fs::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "peer-corpus" / "files"};
  for (const fs::path& root : roots) {
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) Compare(entry.path());
  }
  EXPECT_GT(compared, 10);
}

TEST_F(OneReading, AwkwardContents) {
  const std::string le = Encode("あいう\r\n漢字\rabc\n", "UTF-16LE");
  const std::string cases[] = {
      "",
      "a",
      "a\r\n",
      "a\r\r\n\n\r",
      "\r\r\r",
      "one\rtwo\rthree",
      "\n\n",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF" "x\r\ny",
      "\xFF\xFE",
      "\xFF\xFE" + le,
      "\xFF\xFE" + le + "z",  // odd length: the last byte is the last line's
      le,
      Encode("あいう\r\n漢字\n", "UTF-16BE"),
      "\xFE\xFF" + Encode("x\r\ny\rz\n", "UTF-16BE"),
      // The unit U+0D0A is no line end; nor is 0A 00 at an odd offset.
      "\xFF\xFE" "a\x00\x0A\x0D" "b\x00\x0A\x00\x0A\x00"s,
      "\xFF\xFE" "\x00\x0A\x00" "c\x00"s,
      Encode("一行目\r\n二行目\r三行目\n", "CP932"),
      Encode("日本語\n文書\r\n", "EUC-JP"),
      Encode("日本語\n文書\n", "ISO-2022-JP"),
      "+MEIwRDBG-\r\n+aRx9Ioqe-\r\n",
      // UTF-8 at the edges of what decodes: noncharacters, the last code
      // point, an encoded surrogate, an overlong form, a signature inside.
      "\xEF\xBF\xBE\n\xF4\x8F\xBF\xBF\n\xED\xA0\x80\n\xC0\xAF\n\xEF\xBB\xBFx\n",
      // UTF-16BE with a pair, a lone high and a lone low surrogate, U+0000.
      "\xFE\xFF" "\xD8\x3D\xDE\x00\x00\n\xD8\x3D\x00\x41\x00\n\xDE\x00\x00\n\x00\x00\x00\x41"s,
      // NUL bytes in kinds read byte by byte: binary to both.
      "abc\0def\n"s,
      "text\n" + Encode("かな", "UTF-16LE"),
      Encode("漢字", "CP932") + "\0"s,
      "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s,
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path file = dir / ("case" + std::to_string(i));
    WriteBytes(file, cases[i]);
    Compare(file);
  }
}

// Lines of CP932 and EUC-JP, valid and damaged (the NEC and IBM rows, code
// set 3, half-width kana, stray and cut sequences), decoded by the search
// as the document decodes them.
TEST_F(OneReading, RandomLinesDecodeAsTheDocumentDecodesThem) {
  std::mt19937 rng(2401);
  for (const KanjiCode kind : {KC_SJIS, KC_EUC, KC_UTF8N}) {
    // (EUC-JP's with two characters of code set 3, JIS X 0212; UTF-8's with
    // every length of sequence and the bytes that begin the forms UTF-8
    // forbids: overlong, surrogate, beyond U+10FFFF.)
    const std::string valid = kind == KC_SJIS ? Encode("日本語の文書、ｶﾀｶﾅ①Ⅱ㈱ and ASCII 123。", "CP932")
                              : kind == KC_EUC ? Encode("日本語の文書、ｶﾀｶﾅ and ", "EUC-JP") + "\x8F\xB0\xA1\x8F\xB0\xA2" +
                                                     Encode("ASCII 123。", "EUC-JP")
                                               : std::string("日本語の文書、ｶﾀｶﾅ é ऄ 😀 and ASCII 123。");
    const std::vector<unsigned> damage =
        kind == KC_SJIS ? std::vector<unsigned>{0x81, 0x87, 0xED, 0xEE, 0xFA, 0xFC, 0xA5, 0x80, 0xFD}
        : kind == KC_EUC ? std::vector<unsigned>{0x8E, 0x8F, 0xA1, 0xAD, 0xF4, 0xFE, 0x80, 0xFF}
                         : std::vector<unsigned>{0xC0, 0xC1, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0x80, 0x9F, 0xA0, 0xBF};
    std::string bytes;
    for (int line = 0; line < 3000; ++line) {
      std::string l = valid.substr(rng() % valid.size(), rng() % 24);
      for (int k = rng() % 4; k > 0; --k) {
        const unsigned b = damage[rng() % damage.size()];
        l.insert(l.begin() + static_cast<std::ptrdiff_t>(l.empty() ? 0 : rng() % l.size()), static_cast<char>(b));
        if (rng() % 2) l.insert(l.begin() + static_cast<std::ptrdiff_t>(rng() % l.size()), static_cast<char>(0x40 + rng() % 0xBC));
      }
      for (char& c : l)
        if (c == '\n' || c == '\r' || c == '\0') c = 'x';
      bytes += l + "\n";
    }
    auto doc = Document(bytes, kind);
    search::LineDecoder decoder;
    std::size_t decoded = 0;
    for (std::size_t i = 0; i + 1 < doc->lineCount(); ++i) {
      const std::string raw(doc->lineView(i).bytes);
      std::string utf8;
      const char* why = "";
      const std::u16string& want = doc->line(i).Text(job);
      switch (decoder.Decode(kind, raw, utf8, why)) {
        case search::LineDecoder::Result::Text:
          ASSERT_EQ(utf8, ToUtf8(want)) << U8(KanjiCodeName(kind)) << " line " << i + 1;
          ++decoded;
          break;
        case search::LineDecoder::Result::Undecodable:
          ASSERT_TRUE(want.empty() && !raw.empty()) << U8(KanjiCodeName(kind)) << " line " << i + 1;
          break;
        case search::LineDecoder::Result::Unprintable:
          break;
      }
    }
    EXPECT_GT(decoded, 200u) << U8(KanjiCodeName(kind));
    // A zero byte (which the NUL rule keeps out of files of these kinds)
    // is never printed as text.
    std::string utf8;
    const char* why = "";
    EXPECT_EQ(decoder.Decode(kind, std::string("ab\0cd", 5), utf8, why), search::LineDecoder::Result::Unprintable);
    EXPECT_STREQ(why, "holds U+0000");
  }
}

}  // namespace
}  // namespace tarnwick::testing
