// Reading, splitting and decoding documents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "document/split_reference.h"
#include "document/text_file.h"
#include "platform/iconv_binding.h"
#include "platform/utf.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using Lines = SplitLines;

// Tests how a document is opened, split into lines, decoded and measured. Rebuild joins the
// signature and the lines with their ends back into bytes, while LinesOf gives the lines as pairs;
// the splitting tests hold the first to the input and the second to a hand-made table or to
// ReferenceSplit. The fixture's Document supplies a document whose kind is already set, whereas
// the tests of opening go through OpenTextFile on real files, with platform steps made to fail,
// and check the messages and the skipped counter.
std::string Rebuild(const TextFile& doc) {
  std::string out(reinterpret_cast<const char*>(doc.bom()), doc.bomLength());
  for (std::size_t i = 0; i < doc.lineCount(); ++i) {
    const TextFile::LineView line = doc.lineView(i);
    (out += line.bytes) += line.eol;
  }
  return out;
}

// The pairs hold strings of their own, built from the views, so the result can be compared with
// the tables and with ReferenceSplit directly.
Lines LinesOf(const TextFile& doc) {
  Lines got;
  for (std::size_t i = 0; i < doc.lineCount(); ++i) {
    const TextFile::LineView line = doc.lineView(i);
    got.emplace_back(line.bytes, line.eol);
  }
  return got;
}

class TextFileTest : public JobTest {};

// lines is the expected result with each line's end beside its bytes, and bom the signature, which
// must stay out of the first line. why is printed when the case fails.
struct SplitCase {
  const char* why;
  KanjiCode kind;
  std::string bytes;
  Lines lines;
  std::string bom;
};

TEST_F(TextFileTest, SplitsEachKindAtItsOwnLineEnds) {
  using namespace std::string_literals;
  const SplitCase cases[] = {
      {"CR LF then an empty last line", KC_SJIS, "a\r\n", {{"a", "\r\n"}, {"", ""}}, ""},
      {"CR, then CR LF", KC_SJIS, "a\r\r\n", {{"a", "\r"}, {"", "\r\n"}, {"", ""}}, ""},
      {"LF then a lone CR", KC_EUC, "a\n\r", {{"a", "\n"}, {"", "\r"}, {"", ""}}, ""},
      {"no line end at all", KC_UTF8N, "a", {{"a", ""}}, ""},
      {"a CR as the very last byte", KC_JIS, "a\rb\r", {{"a", "\r"}, {"b", "\r"}, {"", ""}}, ""},
      {"mixed ends in one file", KC_ASCII, "1\r\n2\n3\r4", {{"1", "\r\n"}, {"2", "\n"}, {"3", "\r"}, {"4", ""}}, ""},
      {"the UTF-8 signature is no part of line 1", KC_UTF8, "\xEF\xBB\xBFx\ny",
       {{"x", "\n"}, {"y", ""}}, "\xEF\xBB\xBF"},
      {"a Shift_JIS trail byte 0x5C is just a byte", KC_SJIS, "\x95\x5C\r\n", {{"\x95\x5C", "\r\n"}, {"", ""}}, ""},
      {"LE: LF, LF", KC_UTF16LE_NOBOM, "a\0\n\0\n\0b\0"s,
       {{"a\0"s, "\n\0"s}, {"", "\n\0"s}, {"b\0"s, ""}}, ""},
      {"LE: CR LF twice", KC_UTF16LE_NOBOM, "a\0\r\0\n\0\r\0\n\0b\0"s,
       {{"a\0"s, "\r\0\n\0"s}, {"", "\r\0\n\0"s}, {"b\0"s, ""}}, ""},
      {"LE: the unit U+0D0A is no line end", KC_UTF16LE_NOBOM, "\n\r"s, {{"\n\r", ""}}, ""},
      {"LE: 0A 00 at an odd offset is no line end", KC_UTF16LE_NOBOM, "\x30\x0a\x00\x30"s, {{"\x30\x0a\x00\x30"s, ""}}, ""},
      {"LE: a lone CR", KC_UTF16LE, "\xFF\xFE\r\0x\0"s, {{"", "\r\0"s}, {"x\0"s, ""}}, "\xFF\xFE"},
      {"LE: odd length, the last byte stays in the last line", KC_UTF16LE_NOBOM, "a\0\n\0b"s,
       {{"a\0"s, "\n\0"s}, {"b", ""}}, ""},
      {"LE: a CR LF cut by the end is a CR and a stray byte", KC_UTF16LE_NOBOM, "a\0\r\0\n"s,
       {{"a\0"s, "\r\0"s}, {"\n", ""}}, ""},
      {"LE: a lone CR as the very last unit", KC_UTF16LE_NOBOM, "a\0\r\0"s, {{"a\0"s, "\r\0"s}, {"", ""}}, ""},
      {"BE: a lone CR as the very last unit", KC_UTF16BE_NOBOM, "\0a\0\r"s, {{"\0a"s, "\0\r"s}, {"", ""}}, ""},
      {"BE with mark", KC_UTF16BE, "\xFE\xFF\0a\0\r\0\n"s, {{"\0a"s, "\0\r\0\n"s}, {"", ""}}, "\xFE\xFF"},
      {"BE: a lone LF and a lone CR", KC_UTF16BE_NOBOM, "\0a\0\n\0\r\0b"s,
       {{"\0a"s, "\0\n"s}, {"", "\0\r"s}, {"\0b"s, ""}}, ""},
      {"only the signature", KC_UTF16LE, "\xFF\xFE", {{"", ""}}, "\xFF\xFE"},
  };
  for (const auto& c : cases) {
    auto doc = Document(c.bytes, c.kind);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc->bom()), doc->bomLength()), c.bom) << c.why;
    const Lines got = LinesOf(*doc);
    // Fatal, because the loop below indexes both lists by the size of one of them.
    ASSERT_EQ(got.size(), c.lines.size()) << c.why;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Hex(got[i].first), Hex(c.lines[i].first)) << c.why << ", line " << i + 1;
      EXPECT_EQ(Hex(got[i].second), Hex(c.lines[i].second)) << c.why << ", line " << i + 1;
    }
    EXPECT_EQ(Hex(Rebuild(*doc)), Hex(c.bytes)) << c.why;
  }
}

TEST_F(TextFileTest, EmptyContentGivesOneEmptyLine) {
  auto doc = Document("", KC_UTF8N);
  // No bytes are held at all, yet there is still one line: zero line ends give one line by the
  // same rule as elsewhere.
  EXPECT_EQ(doc->data(), nullptr);
  ASSERT_EQ(doc->lineCount(), 1u);
  EXPECT_EQ(doc->line(0).bytes(), "");
  EXPECT_EQ(doc->line(0).eol(), "");
}

// The signature and every line with its line end give back the content byte
// for byte, and the lines are those found a byte at a time, whatever the
// bytes and the kind; lengths reach past several of the 64-byte blocks that
// line ends are searched in.
TEST_F(TextFileTest, SplittingLosesNoByteOnRandomInput) {
  // The fixed seed makes each run produce the same inputs, so a failure can be repeated.
  std::mt19937 random(20261215);
  // The length 12 is given because the third character is NUL, where a plain literal would end.
  // The letters stand in a literal of their own so that they are not read as hex digits of \xA0.
  // CR, LF and NUL are there to make line ends and near misses of UTF-16 ones frequent.
  const std::string alphabet = std::string("\r\n\0\xFF\xFE\xEF\xBB\xBF\x82\xA0" "ab", 12);
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds give up to 39 bytes and even rounds up to 299, so both short inputs and ones
    // spanning several blocks occur.
    std::string bytes(random() % (round % 2 ? 40 : 300), '\0');
    for (char& c : bytes) c = alphabet[random() % alphabet.size()];
    // Draws the numbers -1 to 13; a round that hits a kind that is not text is skipped without a
    // check.
    KanjiCode kind = static_cast<KanjiCode>(random() % 15 - 1);
    if (!IsTextKind(kind)) continue;
    // A signature kind is only ever given to content that begins with its signature.
    if (kind == KC_UTF8) bytes = "\xEF\xBB\xBF" + bytes;
    if (kind == KC_UTF16LE) bytes = "\xFF\xFE" + bytes;
    if (kind == KC_UTF16BE) bytes = "\xFE\xFF" + bytes;
    auto doc = Document(bytes, kind);
    // Both checks are needed: a document left as one single line would still rebuild to the same
    // bytes, and only the comparison with ReferenceSplit shows that the cuts are in the right
    // places.
    ASSERT_EQ(Hex(Rebuild(*doc)), Hex(bytes)) << "kind " << kind;
    ASSERT_EQ(LinesOf(*doc), ReferenceSplit(bytes, kind)) << "kind " << kind << ": " << Hex(bytes);
  }
}

TEST_F(TextFileTest, DecodesLinesThroughTheirCharset) {
  // Holds half-width katakana, for which ISO-2022-JP-2 has no codes; the KC_JIS case therefore
  // encodes and expects a shorter text without them.
  const std::string text = "あいう漢字ｱｲｳ abc";
  const struct {
    KanjiCode kind;
    std::string bytes;
  } cases[] = {
      {KC_SJIS, Encode(text, "CP932")},       {KC_EUCorSJIS, Encode(text, "CP932")},
      {KC_EUC, Encode(text, "EUC-JP")},       {KC_JIS, Encode("あいう漢字 abc", "ISO-2022-JP-2")},
      {KC_UTF8N, text},                       {KC_UTF8, "\xEF\xBB\xBF" + text},
      {KC_UTF7, Encode(text, "UTF-7")},       {KC_UTF16LE, "\xFF\xFE" + Encode(text, "UTF-16LE")},
      {KC_UTF16BE, "\xFE\xFF" + Encode(text, "UTF-16BE")}, {KC_UTF16LE_NOBOM, Encode(text, "UTF-16LE")},
      {KC_UTF16BE_NOBOM, Encode(text, "UTF-16BE")},       {KC_ASCII, "plain text"},
  };
  for (const auto& c : cases) {
    auto doc = Document(c.bytes, c.kind);
    const std::u16string expected =
        c.kind == KC_JIS ? U16("あいう漢字 abc") : c.kind == KC_ASCII ? U16("plain text") : U16(text);
    EXPECT_EQ(U8(doc->line(0).Text(job)), U8(expected)) << "kind " << c.kind;
    // The length is in UTF-16 units, not in bytes of the file's own charset.
    EXPECT_EQ(doc->line(0).TextLength(job), expected.size());
  }
  // No box was shown, so none of the conversions above reported a failure.
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(TextFileTest, UndecodableLineShowsTheBoxEachTime) {
  auto doc = Document("\x82\r\n", KC_SJIS);  // a lead byte without its trail
  EXPECT_EQ(doc->line(0).Text(job), u"");
  // The failure is not remembered: a second call converts again and shows a second box, which the
  // count of two below relies on.
  EXPECT_EQ(doc->line(0).Text(job), u"");
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[0].caption, u"変換失敗");
  EXPECT_EQ(platform.boxes[0].owner, BoxOwner::None);
  EXPECT_EQ(platform.boxes[0].style, BoxStyle::Plain);
  EXPECT_EQ(platform.boxes[0].text,
            u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" + doc->path() + u"\n");
}

TEST_F(TextFileTest, NulUnitIsKeptByCopyingAndCutByConverting) {
  using namespace std::string_literals;
  // UTF-16LE text is already in the wanted form and is copied by its length, so the NUL unit in
  // the middle survives. The big-endian line has to be converted, and its result ends at the first
  // NUL, leaving "a".
  auto le = Document("a\0\0\0b\0"s, KC_UTF16LE_NOBOM);
  EXPECT_EQ(le->line(0).Text(job), std::u16string(u"a\0b", 3));
  auto be = Document("\0a\0\0\0b"s, KC_UTF16BE_NOBOM);
  EXPECT_EQ(be->line(0).Text(job), u"a");
  // Three bytes make one whole unit and a stray byte; the stray one gives no character.
  auto odd = Document("a\0b"s, KC_UTF16LE_NOBOM);
  EXPECT_EQ(odd->line(0).Text(job), u"a");
}

TEST_F(TextFileTest, SetBytesKeepsTheLineEndAndDropsTheOldText) {
  auto doc = Document("old\r\n", KC_UTF8N);
  // The text is asked for once before the change, so that a decoded copy kept from this call would
  // show up as "old" in the next one.
  EXPECT_EQ(doc->line(0).Text(job), u"old");
  doc->line(0).SetBytes("new", 3);
  EXPECT_EQ(doc->line(0).Text(job), u"new");
  EXPECT_EQ(doc->line(0).eol(), "\r\n");
}

TEST_F(TextFileTest, WideLinesMeasureAndGiveUtf16) {
  TextFile log(u"log", nullptr, 0);
  // The last argument is the size of the line end in bytes: CR LF in UTF-16 takes 4. With three
  // characters of 2 bytes that gives 6 + 4 = 10 in full, and 6 when true leaves the line end out.
  TextLine line(log, u"abc", u"\r\n", 4);
  EXPECT_EQ(line.ByteLength(false), 10u);
  EXPECT_EQ(line.ByteLength(true), 6u);
  EXPECT_EQ(Hex(line.Bytes()), "61 00 62 00 63 00 0d 00 0a 00");
  // A line may have no end at all: a null pointer with length 0 adds nothing.
  TextLine bare(log, u"", nullptr, 0);
  EXPECT_EQ(bare.ByteLength(false), 0u);
}

TEST_F(TextFileTest, OpenReadsTheWholeFileWithZeroPadding) {
  WriteBytes(dir / "a.txt", "hello\r\n");
  std::unique_ptr<TextFile> doc;
  ASSERT_EQ(OpenTextFile(platform, job, U16(dir / "a.txt"), doc), OpenResult::Opened);
  // Opening neither detects the kind nor splits: a document has no lines until its kind is set.
  EXPECT_EQ(doc->kind(), KC_UNKNOWN);
  EXPECT_EQ(doc->lineCount(), 0u);
  ASSERT_EQ(doc->size(), 7u);
  // Reads 13 bytes of a 7-byte file on purpose: at least six zero bytes must follow the content,
  // and size() does not count them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc->data()), 13), std::string("hello\r\n\0\0\0\0\0\0", 13));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(TextFileTest, OpenFailuresAreLoggedAndCounted) {
  WriteBytes(dir / "locked.txt", "x");
  ::chmod((dir / "locked.txt").c_str(), 0);
  WriteBytes(dir / "plain.txt", "x");
  const struct {
    const char* why;
    std::string path;
    // RemoveFile serves as the mark for "inject nothing": those cases fail by themselves, and the
    // loop arms a failure just for the other steps.
    Step inject;
    OpenResult result;
    std::u16string message;
  } cases[] = {
      {"missing file", dir / "missing.txt", Step::RemoveFile, OpenResult::CannotOpen, u"◆ファイルを開けませんでした。\n"},
      {"a directory", dir.path(), Step::RemoveFile, OpenResult::CannotOpen, u"◆ファイルを開けませんでした。\n"},
      {"no read permission", dir / "locked.txt", Step::RemoveFile, OpenResult::CannotOpen, u"◆ファイルを開けませんでした。\n"},
      {"mapping refused", dir / "plain.txt", Step::CreateMapping, OpenResult::CannotMap, u"◆メモリマップドファイルの作成に失敗しました。\n"},
      {"view refused", dir / "plain.txt", Step::MapView, OpenResult::CannotMap, u"◆マップビューの作成に失敗しました。\n"},
  };
  // Runs on across the cases, as they share one job: each refused file must add exactly one to the
  // counter and to the number shown.
  std::uint32_t skipped = 0;
  for (const auto& c : cases) {
    if (c.inject != Step::RemoveFile) platform.FailStep(c.inject);
    std::unique_ptr<TextFile> doc;
    EXPECT_EQ(OpenTextFile(platform, job, U16(c.path), doc), c.result) << c.why;
    EXPECT_EQ(doc, nullptr) << c.why;
    EXPECT_EQ(job.skippedFiles, ++skipped) << c.why;
    EXPECT_EQ(platform.Control(Field::SkippedFiles), Decimal(skipped)) << c.why;
    // The log also grows from case to case, so the newest message is looked for at the end: its
    // text with the path, then the system's reason. That reason varies with the system and is only
    // required to be there.
    auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.message + U16(c.path)) << c.why;
    EXPECT_FALSE(lines.back().empty()) << c.why << ": the system's text goes with the message";
    // Writing the message uses up the system's text, so it cannot turn up again under a later
    // message.
    EXPECT_TRUE(job.systemErrorText.empty());
  }
}

TEST_F(TextFileTest, FailedClosesAfterAGoodReadAreOnlyReported) {
  WriteBytes(dir / "a.txt", "abc");
  // All three cleanup steps fail once. The content has been read by then, so the document is still
  // handed over; the messages come in the order of cleanup, view first and file last, and nothing
  // counts as skipped.
  platform.FailStep(Step::UnmapView);
  platform.FailStep(Step::CloseMapping);
  platform.FailStep(Step::CloseFile);
  std::unique_ptr<TextFile> doc;
  ASSERT_EQ(OpenTextFile(platform, job, U16(dir / "a.txt"), doc), OpenResult::Opened);
  ASSERT_NE(doc, nullptr);
  const std::u16string path = U16(dir / "a.txt");
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"◆ビューのクローズに失敗しました。\n" + path,
                                                     u"◆メモリマップドファイルのクローズに失敗しました。\n" + path,
                                                     u"◆ファイルのクローズに失敗しました。\n" + path}));
  EXPECT_EQ(job.skippedFiles, 0u);
}

TEST_F(TextFileTest, RefusesFilesOf4GiBOrMore) {
  const std::string path = dir / "huge.txt";
  WriteBytes(path, "x");
  // The size is 4 GiB plus 5 so that its low 32 bits are 5: code that cut the size to 32 bits
  // would take this for a file of five bytes and open it.
  ASSERT_EQ(::truncate(path.c_str(), 0x100000000LL + 5), 0);  // sparse: no real disk used
  std::unique_ptr<TextFile> doc;
  EXPECT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::CannotMap);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(job.skippedFiles, 1u);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"◆ファイルが大きすぎるので開けませんでした。\n" + U16(path)});
}

// An encoder that cannot be opened leaves the document without lines, so
// that every replacement on it reports its line missing.
TEST_F(TextFileTest, FailedEncoderLeavesTheDocumentWithoutLines) {
  // Opening fails at once, so the other two entries can be null: there is no descriptor to convert
  // with or to close.
  static const IconvApi refusing{[](const char*, const char*) { return IconvFailed(); }, nullptr, nullptr};
  OverrideIconvForTesting(&refusing);
  auto doc = Document("a\nb\n", KC_EUC, "euc.txt");
  // The encoder is opened while Document sets the kind, so the override is needed for that call
  // alone. It is taken back before any check, so that a fatal failure below cannot leave it in
  // force for later tests.
  OverrideIconvForTesting(nullptr);
  EXPECT_EQ(doc->converter().state(), Converter::State::Failed);
  EXPECT_EQ(doc->kind(), KC_EUC);
  EXPECT_EQ(doc->lineCount(), 0u);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"◆変換ディスクリプタ生成エラーが発生しました。\n" +
                                                    U16(dir / "euc.txt") +
                                                    u"\nlibiconv_open(\"EUC-JP\", \"UTF-16LE\")"});
  EXPECT_EQ(doc->ReplaceLine(1, u"x", job), ReplaceResult::NoSuchLine);
  // UTF-16LE documents need no encoder at all.
  auto le = Document(std::string("a\0", 2), KC_UTF16LE_NOBOM);
  EXPECT_EQ(le->converter().state(), Converter::State::None);
}

}  // namespace
}  // namespace tarnwick::testing
