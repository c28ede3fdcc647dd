// Saving: what is written, when nothing is, and that no failure ever leaves
// the file short, changed, or a stray file beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "document/text_file.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

// Checks saving on real files: the tests put bytes on disk, open them, change lines in memory,
// save, and then look at the file, the directory beside it, the counters and the message log.
// Changed does the common first half and hands over a document that differs from its file. The
// order inside it matters: opening leaves a document without lines, SetKind splits it, and only
// then is there a line to replace. Failures come from real permission bits or from steps that the
// fixture's platform is told to refuse.
class SaveTest : public JobTest {
 protected:
  // A file on disk opened as kind, with line 2 replaced in memory.
  std::unique_ptr<TextFile> Changed(const std::string& bytes, KanjiCode kind, const std::u16string& text = u"NEW") {
    WriteBytes(path, bytes);
    std::unique_ptr<TextFile> doc;
    // EXPECT_ is used because the fatal ASSERT_ macros return void and do not compile in a
    // function that returns a value.
    EXPECT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::Opened);
    doc->SetKind(kind, job);
    EXPECT_EQ(doc->ReplaceLine(2, text, job), ReplaceResult::Replaced);
    return doc;
  }
  const std::string path = dir / "file.txt";
};

TEST_F(SaveTest, WritesSignatureLinesAndTheirOwnEnds) {
  const struct {
    KanjiCode kind;
    std::string before, after;
  } cases[] = {
      {KC_UTF8, "\xEF\xBB\xBF" "a\r\nb\nc\rd", "\xEF\xBB\xBF" "a\r\nNEW\nc\rd"},
      {KC_UTF16LE, "\xFF\xFE" "a\0\r\0\n\0b\0\n\0"s, "\xFF\xFE" "a\0\r\0\n\0N\0E\0W\0\n\0"s},
      {KC_UTF16BE, "\xFE\xFF\0a\0\r\0b"s, "\xFE\xFF\0a\0\r\0N\0E\0W"s},
      // A CR as the very last unit, with no LF anywhere, is a line end of its own.
      {KC_UTF16BE_NOBOM, "\0a\0\r\0b\0\r"s, "\0a\0\r\0N\0E\0W\0\r"s},
      {KC_UTF16LE_NOBOM, "a\0\n\0b\0"s, "a\0\n\0N\0E\0W\0"s},
      {KC_SJIS, "a\nb\n", "a\nNEW\n"},
      {KC_UTF8N, "a\r\nb", "a\r\nNEW"},
  };
  for (const auto& c : cases) {
    auto doc = Changed(c.before, c.kind);
    EXPECT_EQ(doc->Save(platform, job), SaveResult::Written) << "kind " << c.kind;
    EXPECT_EQ(Hex(ReadBytes(path)), Hex(c.after)) << "kind " << c.kind;
    // A successful save leaves the flag set, so it cannot tell whether changes still wait to be
    // written.
    EXPECT_TRUE(doc->modified());
  }
  EXPECT_EQ(ListDir(dir.path()), "file.txt");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(SaveTest, UnchangedDocumentIsNotWrittenAtAll) {
  WriteBytes(path, "a\nb\n");
  // Access and modification time are set to a fixed moment in the past, so that even a rewrite
  // with the same bytes would show as a newer st_mtime.
  struct utimbuf old {1000000000, 1000000000};
  ASSERT_EQ(utime(path.c_str(), &old), 0);
  std::unique_ptr<TextFile> doc;
  ASSERT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::Opened);
  doc->SetKind(KC_UTF8N, job);
  EXPECT_EQ(doc->ReplaceLine(9, u"x", job), ReplaceResult::NoSuchLine);
  platform.FailStep(Step::BeginReplace, 100);  // an open attempt would fail loudly
  EXPECT_EQ(doc->Save(platform, job), SaveResult::Unchanged);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(job.skippedFiles, 0u);
}

TEST_F(SaveTest, KeepsPermissionsAndReplacesThroughALink) {
  // Used here just to put the file on disk: this document is not saved, so its NEW must not turn
  // up in the bytes compared below.
  auto doc = Changed("a\nb\n", KC_UTF8N);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(symlink("file.txt", (dir / "link.txt").c_str()), 0);
  std::unique_ptr<TextFile> viaLink;
  ASSERT_EQ(OpenTextFile(platform, job, U16(dir / "link.txt"), viaLink), OpenResult::Opened);
  viaLink->SetKind(KC_UTF8N, job);
  ASSERT_EQ(viaLink->ReplaceLine(1, u"LINKED", job), ReplaceResult::Replaced);
  EXPECT_EQ(viaLink->Save(platform, job), SaveResult::Written);
  struct stat st;
  // lstat looks at the link itself and would show a regular file had the save replaced it; the
  // later stat on path checks the target's permissions.
  ASSERT_EQ(lstat((dir / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadBytes(path), "LINKED\nb\n");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ListDir(dir.path()), "file.txt link.txt");
}

TEST_F(SaveTest, ReadOnlyFileGetsThreeAttemptsThenIsLeftAsItWas) {
  auto doc = Changed("a\nb\n", KC_UTF8N);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);  // refused for root too, as on Windows
  EXPECT_EQ(doc->Save(platform, job), SaveResult::Failed);
  // A pause follows every failed attempt, the last one included, hence three pauses for three
  // attempts.
  EXPECT_EQ(platform.sleeps, (std::vector<std::uint32_t>{20, 20, 20}));
  EXPECT_EQ(ReadBytes(path), "a\nb\n");
  EXPECT_EQ(ListDir(dir.path()), "file.txt");
  EXPECT_EQ(job.skippedFiles, 1u);
  EXPECT_EQ(platform.Control(Field::SkippedFiles), u"1");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], u"◆保存先のファイルが開けませんでした。\n" + U16(path));
  EXPECT_FALSE(LogLines()[1].empty());  // the system's reason goes with it
}

TEST_F(SaveTest, SecondAttemptMaySucceed) {
  auto doc = Changed("a\nb\n", KC_UTF8N);
  // The step is refused twice and then let through, so two pauses are recorded, the new bytes
  // arrive and the file does not count as skipped.
  platform.FailStep(Step::BeginReplace, 2);
  EXPECT_EQ(doc->Save(platform, job), SaveResult::Written);
  EXPECT_EQ(ReadBytes(path), "a\nNEW\n");
  EXPECT_EQ(platform.sleeps.size(), 2u);
  EXPECT_EQ(job.skippedFiles, 0u);
}

TEST_F(SaveTest, FailureMidWriteLeavesTheOriginalIntact) {
  const struct {
    const char* why;
    KanjiCode kind;
    std::string bytes;
    Step step;
    int skip;
    std::u16string message;
    std::uint32_t skipped;
  } cases[] = {
      {"second line's write", KC_SJIS, Encode("一\r\n二\r\n三", "CP932"), Step::Write, 1,
       u"◆行の書き込みに失敗しました。\n" + U16(path) + u"(2): NEW\r\n", 1},
      {"a line that cannot be quoted", KC_SJIS, "\x82\r\nb\r\n\x82", Step::Write, 2,
       u"◆行の書き込みに失敗しました。\n" + U16(path) + u"(3): ", 1},
      {"UTF-8 signature", KC_UTF8, "\xEF\xBB\xBF" "a\nb", Step::Write, 0,
       u"◆UTF-8のBOMの書き込みに失敗しました。\n" + U16(path), 1},
      {"UTF-16 mark", KC_UTF16BE, "\xFE\xFF\0a\0\n\0b"s, Step::Write, 0,
       u"◆UTF-16のBOMの書き込みに失敗しました。\n" + U16(path), 1},
      {"putting it in place", KC_UTF8N, "a\nb", Step::CommitReplace, 0,
       u"◆ファイルを閉じるのに失敗しました。\n" + U16(path), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The cases share one job, so the log and the counter start afresh; otherwise the single
    // message expected below would pile up.
    job.messageLog = std::make_unique<TextFile>(u"log", nullptr, 0);
    job.skippedFiles = 0;
    auto doc = Changed(c.bytes, c.kind);
    platform.FailStep(c.step, 1, c.skip);
    EXPECT_EQ(doc->Save(platform, job), SaveResult::Failed);
    EXPECT_EQ(Hex(ReadBytes(path)), Hex(c.bytes));
    EXPECT_EQ(ListDir(dir.path()), "file.txt");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(U8(Messages()[0]), U8(c.message));
    EXPECT_EQ(LogLines()[1], u"injected failure\r\n");
    EXPECT_EQ(job.skippedFiles, c.skipped);
  }
}

TEST_F(SaveTest, MessageLogIsWrittenAsUtf16WithCrLf) {
  // The first message takes this text along and uses it up: "one" is followed by "reason" and a
  // blank line, "two" by the blank line alone. The LF inside the first message is written as it
  // stands.
  job.systemErrorText = u"reason\r\n";
  AppendMessage(job, u"◆one\nC:\\a.txt");
  AppendMessage(job, u"two");
  ASSERT_EQ(job.messageLog->Save(platform, job, SaveWhen::Always), SaveResult::Written);
  const std::string expected = "\xFF\xFE"s + Utf16Le(u"◆one\nC:\\a.txt\r\nreason\r\n\r\ntwo\r\n\r\n");
  EXPECT_EQ(Hex(ReadBytes(U8(LogFilePath(job)))), Hex(expected));
}

}  // namespace
}  // namespace tarnwick::testing
