// The final report: the summary box, the log file after Yes, nothing after No.
#include <gtest/gtest.h>

#include "job/final_report.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

// FinishReplaceJob is run on jobs in different states, and the boxes it shows, the log file and
// the last open document are checked afterwards. The fake platform takes its box answers, clock
// and failing steps beforehand and records each box shown, so these are set before the call. A job
// with messages asks whether to show them, and Yes turns them into the log file. A document still
// open is saved first, unless the run was cancelled.
class FinalReportTest : public JobTest {};

TEST_F(FinalReportTest, SummaryTexts) {
  // The elapsed time is in milliseconds and its parts are not padded: 125007 is 2 minutes, 5
  // seconds and 7, written as 7 and not 007.
  const struct {
    std::uint32_t lines, elapsed;
    bool cancelled, messages;
    std::u16string text;
    BoxStyle style;
  } cases[] = {
      {12, 3141, false, false, u"12行置換しました（0分 3秒 141）。", BoxStyle::Plain},
      {3, 125007, false, false, u"3行置換しました（2分 5秒 7）。", BoxStyle::Plain},
      {0, 0, false, false, u"0行置換しました（0分 0秒 0）。", BoxStyle::Plain},
      {5, 61000, true, false, u"キャンセルしましたが、5行置換しました（1分 1秒 0）。", BoxStyle::Plain},
      {1, 999, false, true, u"1行置換しました（0分 0秒 999）。\n置換しなかった行を表示しますか？", BoxStyle::Question},
  };
  for (const auto& c : cases) {
    platform.boxes.clear();
    const std::u16string base = U16(dir.path());
    // The start lies 296 ms before the 32-bit clock returns to 0. With 3141 elapsed the clock ends
    // at 2845, and the unsigned difference 2845 - 4294967000 is 3141 again.
    platform.tick = 4294967000u;  // the clock wraps during the run: still right
    ASSERT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
    platform.tick += c.elapsed;
    job.processedLines = c.lines;
    job.cancelRequested = c.cancelled ? 1 : 0;
    // A single message is enough to turn the plain summary into a question.
    if (c.messages) AppendMessage(job, u"◆something");
    platform.boxAnswers = {BoxAnswer::No};
    FinishReplaceJob(job);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, c.text);
    EXPECT_EQ(platform.boxes[0].style, c.style);
    EXPECT_EQ(platform.boxes[0].owner, BoxOwner::Progress);
    EXPECT_EQ(platform.boxes[0].caption, u"Tarnwick");
    EXPECT_EQ(job.messageLog, nullptr);
  }
  EXPECT_FALSE(FileExists(U8(LogFilePath(job))));
}

TEST_F(FinalReportTest, YesWritesTheLogFileNoWritesNothing) {
  const std::u16string base = U16(dir.path());
  // No comes first, so that the file written after Yes is still there to be read below the loop.
  for (BoxAnswer answer : {BoxAnswer::No, BoxAnswer::Yes}) {
    ASSERT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
    AppendMessage(job, u"◆フォーマットが不正です。\nbad line");
    platform.boxAnswers = {answer};
    FinishReplaceJob(job);
    EXPECT_EQ(FileExists(U8(LogFilePath(job))), answer == BoxAnswer::Yes);
  }
  const std::string expected =
      "\xFF\xFE"s + Utf16Le(u"---- Tarnwickで置換しなかったファイルと行番号など ----\r\n"
                            u"◆フォーマットが不正です。\nbad line\r\n\r\n");
  EXPECT_EQ(Hex(ReadBytes(U8(LogFilePath(job)))), Hex(expected));
}

TEST_F(FinalReportTest, LastDocumentIsSavedUnlessCancelled) {
  for (bool cancelled : {false, true}) {
    const std::u16string base = U16(dir.path());
    ASSERT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
    WriteBytes(dir / "a.txt", "old\n");
    // The document is opened and changed directly on the job, without a grep line, so that
    // FinishReplaceJob finds it unsaved.
    ASSERT_EQ(OpenTextFile(platform, job, U16(dir / "a.txt"), job.currentFile), OpenResult::Opened);
    job.currentFile->SetKind(KC_UTF8N, job);
    ASSERT_EQ(job.currentFile->ReplaceLine(1, u"new", job), ReplaceResult::Replaced);
    job.processedLines = 1;
    job.processedFiles = 0;
    job.cancelRequested = cancelled ? 1 : 0;
    platform.ShowFileInHand(u"a.txt");
    FinishReplaceJob(job);
    EXPECT_EQ(job.currentFile, nullptr);
    EXPECT_EQ(ReadBytes(dir / "a.txt"), cancelled ? "old\n" : "new\n");
    // Saving the last document raises the count from 0 to 1. A cancelled run drops the change,
    // counts nothing and leaves the file's name in the dialog.
    EXPECT_EQ(job.processedFiles, cancelled ? 0u : 1u);
    EXPECT_EQ(platform.Control(Field::FileInHand), cancelled ? u"a.txt" : u"");
  }
}

TEST_F(FinalReportTest, FailedSavesAreReported) {
  WriteBytes(dir / "a.txt", "old\n");
  ASSERT_EQ(OpenTextFile(platform, job, U16(dir / "a.txt"), job.currentFile), OpenResult::Opened);
  job.currentFile->SetKind(KC_UTF8N, job);
  ASSERT_EQ(job.currentFile->ReplaceLine(1, u"new", job), ReplaceResult::Replaced);
  platform.FailStep(Step::BeginReplace, 3);
  // The failed save of the document leaves a message, so the summary asks, and Yes leads on to the
  // log file that fails in turn.
  platform.boxAnswers = {BoxAnswer::Yes};
  platform.FailStep(Step::Write, 1);  // the log file's first write fails too
  FinishReplaceJob(job);
  EXPECT_EQ(job.skippedFiles, 2u);  // the document, then the log file
  ASSERT_EQ(platform.boxes.size(), 2u);
  // The failure's own message took the system text along into the log.
  EXPECT_EQ(platform.boxes[1].text, u"ログファイルの保存に失敗しました。");
  // The summary belongs to the progress dialog, but this later box has no owner.
  EXPECT_EQ(platform.boxes[1].owner, BoxOwner::None);
  EXPECT_EQ(platform.boxes[1].style, BoxStyle::Error);
  EXPECT_FALSE(FileExists(U8(LogFilePath(job))));
}

TEST_F(FinalReportTest, MessagesOfSetupComeFirstInTheLog) {
  const std::u16string missing = U16(dir / "no-such-dir");
  EXPECT_EQ(SetupJob(job, missing.c_str()), SetupResult::Failed);
  // The message stays in the log that a following run would write.
  ASSERT_EQ(Messages().size(), 1u);
  // A header is put in front by hand, so index 1 is the first message behind it.
  job.messageLog->InsertFront(TextLine(*job.messageLog, u"header", u"\r\n", 4));
  EXPECT_EQ(LogLines()[1], u"◆指定されたベースディレクトリはディレクトリではありません。\n" + missing);
}

}  // namespace
}  // namespace tarnwick::testing
