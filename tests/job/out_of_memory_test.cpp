// Running out of memory: a file that cannot be held is that file's failure
// and the run goes on; a failure anywhere else on the job's thread or the
// platform's committer still ends the run properly, with the finished saves
// in place, the summary and the log, and nothing left prepared.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>

#include "job/final_report.h"
#include "job/job_loop.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

class OutOfMemoryTest : public JobTest {
 protected:
  // Every file of the run's directory: its edits are in place, and no new
  // file was left beside an original.
  std::vector<std::string> Names() { return DirNames(dir.path()); }
};

TEST_F(OutOfMemoryTest, AFileThatCannotBeHeldIsSkippedAndTheRunGoesOn) {
  const struct {
    const char* why;
    bool readAhead;
    int failures;  // reads that run out of memory, from the first
    std::vector<std::u16string> messages;
    const char* b;
  } cases[] = {
      {"the job's read", false, 1, {u"◆メモリが足りないのでファイルを開けませんでした。\n" + U16(dir / "a.txt")}, "B\n"},
      // Readers that run out of memory leave the files to the job, which
      // runs out as well and reports each.
      {"every read, ahead and by the job", true, 1000,
       {u"◆メモリが足りないのでファイルを開けませんでした。\n" + U16(dir / "a.txt"),
        u"◆メモリが足りないのでファイルを開けませんでした。\n" + U16(dir / "b.txt")},
       "b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WriteBytes(dir / "a.txt", "a\n");
    WriteBytes(dir / "b.txt", "b\n");
    ASSERT_EQ(SetupJob(job, U16(dir.path()).c_str()), SetupResult::Ready);
    job.readAhead = c.readAhead;
    platform.ThrowAtStep(Step::MapView, c.failures);
    RunReplaceLoop(job, u"a.txt(1): A\nb.txt(1): B\n");
    platform.ThrowAtStep(Step::MapView, 0);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(job.skippedFiles, c.messages.size());
    platform.boxAnswers = {BoxAnswer::No};
    FinishReplaceJob(job);
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "a\n");
    EXPECT_EQ(ReadBytes(dir / "b.txt"), c.b);
  }
}

// The job's thread fails where no file can take the failure (here the
// display, after the second line): the run stops as after a cancel.
TEST_F(OutOfMemoryTest, AFailureInTheRunEndsItAsACancel) {
  WriteBytes(dir / "a.txt", "a\n");
  WriteBytes(dir / "b.txt", "b\n");
  WriteBytes(dir / "c.txt", "c\n");
  platform.SetDeferredSaves(true, 1000, 1u << 30);
  bool thrown = false;
  platform.onShowText = [&] {
    if (job.processedLines == 2 && !thrown) {
      thrown = true;
      throw std::bad_alloc();
    }
  };
  platform.boxAnswers = {BoxAnswer::Yes};  // write the log
  ReplaceWorker(job, u"a.txt(1): A\nb.txt(1): B\nc.txt(1): C\n");

  EXPECT_TRUE(IsCancelRequested(job));
  EXPECT_FALSE(job.prepared);
  EXPECT_EQ(job.messageLog, nullptr);
  EXPECT_EQ(platform.closes, 1);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text.rfind(u"キャンセルしましたが、", 0), 0u);
  // a.txt was finished and is written; b.txt, in hand, is dropped unsaved.
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "A\n");
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "b\n");
  EXPECT_EQ(ReadBytes(dir / "c.txt"), "c\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  const std::string log = ReadBytes(module / "Tarnwick.log");
  EXPECT_NE(log.find(Utf16Le(u"◆メモリが足りないので置換を中断しました。\n" + U16(dir / "b.txt") + u"\r\n")), std::string::npos);
}

// The platform's committer runs out of memory while it puts a batch in
// place: that batch waits for the end of the run instead, and nothing of it
// is lost.
TEST_F(OutOfMemoryTest, ACommitterFailureLeavesItsBatchToTheEnd) {
  std::string results;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    WriteBytes(dir / name, "x\n");
    results += std::string(name) + "(1): " + name + "\n";
  }
  platform.SetDeferredSaves(true, 1, 1u << 30);
  platform.ThrowAtStep(Step::PutInPlace, 1);
  RunReplaceLoop(job, U16(results));
  // The committer, not the end of the run, is the one that fails.
  for (int i = 0; i < 500 && platform.ThrowsLeft(Step::PutInPlace) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(platform.ThrowsLeft(Step::PutInPlace), 0);
  platform.boxAnswers = {BoxAnswer::No};
  FinishReplaceJob(job);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) EXPECT_EQ(ReadBytes(dir / name), name + "\n"s);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(job.processedFiles, 4u);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace tarnwick::testing
