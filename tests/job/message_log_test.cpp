// The message log, the pending system text and the two immediate boxes.
#include <gtest/gtest.h>

#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

class MessageLogTest : public JobTest {};

TEST_F(MessageLogTest, EveryMessageTakesTwoLines) {
  AppendMessage(job, u"◆フォーマットが不正です。\nx(1) y");
  EXPECT_EQ(LogLines(), (std::vector<std::u16string>{u"◆フォーマットが不正です。\nx(1) y", u""}));
  EXPECT_EQ(Hex(job.messageLog->line(1).Bytes()), "0d 00 0a 00");

  // A capture with no message of its own waits for the next message.
  platform.FailStep(Step::RemoveFile);
  EXPECT_FALSE(platform.RemoveFile(u"/nonexistent"));
  CaptureSystemError(job);
  EXPECT_EQ(job.systemErrorText, u"injected failure\r\n");
  AppendMessage(job, u"next");
  EXPECT_EQ(LogLines().back(), u"injected failure\r\n");
  EXPECT_TRUE(job.systemErrorText.empty());
}

TEST_F(MessageLogTest, ShowErrorPutsThePendingTextFirstAndFits) {
  ShowError(job, u"alone");
  job.systemErrorText = u"system\r\n";
  ShowError(job, u"message");
  job.systemErrorText = std::u16string(4000, u's');
  ShowError(job, std::u16string(500, u'm'));
  ASSERT_EQ(platform.boxes.size(), 3u);
  for (const auto& box : platform.boxes) {
    EXPECT_EQ(box.owner, BoxOwner::None);
    EXPECT_EQ(box.caption, u"Tarnwick");
    EXPECT_EQ(box.style, BoxStyle::Error);
  }
  EXPECT_EQ(platform.boxes[0].text, u"alone");
  EXPECT_EQ(platform.boxes[1].text, u"system\r\nmessage");
  // Cut to the 4095 units the buffer holds, never past it.
  EXPECT_EQ(platform.boxes[2].text, std::u16string(4000, u's') + std::u16string(95, u'm'));
  EXPECT_TRUE(job.systemErrorText.empty());
}

TEST_F(MessageLogTest, CaptureKeepsAtMost4095Units) {
  platform.injectedError = std::u16string(5000, u'e');
  platform.FailStep(Step::RemoveFile);
  EXPECT_FALSE(platform.RemoveFile(u"/x"));
  CaptureSystemError(job);
  EXPECT_EQ(job.systemErrorText.size(), 4095u);
}

// Outside a prepared run there is no log: a message goes nowhere and is not
// shown, and a pending system text is not spent on it but waits for the
// first message that a log receives.
TEST_F(MessageLogTest, WithoutALogAMessageGoesNowhereAndThePendingTextWaits) {
  job.messageLog.reset();
  job.systemErrorText = u"pending\r\n";
  AppendMessage(job, u"nowhere to go");
  EXPECT_EQ(job.messageLog, nullptr);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(job.systemErrorText, u"pending\r\n");

  job.messageLog = std::make_unique<TextFile>(u"log", nullptr, 0);
  AppendMessage(job, u"next");
  EXPECT_EQ(LogLines(), (std::vector<std::u16string>{u"next", u"pending\r\n"}));
}

}  // namespace
}  // namespace tarnwick::testing
