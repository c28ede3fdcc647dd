// Preparing a run: every check, message and box, in order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "job/setup.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

// Drives SetupJob with real files and a scripted platform, checking the result together with the
// channel each outcome is reported on. A log that cannot be deleted and an empty base each raise a
// box and leave the log lines empty, while a null, non-directory or overlong base is reported as a
// message. Calls within a test share one job and platform, so boxes pile up from call to call
// while messages start afresh.
class SetupTest : public JobTest {};

TEST_F(SetupTest, ResetsTheJobAndRemovesTheOldLog) {
  WriteBytes(U8(LogFilePath(job)), "old log");
  // Stale values from an earlier run, so that the zero count and empty log below can only come
  // from the reset.
  job.processedLines = 7;
  AppendMessage(job, u"left over");
  platform.tick = 1234;
  const std::u16string base = U16(dir.path() + "/");
  ASSERT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
  EXPECT_FALSE(FileExists(U8(LogFilePath(job))));
  EXPECT_EQ(job.processedLines, 0u);
  EXPECT_EQ(job.startTick, 1234u);
  EXPECT_EQ(job.baseDirectory, base);  // stored as given, trailing separator and all
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(job.messageLog->kind(), KC_UTF16LE);
  EXPECT_EQ(job.messageLog->bomLength(), 2u);
  EXPECT_TRUE(job.prepared);
}

TEST_F(SetupTest, EachFailure) {
  WriteBytes(dir / "file.txt", "not a directory");
  const std::u16string file = U16(dir / "file.txt");
  const std::u16string empty;

  // A log file that cannot be deleted: a warning box, and nothing else is looked at.
  WriteBytes(U8(LogFilePath(job)), "locked");
  platform.FailStep(Step::RemoveFile);
  EXPECT_EQ(SetupJob(job, nullptr), SetupResult::Failed);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].owner, BoxOwner::Host);
  EXPECT_EQ(platform.boxes[0].style, BoxStyle::Warning);
  EXPECT_EQ(platform.boxes[0].text,
            u"ログファイルが削除できませんでした\n手動で削除を試みてみてください。\n\n" + LogFilePath(job) +
                u"\ninjected failure\r\n");
  EXPECT_TRUE(LogLines().empty());
  EXPECT_TRUE(job.systemErrorText.empty());
  EXPECT_FALSE(job.prepared);

  // The injected failure is used up by the first call, so this one gets past the log removal and
  // reaches the null check.
  EXPECT_EQ(SetupJob(job, nullptr), SetupResult::Failed);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"◆ベースディレクトリの指定が不正（NULL）です。"});

  EXPECT_EQ(SetupJob(job, empty.c_str()), SetupResult::Failed);
  EXPECT_TRUE(LogLines().empty());
  // Two boxes in total: the null base before this added none.
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[1].text, u"マクロから起動してください。\nメニューから起動しても何も行いません。");
  EXPECT_EQ(platform.boxes[1].style, BoxStyle::Information);
  EXPECT_EQ(platform.boxes[1].owner, BoxOwner::Host);

  const std::u16string before = job.baseDirectory;
  EXPECT_EQ(SetupJob(job, file.c_str()), SetupResult::Failed);
  EXPECT_EQ(Messages(),
            std::vector<std::u16string>{u"◆指定されたベースディレクトリはディレクトリではありません。\n" + file});
  EXPECT_EQ(job.baseDirectory, before);  // a failed check leaves the earlier directory
  EXPECT_EQ(platform.boxes.size(), 2u);
}

TEST_F(SetupTest, OverlongBaseIsRefusedOnWindowsRules) {
  job.pathStyle = PathStyle::Windows;
  std::string deep = dir.path();
  // Each level adds 11 characters and is really created, so the loop ends at the first existing
  // path longer than 260.
  while (deep.size() <= 260) {
    deep += "/0123456789";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  const std::u16string base = U16(deep);
  EXPECT_EQ(SetupJob(job, base.c_str()), SetupResult::Failed);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"◆ベースディレクトリが長すぎます。\n" + base});
  job.pathStyle = PathStyle::Posix;
  // The same directory passes under the other path style, so its length alone caused the refusal.
  EXPECT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
}

}  // namespace
}  // namespace tarnwick::testing
