// Grep-result lines: the grammar, the path rules, and the document switch
// with every outcome and message.
#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>

#include "detect/decide.h"
#include "job/grep_line.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

// Grep-result lines are taken apart into path, number and text, their paths are resolved against a
// base directory, and the replacements are applied to a document held in job.currentFile. The
// grammar and path tests call plain functions with tables of input. The later tests send lines
// through HandleGrepLine, where one job carries the open document, the counters and the messages
// from line to line, so the order of the lines matters. A line that names another path first saves
// the document in hand and then opens its own.
TEST(GrepLineGrammar, FieldsAndFormatErrors) {
  // The first opening parenthesis ends the path, so "(x86)" in a directory name spoils the line,
  // while "f(1): g" after the number is plain text. The number takes ASCII digits alone, from 1 to
  // 4294967295, and leading zeros are allowed. 4294967296 is refused instead of wrapping to 0. A
  // blank must follow the colon, and further blanks belong to the text.
  const struct {
    const char* line;
    bool ok;
    const char* path;
    std::uint32_t number;
    const char* text;
  } cases[] = {
      {"C:\\work\\a.txt(12): new text", true, "C:\\work\\a.txt", 12, "new text"},
      {"a.txt(007): x", true, "a.txt", 7, "x"},
      {"a.txt(3): f(1): g", true, "a.txt", 3, "f(1): g"},
      {"a.txt(3): ", true, "a.txt", 3, ""},
      {"a.txt(3):   lead", true, "a.txt", 3, "  lead"},
      {"(1): no path", true, "", 1, "no path"},
      {"a.txt(4294967295): max", true, "a.txt", 4294967295u, "max"},
      {"a.txt(4294967296): wraps", false, "", 0, ""},
      {"a.txt(99999999999999999999): x", false, "", 0, ""},
      {"a.txt(0): x", false, "", 0, ""},
      {"a.txt(): x", false, "", 0, ""},
      {"a.txt(1 ): x", false, "", 0, ""},
      {"a.txt(+1): x", false, "", 0, ""},
      {"a.txt(１): x", false, "", 0, ""},
      {"a.txt(12):x", false, "", 0, ""},
      {"no parenthesis", false, "", 0, ""},
      {"C:\\Program Files (x86)\\a.txt(5): x", false, "", 0, ""},
      {"   ", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    GrepLine parsed;
    const std::u16string line = U16(c.line);
    ASSERT_EQ(ParseGrepLine(line, parsed), c.ok) << c.line;
    // For a refused line the remaining columns are fillers, and the parsed fields are not looked
    // at.
    if (!c.ok) continue;
    EXPECT_EQ(U8(parsed.path), c.path) << c.line;
    EXPECT_EQ(parsed.number, c.number) << c.line;
    EXPECT_EQ(U8(parsed.text), c.text) << c.line;
  }
}

// The Windows rules (the editor's) and the terminal's, in one table.
TEST(GrepLinePaths, RulesOfEachStyle) {
  constexpr PathStyle W = PathStyle::Windows, P = PathStyle::Posix;
  // A Windows path is taken as it stands if it starts with two backslashes or has ":\" anywhere,
  // even in "rel\..\odd:\x". A single leading backslash still counts as relative, which gives the
  // doubled one in "C:\base\\a.txt". A base that already ends in a separator gets no second one. A
  // relative path without a base is refused in both styles.
  const struct {
    PathStyle style;
    const char* base;
    const char* path;
    const char* resolved;  // null: refused
  } cases[] = {
      {W, "C:\\base", "src\\a.txt", "C:\\base\\src\\a.txt"},
      {W, "C:\\base\\", "src\\a.txt", "C:\\base\\src\\a.txt"},
      {W, "C:\\base", "\\\\server\\share\\a.txt", "\\\\server\\share\\a.txt"},
      {W, "C:\\base", "\\a.txt", "C:\\base\\\\a.txt"},
      {W, "C:\\base", "D:\\x.txt", "D:\\x.txt"},
      {W, "C:\\base", "rel\\..\\odd:\\x", "rel\\..\\odd:\\x"},
      {W, "C:\\base", "src/a.txt", "C:\\base\\src/a.txt"},
      {W, "", "src\\a.txt", nullptr},
      {W, "", "C:\\abs.txt", "C:\\abs.txt"},
      {P, "/base", "src/a.txt", "/base/src/a.txt"},
      {P, "/base/", "a.txt", "/base/a.txt"},
      {P, "/base", "/abs/a.txt", "/abs/a.txt"},
      {P, "", "a.txt", nullptr},
  };
  for (const auto& c : cases) {
    std::u16string out;
    const bool ok = c.style == W ? ResolveWindowsPath(U16(c.base), U16(c.path), out)
                                 : ResolvePosixPath(U16(c.base), U16(c.path), out);
    ASSERT_EQ(ok, c.resolved != nullptr) << c.path;
    if (ok) {
      EXPECT_EQ(U8(out), c.resolved) << c.path;
    }
  }
  // The name starts after the last separator of the given style. The slash is none in the Windows
  // style, so "src/a.txt" stays whole there.
  EXPECT_EQ(DisplayName(u"C:\\work\\a.txt", W), u"a.txt");
  EXPECT_EQ(DisplayName(u"src/a.txt", W), u"src/a.txt");
  EXPECT_EQ(DisplayName(u"src/a.txt", P), u"a.txt");
  EXPECT_EQ(DisplayName(u"plain", P), u"plain");
}

class HandleGrepLineTest : public JobTest {
 protected:
  // The lines live as long as the run, as the host's input does.
  LineOutcome Handle(const std::string& line) {
    lines.push_back(U16(line));
    return HandleGrepLine(job, lines.back(), lines.size() - 1);
  }
  std::deque<std::u16string> lines;
  std::u16string Path(const std::string& name) { return U16(dir / name); }
};

TEST_F(HandleGrepLineTest, StretchesOfOneFileAreReadAndSavedOnce) {
  WriteBytes(dir / "A.txt", "a1\na2\n");
  WriteBytes(dir / "B.txt", "b1\r\nb2\r\n");
  EXPECT_EQ(Handle("A.txt(1): A-one"), LineOutcome::Replaced);
  EXPECT_EQ(platform.Control(Field::FileInHand), u"A.txt");
  EXPECT_EQ(Handle("B.txt(2): B-two"), LineOutcome::Replaced);
  EXPECT_EQ(ReadBytes(dir / "A.txt"), "A-one\na2\n");  // saved when B's line came
  EXPECT_EQ(platform.Control(Field::FileInHand), u"B.txt");
  EXPECT_EQ(Handle("A.txt(2): A-two"), LineOutcome::Replaced);
  EXPECT_EQ(ReadBytes(dir / "B.txt"), "b1\r\nB-two\r\n");
  EXPECT_EQ(job.processedFiles, 2u);
  // No further line comes to switch the document, so the test saves it itself. The count stays at
  // the two switches, A to B and B to A.
  EXPECT_EQ(job.currentFile->Save(platform, job), SaveResult::Written);  // A again, from the disk, with the first change in it
  EXPECT_EQ(ReadBytes(dir / "A.txt"), "A-one\nA-two\n");
  EXPECT_EQ(platform.Control(Field::ProcessedFiles), u"2");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(HandleGrepLineTest, PathsDifferingInCaseAreTwoDocuments) {
  WriteBytes(dir / "a.txt", "1\n2\n");
  ASSERT_EQ(::symlink("a.txt", (dir / "A.txt").c_str()), 0);  // one file, two spellings
  EXPECT_EQ(Handle("A.txt(1): x"), LineOutcome::Replaced);
  // The spelling differs, so A.txt is saved before a.txt is read. If it were read earlier, saving
  // y would bring back the old first line.
  EXPECT_EQ(Handle("a.txt(2): y"), LineOutcome::Replaced);
  EXPECT_EQ(job.currentFile->Save(platform, job), SaveResult::Written);
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "x\ny\n");
}

TEST_F(HandleGrepLineTest, EveryFailureHasItsOutcomeAndMessage) {
  // The length is given because the bytes begin with NUL, and a plain literal would make an empty
  // string.
  WriteBytes(dir / "bin.dat", std::string("\0\0\x01\x02", 4));
  WriteBytes(dir / "s.txt", Encode("一\r\n二\r\n", "CP932"));
  // The rows run in order on one job, and skippedFiles is the running total after each. The bad
  // line counts no file, while bin.dat counts twice because it is never kept open. A missing line
  // or a failed conversion in s.txt adds nothing, since that document stays in use. "0009" comes
  // back as 9 because the message is built from the parsed number, and the é in "café" has no
  // place in CP932.
  const struct {
    std::string line;
    LineOutcome outcome;
    std::u16string message;  // empty: none from this line
    std::uint32_t skippedFiles;
  } cases[] = {
      {"bad line", LineOutcome::BadFormat, u"◆フォーマットが不正です。\nbad line", 0},
      {"missing.txt(1): x", LineOutcome::OpenFailed, u"◆ファイルを開けませんでした。\n" + Path("missing.txt"), 1},
      {"bin.dat(1): x", LineOutcome::BinaryFile, u"◆バイナリファイルっぽいので置換しませんでした。\n" + Path("bin.dat"), 2},
      {"bin.dat(1): x", LineOutcome::BinaryFile, u"◆バイナリファイルっぽいので置換しませんでした。\n" + Path("bin.dat"), 3},
      {"s.txt(0009): x", LineOutcome::NoSuchLine, u"◆指定された行は存在しません。\n" + Path("s.txt") + u"(9): x", 3},
      {"s.txt(2): café", LineOutcome::ConvertFailed,
       u"◆置換に失敗しました（このファイルの内容を見直してください）。\n" + Path("s.txt") + u"(2): café", 3},
      {"s.txt(1): 置換", LineOutcome::Replaced, u"", 3},
  };
  for (const auto& c : cases) {
    const std::size_t before = Messages().size();
    EXPECT_EQ(Handle(c.line), c.outcome) << c.line;
    const auto messages = Messages();
    if (c.message.empty()) {
      EXPECT_EQ(messages.size(), before) << c.line;
    } else {
      // A failure may add more than one message, so the count just has to grow, and the last
      // message is the one compared.
      ASSERT_GT(messages.size(), before) << c.line;
      EXPECT_EQ(U8(messages.back()), U8(c.message)) << c.line;
    }
    EXPECT_EQ(job.skippedFiles, c.skippedFiles) << c.line;
  }
  // The document stayed open through -5 and -6; its replaced line is saved.
  EXPECT_EQ(job.currentFile->Save(platform, job), SaveResult::Written);
  EXPECT_EQ(ReadBytes(dir / "s.txt"), Encode("置換\r\n二\r\n", "CP932"));
}

// A file decided as a kind read byte by byte that holds a NUL byte is no
// text of that kind (a UTF-16 file without mark, a compressed file): it is
// refused as binary, not written into.
TEST_F(HandleGrepLineTest, AByteKindWithNulBytesIsRefusedAsBinary) {
  using namespace std::string_literals;
  const std::string prose = "これは日本語の文章です。漢字と仮名が混ざっています。\n";
  // The s suffix keeps the NUL bytes. Adding a plain "\0" to a string would append nothing, and
  // the case would lose its point.
  const struct {
    const char* name;
    std::string bytes;
    KanjiCode kind;
  } cases[] = {
      {"ascii.txt", "abc\n\0def\n"s, KC_ASCII},
      {"sjis.txt", Encode(prose, "CP932") + "\0"s, KC_SJIS},
      {"euc.txt", Encode(prose, "EUC-JP") + "\0\0"s, KC_EUC},
      {"jis.txt", Encode(prose, "ISO-2022-JP") + "\0"s, KC_JIS},
      {"utf8.txt", prose + "\0"s, KC_UTF8N},
      {"utf8bom.txt", "\xEF\xBB\xBF" + prose + "\0"s, KC_UTF8},
      // (No content with a NUL byte is decided as UTF-7: the byte ends its check.)
      // UTF-16 without mark with a character outside both repertoires.
      {"utf16.txt", Encode(prose + "〜\n", "UTF-16LE"), KC_EUC},
  };
  std::uint32_t skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind is decided here separately to show that it is an ordinary text kind with nulBytes
    // set, so the refusal below follows from the NUL bytes and not from the kind.
    const Opinions o = DecideKind(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                  static_cast<std::uint32_t>(c.bytes.size()));
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_TRUE(o.nulBytes);
    WriteBytes(dir / c.name, c.bytes);
    EXPECT_EQ(Handle(std::string(c.name) + "(1): x"), LineOutcome::BinaryFile);
    EXPECT_EQ(U8(Messages().back()), U8(u"◆バイナリファイルっぽいので置換しませんでした。\n" + Path(c.name)));
    EXPECT_EQ(job.skippedFiles, ++skipped);
    // Nothing stays open after a refusal, so the next case starts without a document to save or to
    // count.
    EXPECT_FALSE(job.currentFile);
    EXPECT_EQ(Hex(ReadBytes(dir / c.name)), Hex(c.bytes));
  }
  // Without the NUL byte each is text of its kind.
  EXPECT_FALSE(DecideKind(reinterpret_cast<const std::uint8_t*>("abc\n"), 4).nulBytes);
}

TEST_F(HandleGrepLineTest, DocumentWithNothingReplacedCountsAsSkipped) {
  WriteBytes(dir / "a.txt", "1\n");
  WriteBytes(dir / "b.txt", "1\n");
  EXPECT_EQ(Handle("a.txt(5): x"), LineOutcome::NoSuchLine);
  // The switch to b.txt is what counts a.txt as skipped, since its only line did not exist. b.txt
  // is still open and so not counted yet, which leaves processedFiles at 0.
  EXPECT_EQ(Handle("b.txt(1): x"), LineOutcome::Replaced);
  EXPECT_EQ(job.skippedFiles, 1u);
  EXPECT_EQ(job.processedFiles, 0u);
  EXPECT_EQ(platform.Control(Field::SkippedFiles), u"1");
}

// A failed save is the failed file's alone: the line that named the next
// file is handled as any other, and the lines the save did not write are
// taken back, each named, and told to the host.
TEST_F(HandleGrepLineTest, AFailedSaveCostsOnlyItsOwnFile) {
  WriteBytes(dir / "ro.txt", "1\n2\n3\n");
  WriteBytes(dir / "b.txt", "1\n");
  std::vector<std::pair<std::size_t, Unwritten>> told;
  job.lineUnwritten = [&](const ReplacedLine& line, Unwritten why) { told.emplace_back(line.result, why); };
  EXPECT_EQ(Handle("ro.txt(1): x"), LineOutcome::Replaced);
  EXPECT_EQ(Handle("ro.txt(2): 2"), LineOutcome::Unchanged);
  EXPECT_EQ(Handle("ro.txt(3): z"), LineOutcome::Replaced);
  job.processedLines = 2;  // as the loop counted them
  ::chmod((dir / "ro.txt").c_str(), 0444);
  EXPECT_EQ(Handle("b.txt(1): y"), LineOutcome::Replaced);
  ASSERT_NE(job.currentFile, nullptr);
  EXPECT_EQ(job.currentFile->path(), Path("b.txt"));
  EXPECT_EQ(job.skippedFiles, 1u);
  EXPECT_EQ(job.processedLines, 0u);
  EXPECT_EQ(job.skippedLines, 2u);
  EXPECT_EQ(platform.Control(Field::SkippedLines), u"2");
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 3], u"◆ファイルの保存に失敗しました。\n" + Path("ro.txt"));
  EXPECT_EQ(messages[messages.size() - 2], u"◆ファイルを保存できなかったので置換しませんでした。\n" + Path("ro.txt") + u"(1): x");
  EXPECT_EQ(messages.back(), u"◆ファイルを保存できなかったので置換しませんでした。\n" + Path("ro.txt") + u"(3): z");
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, Unwritten>>{{0, Unwritten::SaveFailed}, {2, Unwritten::SaveFailed}}));
  EXPECT_EQ(ReadBytes(dir / "ro.txt"), "1\n2\n3\n");
}

TEST_F(HandleGrepLineTest, RelativePathWithoutABaseOpensNothing) {
  job.baseDirectory.clear();
  // The file really exists there, so OpenFailed shows that the relative name was not looked up in
  // the current directory. A missing file would fail either way and prove nothing.
  WriteBytes("stray-tarnwick-test.txt", "1\n");  // in the process's current directory
  EXPECT_EQ(Handle("stray-tarnwick-test.txt(1): x"), LineOutcome::OpenFailed);
  EXPECT_EQ(ReadBytes("stray-tarnwick-test.txt"), "1\n");
  std::remove("stray-tarnwick-test.txt");
  // With no base there is no full path, so the message quotes the path as the line gave it.
  EXPECT_EQ(Messages().back(), u"◆ファイルを開けませんでした。\nstray-tarnwick-test.txt");
  EXPECT_EQ(job.skippedFiles, 1u);
}

TEST_F(HandleGrepLineTest, DecisionFeedsTheGuess) {
  // A file the legacy detector cannot place goes by the guess (faked here).
  job.guess = [](const std::uint8_t*, std::size_t) { return "Shift_JIS"; };
  // In Shift_JIS the second 0x82 opens a two-byte character that CR cannot complete, so the bytes
  // are not valid text of that kind, and KC_SJIS below comes from the guess.
  WriteBytes(dir / "g.txt", "\x82\xA0\x82\r\n");
  EXPECT_EQ(Handle("g.txt(1): ok"), LineOutcome::Replaced);
  EXPECT_EQ(job.currentFile->kind(), KC_SJIS);
}

}  // namespace
}  // namespace tarnwick::testing
