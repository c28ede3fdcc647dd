// Deferred saves: a run's saves stay beside their originals until the run
// ends, later reads see them, and completing them either puts each file in
// place or leaves its original as it was, logged and counted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "job/final_report.h"
#include "job/job_loop.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

class DeferredSaveTest : public JobTest {
 protected:
  DeferredSaveTest() { platform.SetDeferredSaves(true); }

  // The new files still waiting beside their originals.
  std::size_t Waiting(const std::string& where) {
    std::size_t n = 0;
    for (const std::string& name : DirNames(where)) n += name.rfind(".tarnwick-", 0) == 0;
    return n;
  }
  // The log file after Yes when one save of the run could not be put in place.
  // Each line the save carried is named after it as not replaced.
  static std::string LogOfOneFailedSave(const std::string& path, const std::vector<std::string>& lines) {
    std::u16string log = u"---- Tarnwickで置換しなかったファイルと行番号など ----\r\n"
                         u"◆ファイルを閉じるのに失敗しました。\n" + U16(path) + u"\r\ninjected failure\r\n\r\n";
    for (const std::string& line : lines)
      log += u"◆ファイルを保存できなかったので置換しませんでした。\n" + U16(line) + u"\r\n\r\n";
    return "\xFF\xFE"s + Utf16Le(log);
  }
  void Run(const std::string& results) {
    RunReplaceLoop(job, U16(results));
  }
};

// A, B, A: the second document of a.txt is read from its first save, which
// has not reached its place yet; the originals are untouched until the end.
TEST_F(DeferredSaveTest, ReadsSeeEarlierSavesThatTakeTheirPlacesOnlyAtTheEnd) {
  WriteBytes(dir / "a.txt", "a1\na2\n");
  WriteBytes(dir / "b.txt", "b1\r\nb2\r\n");
  Run("a.txt(1): A1\nb.txt(1): B1\na.txt(2): A2\n");
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "a1\na2\n");
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "b1\r\nb2\r\n");
  EXPECT_EQ(Waiting(dir.path()), 2u) << "a.txt's first save and b.txt's";

  platform.boxAnswers = {BoxAnswer::Ok};
  FinishReplaceJob(job);
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "A1\nA2\n");
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "B1\r\nb2\r\n");
  EXPECT_EQ(ListDir(dir.path()), "a.txt b.txt");
  EXPECT_EQ(job.processedFiles, 3u);
  EXPECT_EQ(job.skippedFiles, 0u);
  EXPECT_TRUE(LogLines().empty());
}

// One file by three names (itself, a symbolic link, a hard link): each
// document is read from the one before it, one new file waits for it, and
// the links stay links.
TEST_F(DeferredSaveTest, OneFileByManyNamesIsOneReplacement) {
  WriteBytes(dir / "a.txt", "1\n2\n3\n");
  ASSERT_EQ(symlink("a.txt", (dir / "sym.txt").c_str()), 0);
  ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "hard.txt").c_str()), 0);
  Run("a.txt(1): x\nsym.txt(2): y\nhard.txt(3): z\n");
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "1\n2\n3\n");
  EXPECT_EQ(Waiting(dir.path()), 1u);

  FinishReplaceJob(job);
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "x\ny\nz\n");
  EXPECT_EQ(ReadBytes(dir / "hard.txt"), "x\ny\nz\n");
  struct stat a, hard, sym;
  ASSERT_EQ(stat((dir / "a.txt").c_str(), &a), 0);
  ASSERT_EQ(stat((dir / "hard.txt").c_str(), &hard), 0);
  EXPECT_EQ(a.st_ino, hard.st_ino) << "still one file";
  ASSERT_EQ(lstat((dir / "sym.txt").c_str(), &sym), 0);
  EXPECT_TRUE(S_ISLNK(sym.st_mode));
  EXPECT_EQ(ListDir(dir.path()), "a.txt hard.txt sym.txt");
  EXPECT_EQ(job.processedFiles, 3u);
}

// Whether a file may be written is asked of the original, also while an
// earlier save of it waits; that earlier save is still completed.
TEST_F(DeferredSaveTest, ALaterSaveIsCheckedAgainstTheOriginal) {
  const std::string path = dir / "a.txt";
  WriteBytes(path, "1\n2\n");
  std::unique_ptr<TextFile> doc;
  ASSERT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::Opened);
  doc->SetKind(KC_UTF8N, job);
  ASSERT_EQ(doc->ReplaceLine(1, u"one", job), ReplaceResult::Replaced);
  ASSERT_EQ(doc->Save(platform, job), SaveResult::Written);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);

  ASSERT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::Opened);
  doc->SetKind(KC_UTF8N, job);
  EXPECT_EQ(doc->line(0).bytes(), "one");
  ASSERT_EQ(doc->ReplaceLine(2, u"two", job), ReplaceResult::Replaced);
  EXPECT_EQ(doc->Save(platform, job), SaveResult::Failed);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], u"◆保存先のファイルが開けませんでした。\n" + U16(path));

  EXPECT_TRUE(platform.CompleteSaves().empty());
  EXPECT_EQ(ReadBytes(path), "one\n2\n");
  EXPECT_EQ(ListDir(dir.path()), "a.txt");
}

// A file read again from its waiting save, which then takes its place: the
// rename moves the new file's change time, so that time cannot tell whether
// the file is still as read, even when the read came long after the write.
// Its next save is checked by its content, and made.
TEST_F(DeferredSaveTest, AFileReadFromAWaitingSaveIsSavedAgainOnceThatSaveIsInPlace) {
  const std::string path = dir / "a.txt";
  WriteBytes(path, "1\n2\n");
  std::unique_ptr<TextFile> doc;
  ASSERT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::Opened);
  doc->SetKind(KC_UTF8N, job);
  ASSERT_EQ(doc->ReplaceLine(1, u"one", job), ReplaceResult::Replaced);
  ASSERT_EQ(doc->Save(platform, job), SaveResult::Written);
  // Long enough for the waiting new file to count as settled when read.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  ASSERT_EQ(OpenTextFile(platform, job, U16(path), doc), OpenResult::Opened);
  doc->SetKind(KC_UTF8N, job);
  EXPECT_EQ(doc->line(0).bytes(), "one") << "read from the waiting save";
  EXPECT_TRUE(platform.CompleteSaves().empty());
  EXPECT_EQ(ReadBytes(path), "one\n2\n");

  ASSERT_EQ(doc->ReplaceLine(2, u"two", job), ReplaceResult::Replaced);
  ASSERT_EQ(doc->Save(platform, job), SaveResult::Written);
  const std::vector<FailedSave> failed = platform.CompleteSaves();
  EXPECT_TRUE(failed.empty()) << (failed.empty() ? "" : U8(failed[0].systemText));
  EXPECT_EQ(ReadBytes(path), "one\ntwo\n");
  EXPECT_EQ(ListDir(dir.path()), "a.txt");
}

// A replacement that fails at the end: its original stays byte for byte, its
// new file goes, the failure is logged under the last name the file was
// saved by, and each save it carried moves from written to skipped.
TEST_F(DeferredSaveTest, AFailureAtTheEndLeavesTheOriginalLoggedAndCounted) {
  const struct {
    const char* why;
    Step step;
    int count;
    int skip;
  } cases[] = {
      {"putting it in place", Step::PutInPlace, 1, 0},
      // The flush of the whole file system fails: each file is flushed on
      // its own, and only the one that fails is given up.
      {"flushing it", Step::SyncFile, 1, 0},
  };
  const std::string original = "a1\r\na2\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir base;
    const std::u16string baseText = U16(base.path());
    ASSERT_EQ(SetupJob(job, baseText.c_str()), SetupResult::Ready);
    job.processedFiles = 0;
    job.skippedFiles = 0;
    WriteBytes(base / "a.txt", original);
    WriteBytes(base / "b.txt", "b1\nb2\n");
    WriteBytes(base / "c.txt", "c1\n");
    ASSERT_EQ(symlink("a.txt", (base / "A.txt").c_str()), 0);
    Run("a.txt(1): A1\nb.txt(1): B1\nA.txt(2): A2\nc.txt(1): C1\n");
    ASSERT_EQ(job.processedFiles, 3u);
    if (c.step == Step::SyncFile) platform.FailStep(Step::SyncFileSystem);
    platform.FailStep(c.step, c.count, c.skip);
    platform.boxAnswers = {BoxAnswer::Yes};
    FinishReplaceJob(job);
    // Both saves' lines are lost with it, each under the name it was saved by.
    EXPECT_EQ(Hex(ReadBytes(U8(LogFilePath(job)))),
              Hex(LogOfOneFailedSave(base / "A.txt", {base / "a.txt" + "(1): A1", base / "A.txt" + "(2): A2"})));
    EXPECT_EQ(job.processedLines, 2u);
    EXPECT_EQ(job.skippedLines, 2u);

    EXPECT_EQ(ReadBytes(base / "a.txt"), original);
    EXPECT_EQ(ReadBytes(base / "b.txt"), "B1\nb2\n");
    EXPECT_EQ(ReadBytes(base / "c.txt"), "C1\n");
    EXPECT_EQ(ListDir(base.path()), "A.txt a.txt b.txt c.txt");
    // Both saves of a.txt are lost with it.
    EXPECT_EQ(job.processedFiles, 2u);
    EXPECT_EQ(job.skippedFiles, 2u);
    EXPECT_EQ(platform.Control(Field::ProcessedFiles), u"2");
    EXPECT_EQ(platform.Control(Field::SkippedFiles), u"2");
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].style, BoxStyle::Question) << "the failure is a message";
    platform.boxes.clear();
  }
}

// Saves put in place a few at a time while the run goes on: one that cannot
// be put in place leaves its original and is reported at the end like any
// other; those before and after it reach their places.
TEST_F(DeferredSaveTest, AFailureInABatchDuringTheRun) {
  for (std::size_t batch : {1u, 2u}) {
    SCOPED_TRACE("batches of " + std::to_string(batch));
    TempDir base;
    platform.SetDeferredSaves(true, batch, 1u << 30);
    const std::u16string baseText = U16(base.path());
    ASSERT_EQ(SetupJob(job, baseText.c_str()), SetupResult::Ready);
    job.processedFiles = 0;
    job.skippedFiles = 0;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteBytes(base / name, "1\n2\n");
    platform.FailStep(Step::PutInPlace, 1, 1);
    Run("a.txt(1): A\nb.txt(1): B\nc.txt(2): C\nd.txt(1): D\n");
    platform.boxAnswers = {BoxAnswer::Yes};
    FinishReplaceJob(job);
    EXPECT_EQ(Hex(ReadBytes(U8(LogFilePath(job)))), Hex(LogOfOneFailedSave(base / "b.txt", {base / "b.txt" + "(1): B"})));
    EXPECT_EQ(job.processedLines, 3u);
    EXPECT_EQ(job.skippedLines, 1u);
    EXPECT_EQ(ReadBytes(base / "a.txt"), "A\n2\n");
    EXPECT_EQ(ReadBytes(base / "b.txt"), "1\n2\n");
    EXPECT_EQ(ReadBytes(base / "c.txt"), "1\nC\n");
    EXPECT_EQ(ReadBytes(base / "d.txt"), "D\n2\n");
    EXPECT_EQ(ListDir(base.path()), "a.txt b.txt c.txt d.txt");
    EXPECT_EQ(job.processedFiles, 3u);
    EXPECT_EQ(job.skippedFiles, 1u);
  }
}

// The log file is completed like any save after Yes; when that fails, the
// error box shows the system's text and no log file nor new file is left.
TEST_F(DeferredSaveTest, TheLogFileAfterYes) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    const std::u16string base = U16(dir.path());
    ASSERT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
    WriteBytes(dir / "a.txt", "a1\n");
    Run("a.txt(1): A1\nmissing.txt(1): x\n");
    // The document's replacement comes first; the log file's is the next.
    if (fail) platform.FailStep(Step::PutInPlace, 1, 1);
    platform.boxes.clear();
    platform.boxAnswers = {BoxAnswer::Yes};
    FinishReplaceJob(job);
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "A1\n");
    EXPECT_EQ(ListDir(module.path()), fail ? "" : "Tarnwick.log");
    if (fail) {
      ASSERT_EQ(platform.boxes.size(), 2u);
      EXPECT_EQ(platform.boxes[1].text, u"injected failure\r\nログファイルの保存に失敗しました。");
      EXPECT_EQ(platform.boxes[1].style, BoxStyle::Error);
    } else {
      const std::string log = ReadBytes(U8(LogFilePath(job)));
      EXPECT_EQ(log.substr(0, 2), "\xFF\xFE");
      EXPECT_NE(log.find(Utf16Le(u"◆ファイルを開けませんでした。\n" + U16(dir / "missing.txt"))), std::string::npos);
      ASSERT_EQ(platform.boxes.size(), 1u);
    }
  }
}

// A cancel drops the document in hand; what was saved before it is finished
// and reaches its place.
TEST_F(DeferredSaveTest, ACancelledRunCompletesTheSavesMadeBeforeIt) {
  WriteBytes(dir / "a.txt", "a1\n");
  WriteBytes(dir / "b.txt", "b1\n");
  WriteBytes(dir / "c.txt", "c1\n");
  platform.onShowText = [&] {
    if (platform.Control(Field::ProcessedLines) == u"2") RequestCancel(job);
  };
  Run("a.txt(1): A1\nb.txt(1): B1\nc.txt(1): C1\n");
  FinishReplaceJob(job);
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "A1\n");
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "b1\n");
  EXPECT_EQ(ReadBytes(dir / "c.txt"), "c1\n");
  EXPECT_EQ(ListDir(dir.path()), "a.txt b.txt c.txt");
  EXPECT_EQ(job.processedFiles, 1u);
  ASSERT_FALSE(platform.boxes.empty());
  EXPECT_EQ(platform.boxes[0].text.rfind(u"キャンセルしましたが、", 0), 0u);
}

// A platform that goes away with saves never completed leaves every
// original as it was and nothing beside it.
TEST_F(DeferredSaveTest, SavesNeverCompletedAreDropped) {
  WriteBytes(dir / "a.txt", "a1\n");
  {
    FakePlatform other;
    other.SetDeferredSaves(true);
    ReplaceJob otherJob(other);
    std::unique_ptr<TextFile> doc;
    ASSERT_EQ(OpenTextFile(other, otherJob, U16(dir / "a.txt"), doc), OpenResult::Opened);
    doc->SetKind(KC_UTF8N, otherJob);
    ASSERT_EQ(doc->ReplaceLine(1, u"A1", otherJob), ReplaceResult::Replaced);
    ASSERT_EQ(doc->Save(other, otherJob), SaveResult::Written);
    EXPECT_EQ(Waiting(dir.path()), 1u);
  }
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "a1\n");
  EXPECT_EQ(ListDir(dir.path()), "a.txt");
}

}  // namespace
}  // namespace tarnwick::testing
