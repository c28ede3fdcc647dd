// Replacing a line: encoding into every kind, only the span that changed,
// and the file written back around the line. (The long-line rule is the
// grep-line handling's: tests/job/long_line_test.cpp.)
#include <gtest/gtest.h>

#include <random>

#include "document/line_splice.h"
#include "document/mapping_variants.h"
#include "document/text_file.h"
#include "document/utf7.h"
#include "platform/base64.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

// Checks line replacement from three sides: whole files opened, edited, saved and read back,
// documents edited in memory, and the UTF-7 helpers on their own. Table cases go through
// ReplaceInFile, which runs open, SetKind, ReplaceLine and Save in that order and compares every
// byte of the file. The refusal tests check messages, untouched bytes and the modified flag. The
// random test builds its lines with its own encoding calls and decodes the result, so the
// document's encoder is not its own judge; EncodeUtf7, which it leans on, is pinned down by the
// last test.
class ReplaceLineTest : public JobTest {
 protected:
  // Writes bytes to a file, opens it as kind, replaces line n, saves, and
  // gives the file's bytes afterwards.
  std::string ReplaceInFile(const std::string& bytes, KanjiCode kind, std::uint32_t n,
                            const std::u16string& text, ReplaceResult expectedResult = ReplaceResult::Replaced) {
    const std::string path = dir / "f.txt";
    WriteBytes(path, bytes);
    std::unique_ptr<TextFile> doc;
    EXPECT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::Opened);
    // The kind is forced, so a case does not hang on what detection would make of a few bytes such
    // as "x".
    doc->SetKind(kind, job);
    EXPECT_EQ(doc->ReplaceLine(n, text, job), expectedResult);
    // After a refused replacement Save has to report Unchanged, so a refusal must not mark the
    // document as modified.
    EXPECT_EQ(doc->Save(platform, job),
              expectedResult == ReplaceResult::Replaced ? SaveResult::Written : SaveResult::Unchanged);
    return ReadBytes(path);
  }
};

// The before and after members are the bytes of the whole file, signature and line ends included,
// while text is the new line without its end. Lines count from 1.
struct EncodeCase {
  const char* why;
  KanjiCode kind;
  std::string before;
  std::uint32_t line;
  std::u16string text;
  std::string after;
};

TEST_F(ReplaceLineTest, EncodesIntoEachKindAndKeepsEveryOtherByte) {
  // The three lines end in CR LF, in LF and in nothing, so replacing the second shows that it
  // keeps its own LF instead of taking over its neighbour's CR LF.
  const std::string sjis = Encode("一行目\r\n二行目\n三行目", "CP932");
  // Literals with zero bytes need the s suffix, or the string would stop at the first zero. A
  // literal is split where a letter such as "a" follows a hex escape, which would otherwise
  // swallow it as a digit. Example for UTF-7: 日本 is 65 E5 67 2C, in base64 ZeVnLA, and "-" closes
  // the run before "!".
  const EncodeCase cases[] = {
      {"ISO-2022-JP closes the line in ASCII", KC_JIS, "abc\r\nold\r\nxyz", 2, u"あ",
       "abc\r\n\x1b$B$\"\x1b(B\r\nxyz"},
      {"ISO-2022-JP switching at every unit", KC_JIS, "x\n", 1, u"aあaあ",
       "a\x1b$B$\"\x1b(Ba\x1b$B$\"\x1b(B\n"},
      {"ISO-2022-JP plain ASCII gains no escape", KC_JIS, "\x1b$B$\"\x1b(B\n", 1, u"plain", "plain\n"},
      {"UTF-7 a+b", KC_UTF7, "x\r\ny", 1, u"a+b", "a+-b\r\ny"},
      {"UTF-7 あ", KC_UTF7, "x\r\ny", 2, u"あ", "x\r\n+MEI-"},
      {"UTF-7 日本 then ASCII", KC_UTF7, "x", 1, u"日本!", "+ZeVnLA-!"},
      {"UTF-7 ~ and \\ as they are", KC_UTF7, "x", 1, u"~\\", "~\\"},
      {"UTF-16LE raw units, an unpaired surrogate too", KC_UTF16LE, "\xFF\xFEx\0\r\0\n\0y\0"s, 1,
       std::u16string(u"\xD800" u"a"), "\xFF\xFE\x00\xD8" "a\0\r\0\n\0y\0"s},
      {"UTF-16LE without mark", KC_UTF16LE_NOBOM, "x\0\n\0y\0"s, 2, u"漢", "x\0\n\0\x22\x6F"s},
      {"UTF-16BE gets no mark inside the line", KC_UTF16BE, "\xFE\xFF\0x\0\n"s, 1, u"あ",
       "\xFE\xFF\x30\x42\0\n"s},
      {"UTF-16BE without mark", KC_UTF16BE_NOBOM, "\0x\0\r\0y"s, 2, u"a", "\0x\0\r\0a"s},
      {"UTF-8 signature stays in front of line 1", KC_UTF8, "\xEF\xBB\xBFold\nkeep", 1, u"新",
       "\xEF\xBB\xBF\xE6\x96\xB0\nkeep"},
      {"UTF-8 without signature", KC_UTF8N, "a\r\nb\r\n", 2, u"ü", "a\r\n\xC3\xBC\r\n"},
      {"an ASCII file receives UTF-8", KC_ASCII, "a\nb", 1, u"é", "\xC3\xA9\nb"},
      {"EUC-JP", KC_EUC, "a\nb\n", 1, u"漢字", "\xB4\xC1\xBB\xFA\nb\n"},
      {"Shift_JIS keeps the other lines' own ends", KC_SJIS, sjis, 2, u"表", 
       Encode("一行目\r\n表\n三行目", "CP932")},
      {"undecided legacy is written as CP932", KC_EUCorSJIS, "a\n", 1, u"～", "\x81\x60\n"},
      {"an empty file's only line", KC_UTF8N, "", 1, u"abc", "abc"},
      {"an empty new text keeps the line end", KC_SJIS, "a\r\nb", 1, u"", "\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Hex(ReplaceInFile(c.before, c.kind, c.line, c.text)), Hex(c.after));
  }
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(ReplaceLineTest, TextTheCharsetLacksIsRefusedWithItsMessage) {
  const std::string path = dir / "f.txt";
  // CP932 has no é, so the whole line is refused, "caf" included, and the file keeps its bytes.
  // The message gives the path, the line number in parentheses and the refused text.
  EXPECT_EQ(Hex(ReplaceInFile("keep\r\n", KC_SJIS, 1, u"caf\u00e9", ReplaceResult::NotEncodable)), Hex("keep\r\n"));
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" +
                                                    U16(path) + u"(1): caf\u00e9\n"});
  job.messageLog = std::make_unique<TextFile>(u"log", nullptr, 0);
  // ISO-2022-JP's message quotes the text with the line feed it was given.
  EXPECT_EQ(Hex(ReplaceInFile("keep\n", KC_JIS, 1, u"\U0001F600", ReplaceResult::NotEncodable)), Hex("keep\n"));
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_JIS）。\n" +
                                                    U16(path) + u"(1): \U0001F600\n\n"});
}

// A failed line must not leave the shared encoder in a shift state that
// would put a stray escape sequence in front of the next line.
TEST_F(ReplaceLineTest, EveryLineStartsFromTheEncodersInitialState) {
  auto doc = Document("1\n2\n", KC_JIS);
  // あ comes before the character that fails, so the encoder is already in two-byte mode when it
  // gives up. Without a reset, the next line could begin with ESC ( B in front of its "a".
  EXPECT_EQ(doc->ReplaceLine(1, u"あ\U0001F600", job), ReplaceResult::NotEncodable);
  EXPECT_EQ(doc->ReplaceLine(2, u"a", job), ReplaceResult::Replaced);
  EXPECT_EQ(Hex(doc->line(1).bytes()), Hex("a"));
  // The refused line keeps its old bytes; the part that could be encoded is not stored.
  EXPECT_EQ(doc->line(0).bytes(), "1");
}

// A splice worked out ahead is taken only for the bytes and the text it was
// made from: here it is made false on purpose, so that taking it shows.
TEST_F(ReplaceLineTest, ASpliceMadeAheadHoldsOnlyForItsOwnBytesTextAndKind) {
  auto prepared = [](TextFile& doc, std::uint32_t number, std::u16string text) {
    TextFile::PreparedSplice ready;
    ready.number = number;
    ready.kind = doc.kind();
    ready.bytes = doc.lineView(number - 1).bytes;
    ready.text = std::move(text);
    ready.splice.status = SpliceStatus::Spliced;
    ready.splice.bytes = "made ahead";
    return ready;
  };
  std::string encoded;
  {
    auto doc = Document("one\ntwo\nthree\n", KC_UTF8N);
    std::vector<TextFile::PreparedSplice> ready;
    ready.push_back(prepared(*doc, 1, u"ONE"));
    ready.push_back(prepared(*doc, 2, u"TWO"));
    ready.push_back(prepared(*doc, 3, u"THREE"));
    doc->HoldPrepared(std::move(ready));
    // Its own line and text: taken, once.
    ASSERT_EQ(doc->EncodeLine(1, u"ONE", job, encoded), ReplaceResult::Replaced);
    EXPECT_EQ(encoded, "made ahead");
    ASSERT_EQ(doc->EncodeLine(1, u"ONE", job, encoded), ReplaceResult::Replaced);
    EXPECT_EQ(encoded, "ONE");
    // Another text for the line: worked out anew.
    ASSERT_EQ(doc->EncodeLine(2, u"Two", job, encoded), ReplaceResult::Replaced);
    EXPECT_EQ(encoded, "Two");
    // The line replaced since: its new bytes are not those it was made from.
    doc->SetLineBytes(3, "3");
    ASSERT_EQ(doc->EncodeLine(3, u"THREE", job, encoded), ReplaceResult::Replaced);
    EXPECT_EQ(encoded, "THREE");
  }
  {
    // Made for another kind of the same bytes.
    auto doc = Document("one\ntwo\n", KC_UTF8N);
    std::vector<TextFile::PreparedSplice> ready;
    ready.push_back(prepared(*doc, 1, u"ONE"));
    doc->HoldPrepared(std::move(ready));
    doc->setKind(KC_SJIS);
    ASSERT_EQ(doc->EncodeLine(1, u"ONE", job, encoded), ReplaceResult::Replaced);
    EXPECT_EQ(encoded, "ONE");
  }
}

TEST_F(ReplaceLineTest, MissingLineChangesNothing) {
  auto doc = Document("a\nb", KC_UTF8N);
  // With two lines, 0 and 3 are the nearest numbers outside the valid range of 1 to 2.
  EXPECT_EQ(doc->ReplaceLine(0, u"x", job), ReplaceResult::NoSuchLine);
  EXPECT_EQ(doc->ReplaceLine(3, u"x", job), ReplaceResult::NoSuchLine);
  EXPECT_FALSE(doc->modified());
  EXPECT_EQ(doc->ReplaceLine(2, u"x", job), ReplaceResult::Replaced);
  EXPECT_TRUE(doc->modified());
}

// Seeded random edits through documents of every kind, with the encoder the
// documents use: the edited line reads as its new text, and every other
// line, its line end included, keeps its bytes.
TEST_F(ReplaceLineTest, RandomEditsThroughTheDocument) {
  // The UTF-16 kinds are those without a mark, because the content built below never starts with
  // one.
  const KanjiCode kinds[] = {KC_SJIS, KC_EUC, KC_JIS, KC_UTF7, KC_UTF8N, KC_UTF16LE_NOBOM, KC_UTF16BE_NOBOM};
  const char* const eols[] = {"\r\n", "\n", "\r"};
  // The draws use % on the engine's output, not the library's distributions, whose results differ
  // between standard libraries. The same pools therefore give the same rounds everywhere.
  std::mt19937 rng(1216);
  for (KanjiCode kind : kinds) {
    SCOPED_TRACE(U8(KanjiCodeName(kind)));
    // What the file may hold (for ISO-2022-JP the strict kind's sets), and
    // what an edit may bring in (what the document's encoder accepts).
    std::u16string held, brought;
    for (char16_t c : std::u16string_view(u"abc xyz+-.あいう漢字日本ｱｲ〜～－−∥‖№纊é")) {
      auto takes = [c](const char* charset) {
        Converter converter;
        std::string out;
        // Conversion alone is not enough: a character written with a designation outside the JIS
        // ones, such as ESC . A, is left out of the pool too.
        return converter.Open(charset, "UTF-16LE") && converter.Convert(&c, 2, 32, out) &&
               UsesOnlyJisDesignations(out);
      };
      // UTF-7 and little-endian UTF-16 can hold any unit, so they skip the trial; big-endian
      // UTF-16 goes through the converter like the legacy kinds.
      const bool unicode = kind == KC_UTF7 || IsUtf16LittleEndian(kind);
      if (unicode || takes(kind == KC_JIS ? "ISO-2022-JP" : KanjiCodeCharset(kind))) held += c;
      if (unicode || takes(KanjiCodeCharset(kind))) brought += c;
    }
    auto randomText = [&](const std::u16string& pool, std::size_t most) {
      std::u16string t;
      for (std::size_t n = rng() % (most + 1); t.size() < n;) t += pool[rng() % pool.size()];
      return t;
    };
    auto encode = [kind](const std::u16string& t) {
      if (kind == KC_UTF7) return EncodeUtf7(t);
      if (IsUtf16LittleEndian(kind)) return Utf16Le(t);
      return Encode(U8(t), kind == KC_JIS ? "ISO-2022-JP" : KanjiCodeCharset(kind));
    };
    for (int round = 0; round < 60; ++round) {
      std::vector<std::u16string> lines;
      std::vector<std::string> lineBytes;
      std::string content;
      for (int i = 0; i < 5; ++i) {
        // Never empty: a CR before an empty line ending in LF would be one CR LF.
        const std::u16string t = u"a" + randomText(held, 12);
        lines.push_back(t);
        // The line end is encoded as well, since in UTF-16 each of its characters takes two bytes.
        // The fifth line has none, so the last line of a file is covered too.
        lineBytes.push_back(encode(t) + (i < 4 ? encode(Widen(eols[rng() % 3])) : ""));
        content += lineBytes.back();
      }
      const std::size_t n = rng() % lines.size();
      // Both ends may equal the line's size, and an empty span is a pure insertion. For a size of
      // 4 and from = 1, to is 1 plus 0 to 3, so at most 4.
      const std::size_t from = rng() % (lines[n].size() + 1), to = from + rng() % (lines[n].size() - from + 1);
      const std::u16string edited = lines[n].substr(0, from) + randomText(brought, 4) + lines[n].substr(to);
      auto doc = Document(content, kind);
      ASSERT_EQ(doc->lineCount(), lines.size());
      const ReplaceResult result = doc->ReplaceLine(static_cast<std::uint32_t>(n + 1), edited, job);
      // Unchanged is a valid outcome: the random text may equal what it replaces or, in a JIS
      // kind, differ from it only by a variant such as 〜 for ～.
      ASSERT_TRUE(result == ReplaceResult::Replaced || result == ReplaceResult::Unchanged) << U8(edited);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = doc->line(i);
        if (i != n) {
          EXPECT_EQ(Hex(std::string(line.bytes()) + std::string(line.eol())), Hex(lineBytes[i]));
          continue;
        }
        std::u16string reads;
        if (IsUtf16LittleEndian(kind)) {
          // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended into
          // the high half: E5 65 must give 0x65E5.
          for (std::size_t k = 0; k + 1 < line.bytes().size(); k += 2)
            reads += static_cast<char16_t>(static_cast<unsigned char>(line.bytes()[k]) |
                                           (static_cast<unsigned char>(line.bytes()[k + 1]) << 8));
        } else if (kind == KC_UTF7) {
          ASSERT_TRUE(DecodeToUtf16("UTF-7", line.bytes().data(), line.bytes().size(), reads));
        } else {
          ASSERT_TRUE(DecodeToUtf16(KanjiCodeCharset(kind), line.bytes().data(), line.bytes().size(), reads));
        }
        const bool jis = kind == KC_SJIS || kind == KC_EUC || kind == KC_JIS;
        // The sizes are compared first because this form of std::equal reads as many units of
        // edited as reads has.
        EXPECT_TRUE(reads.size() == edited.size() &&
                    std::equal(reads.begin(), reads.end(), edited.begin(),
                               [jis](char16_t a, char16_t b) { return jis ? SameOrVariant(a, b) : a == b; }))
            << Hex(line.bytes()) << " " << U8(edited);
        // The bytes after the old encoded text are the original line end, which the edited line
        // must still carry; for the last line both sides are empty.
        EXPECT_EQ(Hex(std::string(line.eol())), Hex(lineBytes[i].substr(encode(lines[i]).size())));
      }
    }
  }
}

// The closing "-" is expected even at the end of the text, and in "+AOk--" the first one closes
// the run while the second is text. A surrogate pair is encoded as its two units. Without padding,
// the single byte FF gives 111111 and 110000, that is "/w".
TEST(Utf7, EncodesRunsAndBase64WithoutPadding) {
  const struct {
    std::u16string text;
    std::string utf7;
  } cases[] = {
      {u"a+b", "a+-b"},  {u"あ", "+MEI-"},     {u"日本", "+ZeVnLA-"}, {u"~\\\t", "~\\\t"},
      {u"あa", "+MEI-a"}, {u"é-", "+AOk--"}, {u"\xD83D\xDE00", "+2D3eAA-"}, {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeUtf7(c.text), c.utf7) << U8(c.text);
  EXPECT_EQ(EncodeBase64NoPad("\xFF"), "/w");
  EXPECT_EQ(EncodeBase64NoPad("ab"), "YWI");
  EXPECT_EQ(EncodeBase64NoPad("abc"), "YWJj");
}

}  // namespace
}  // namespace tarnwick::testing
