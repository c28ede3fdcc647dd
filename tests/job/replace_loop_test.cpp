// The job loop: splitting, counters, the progress bar, cancel, and a run
// that no Setup prepared.
#include <gtest/gtest.h>

#include "job/job_loop.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

class ReplaceLoopTest : public JobTest {
 protected:
  std::size_t Count(BarCall::Kind kind) const {
    std::size_t n = 0;
    for (const auto& call : platform.bar) n += call.kind == kind;
    return n;
  }
};

TEST_F(ReplaceLoopTest, SplitsAtEveryRunOfLineBreaks) {
  for (const char* text : {"x(1): a\r\n\r\n\r\ny(1): b", "x(1): a\ny(1): b", "x(1): a\ry(1): b\r\n"}) {
    job.skippedLines = 0;
    RunReplaceLoop(job, U16(text));
    EXPECT_EQ(job.skippedLines, 2u) << text;  // both lines name missing files
  }
  platform.bar.clear();
  RunReplaceLoop(job, u"\r\n\n\r");
  EXPECT_EQ(job.skippedLines, 0u);
  ASSERT_EQ(platform.bar.size(), 1u);
  EXPECT_EQ(platform.bar[0].kind, BarCall::Range);
  EXPECT_EQ(platform.bar[0].value, 0u);  // range 0 to 0
}

TEST_F(ReplaceLoopTest, CountsAndShowsEachOutcome) {
  WriteBytes(dir / "a.txt", "1\n2\n");
  RunReplaceLoop(job, u"a.txt(1): one\n   \na.txt(9): nine\na.txt(2): two");
  EXPECT_EQ(job.processedLines, 2u);
  EXPECT_EQ(job.skippedLines, 2u);  // the blank line is a format error
  EXPECT_EQ(platform.Control(Field::ProcessedLines), u"2");
  EXPECT_EQ(platform.Control(Field::SkippedLines), u"2");
  EXPECT_EQ(Count(BarCall::Step), 4u);
}

TEST_F(ReplaceLoopTest, BarStepsUpTo65535LinesAndMovesByPositionAbove) {
  std::u16string text;
  for (int i = 0; i < 100; ++i) text += u"x\n";
  RunReplaceLoop(job, text);
  ASSERT_GE(platform.bar.size(), 1u);
  EXPECT_EQ(platform.bar[0].kind, BarCall::Range);
  EXPECT_EQ(platform.bar[0].value, 100u);
  EXPECT_EQ(Count(BarCall::Range), 1u);
  EXPECT_EQ(Count(BarCall::Step), 100u);
  EXPECT_EQ(Count(BarCall::Position), 0u);

  platform.bar.clear();
  text.clear();
  for (int i = 0; i < 131070; ++i) text += u"x\n";
  RunReplaceLoop(job, text);
  EXPECT_EQ(platform.bar[0].kind, BarCall::Range);
  EXPECT_EQ(platform.bar[0].value, 65535u);
  EXPECT_EQ(Count(BarCall::Step), 0u);
  ASSERT_EQ(Count(BarCall::Position), 131070u);
  EXPECT_EQ(platform.bar[1].value, 1u);              // after the first line
  EXPECT_EQ(platform.bar[1 + 65534].value, 32768u);  // after line 65535
  EXPECT_EQ(platform.bar.back().value, 65535u);      // after the last
}

TEST_F(ReplaceLoopTest, CancelStopsAfterTheLineInHand) {
  WriteBytes(dir / "a.txt", "1\n2\n3\n4\n");
  WriteBytes(dir / "b.txt", "5\n6\n7\n8\n");
  std::u16string text;
  for (int i = 1; i <= 8; ++i) text += (i <= 4 ? u"a.txt(" : u"b.txt(") + Decimal((i - 1) % 4 + 1) + u"): new\n";
  // Cancel is pressed while line 5 is handled (when b.txt is taken up).
  platform.onShowText = [&] {
    if (platform.Control(Field::FileInHand) == u"b.txt") RequestCancel(job);
  };
  RunReplaceLoop(job, text);
  EXPECT_EQ(job.processedLines, 5u);
  EXPECT_EQ(job.skippedLines, 0u);
  EXPECT_EQ(Count(BarCall::Step), 5u);
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "new\nnew\nnew\nnew\n");  // saved by the switch
  RequestCancel(job);  // a second press changes nothing
  EXPECT_EQ(job.cancelRequested.load(), 1);
}

TEST_F(ReplaceLoopTest, WorkerRunsLoopReportAndClose) {
  WriteBytes(dir / "a.txt", "1\n");
  ReplaceWorker(job, u"a.txt(1): x");
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "x\n");
  EXPECT_EQ(platform.closes, 1);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text.substr(0, 8), u"1行置換しました");
  EXPECT_EQ(job.messageLog, nullptr);

  // The same job again without a Setup: an error, and nothing runs.
  WriteBytes(dir / "a.txt", "1\n");
  ReplaceWorker(job, u"a.txt(1): x");
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "1\n");
  EXPECT_EQ(platform.closes, 2);
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[1].style, BoxStyle::Error);

  // After a failed Setup its messages are shown, since no log will hold them.
  const std::u16string notADirectory = U16(dir / "a.txt");
  EXPECT_EQ(SetupJob(job, notADirectory.c_str()), SetupResult::Failed);
  ReplaceWorker(job, u"a.txt(1): x");
  ASSERT_EQ(platform.boxes.size(), 3u);
  EXPECT_NE(platform.boxes[2].text.find(u"◆指定されたベースディレクトリはディレクトリではありません。\n" + notADirectory),
            std::u16string::npos);
  EXPECT_EQ(job.messageLog, nullptr);

  // Each run's counters start from its own Setup.
  const std::u16string base = U16(dir.path());
  platform.tick = 500;
  ASSERT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
  platform.tick = 1700;
  ReplaceWorker(job, u"a.txt(1): y");
  EXPECT_EQ(platform.boxes.back().text, u"1行置換しました（0分 1秒 200）。");
  EXPECT_EQ(job.processedFiles, 1u);
}

}  // namespace
}  // namespace tarnwick::testing
