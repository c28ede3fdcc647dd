// The long-line question of the grep-line handling: what the confirmation
// shows, every answer, and "do not ask again" for the rest of the run.
#include <gtest/gtest.h>

#include "job/grep_line.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

class LongLineTest : public JobTest {
 protected:
  // A document in hand, as if an earlier line had opened it.
  TextFile& InHand(std::string_view bytes, KanjiCode kind, const std::string& name = "doc.txt") {
    job.currentFile = Document(bytes, kind, name);
    return *job.currentFile;
  }
  LineOutcome Replace(std::uint32_t n, const std::string& text, const std::string& name = "doc.txt") {
    return HandleGrepLine(job, U16(name + "(" + std::to_string(n) + "): " + text));
  }
};

TEST_F(LongLineTest, ConfirmationShowsTheLineAndItsProposal) {
  std::string content;
  for (int i = 1; i < 17; ++i) content += "short\n";
  content += std::string(2048, 'L') + "\n";
  TextFile& doc = InHand(content, KC_SJIS, "long.txt");
  EXPECT_EQ(Replace(17, "proposed", "long.txt"), LineOutcome::Replaced);
  ASSERT_EQ(platform.confirms.size(), 1u);
  EXPECT_EQ(platform.confirms[0].heading, u"置換対象行（17）が規定（2048バイト）以上です。");
  EXPECT_EQ(platform.confirms[0].path, U16(dir / "long.txt"));
  EXPECT_EQ(platform.confirms[0].currentText, std::u16string(2048, u'L'));
  EXPECT_EQ(platform.confirms[0].proposedText, u"proposed");
  EXPECT_EQ(doc.line(16).bytes(), "proposed");
  EXPECT_EQ(doc.line(16).eol(), "\n");
}

TEST_F(LongLineTest, EveryAnswerOfTheConfirmation) {
  const std::string longLine(2100, 'L');
  const struct {
    const char* why;
    ConfirmScript answer;
    LineOutcome result;
    std::string bytes;
    bool cancelled;
  } cases[] = {
      {"replace with the edited text", {ConfirmAnswer::Replace, false, u"edited"}, LineOutcome::Replaced, "edited", false},
      {"replace with an emptied text", {ConfirmAnswer::Replace, false, u""}, LineOutcome::Replaced, "", false},
      {"replace as proposed", {ConfirmAnswer::Replace, false, std::nullopt}, LineOutcome::Replaced, "grep", false},
      {"skip", {ConfirmAnswer::Skip}, LineOutcome::LongLineKept, longLine, false},
      {"cancel everything", {ConfirmAnswer::CancelAll}, LineOutcome::LongLineKept, longLine, true},
      {"Esc or the close box", {ConfirmAnswer::Dismissed}, LineOutcome::LongLineKept, longLine, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    job.cancelRequested = 0;
    job.dontAskAgain = false;
    job.lastAnswer = ConfirmAnswer::None;
    platform.confirmAnswers = {c.answer};
    TextFile& doc = InHand(longLine + "\r\n", KC_SJIS);
    EXPECT_EQ(Replace(1, "grep"), c.result);
    EXPECT_EQ(doc.line(0).bytes(), c.bytes);
    EXPECT_EQ(doc.line(0).eol(), "\r\n");
    EXPECT_EQ(doc.modified(), c.result == LineOutcome::Replaced);
    EXPECT_EQ(job.cancelRequested.load(), c.cancelled ? 1 : 0);
    EXPECT_FALSE(job.editedText.has_value());
  }
}

TEST_F(LongLineTest, DoNotAskAgainCarriesTheAnswerThroughTheRun) {
  const std::string longLine(2100, 'L');
  // Esc leaves the check box's state as it was, even when ticked.
  platform.confirmAnswers = {{ConfirmAnswer::Dismissed, true}, {ConfirmAnswer::Skip, true}};
  InHand(longLine + "\n" + longLine + "\n" + longLine + "\nshort", KC_SJIS);
  EXPECT_EQ(Replace(1, "x"), LineOutcome::LongLineKept);
  EXPECT_FALSE(job.dontAskAgain);
  EXPECT_EQ(Replace(2, "x"), LineOutcome::LongLineKept);
  EXPECT_TRUE(job.dontAskAgain);
  EXPECT_EQ(Replace(3, "x"), LineOutcome::LongLineKept);  // no dialog: the remembered answer
  EXPECT_EQ(platform.confirms.size(), 2u);
  EXPECT_EQ(Replace(4, "short is replaced"), LineOutcome::Replaced);

  // Remembered "replace": later long lines get the grep text, not an old edit.
  job.dontAskAgain = false;
  platform.confirmAnswers = {{ConfirmAnswer::Replace, true, u"edited once"}};
  TextFile& second = InHand(longLine + "\n" + longLine, KC_SJIS);
  EXPECT_EQ(Replace(1, "grep 1"), LineOutcome::Replaced);
  EXPECT_EQ(Replace(2, "grep 2"), LineOutcome::Replaced);
  EXPECT_EQ(second.line(0).bytes(), "edited once");
  EXPECT_EQ(second.line(1).bytes(), "grep 2");
  EXPECT_EQ(platform.confirms.size(), 3u);
}

TEST_F(LongLineTest, NotAskingBeforeAnyAnswerKeepsTheLine) {
  InHand(std::string(2048, 'L'), KC_SJIS);
  job.dontAskAgain = true;
  EXPECT_EQ(job.lastAnswer, ConfirmAnswer::None);
  EXPECT_EQ(Replace(1, "x"), LineOutcome::LongLineKept);
  EXPECT_TRUE(platform.confirms.empty());
  EXPECT_EQ(Messages().back(), u"◆対象行が長いので置換しませんでした。\n" + U16(dir / "doc.txt") + u"(1): x");
}

}  // namespace
}  // namespace tarnwick::testing
