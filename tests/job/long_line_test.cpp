// The long-line question of the grep-line handling: which lines it is asked
// of, what the confirmation shows, every answer, and "do not ask again" for
// the rest of the run.
#include <gtest/gtest.h>

#include "job/grep_line.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

// Feeds single grep results to HandleGrepLine against a document placed straight into
// job.currentFile, and checks when a long line raises the confirmation, what each answer does to
// the line, and how a remembered answer stands in for the dialog. Answers are queued in
// platform.confirmAnswers before the call, and the dialogs shown are collected in
// platform.confirms. job.dontAskAgain and job.lastAnswer outlive a call, so a test that loops over
// cases has to put back the state its earlier cases may have changed.
class LongLineTest : public JobTest {
 protected:
  // A document in hand, as if an earlier line had opened it.
  TextFile& InHand(std::string_view bytes, KanjiCode kind, const std::string& name = "doc.txt") {
    job.currentFile = Document(bytes, kind, name);
    // Refers to the document the job holds now; the next InHand replaces that document, so take a
    // new reference each time.
    return *job.currentFile;
  }
  // n counts from 1 as in grep output, while doc.line() counts from 0: Replace(17, ...) changes
  // doc.line(16). The name must be the one given to InHand, or the result names a different file.
  LineOutcome Replace(std::uint32_t n, const std::string& text, const std::string& name = "doc.txt") {
    return HandleGrepLine(job, U16(name + "(" + std::to_string(n) + "): " + text));
  }
};

// The rule is asked of the line as it stands in the file, whatever the new
// text: a long line's grep text may have been cut by the tool that printed
// it. A line whose text does not change is never asked about.
TEST_F(LongLineTest, RuleByKindOnThePresentLine) {
  const std::u16string kanji(1024, u'漢'), outside(1000, u'\u4E02');  // U+4E02 is not in code page 932
  const std::string a2047(2047, 'a'), a2048(2048, 'a');
  const struct {
    const char* why;
    KanjiCode kind;
    std::string line;  // the present line's bytes
    std::u16string text;
    LineOutcome unasked;  // the outcome when the rule does not ask
    bool asks;
  } cases[] = {
      {"Shift_JIS 2047 bytes", KC_SJIS, a2047, u"x", LineOutcome::Replaced, false},
      {"Shift_JIS 2048 bytes", KC_SJIS, a2048, u"x", LineOutcome::Replaced, true},
      {"Shift_JIS 1024 kanji: 2048 bytes", KC_SJIS, Encode(U8(kanji), "CP932"), u"x", LineOutcome::Replaced, true},
      {"UTF-7 2048 bytes", KC_UTF7, a2048, u"x", LineOutcome::Replaced, true},
      {"UTF-8 3000 ASCII: weight 3000", KC_UTF8N, std::string(3000, 'a'), u"x", LineOutcome::Replaced, true},
      {"UTF-8 600 ASCII: weight 600", KC_UTF8N, std::string(600, 'a'), u"x", LineOutcome::Replaced, false},
      {"UTF-8 2047 ASCII after the signature", KC_UTF8, "\xEF\xBB\xBF" + a2047, u"x", LineOutcome::Replaced, false},
      {"UTF-16LE 1024 kanji: weight 2048", KC_UTF16LE_NOBOM, Utf16Le(kanji), u"x", LineOutcome::Replaced, true},
      {"UTF-16LE 1023 kanji", KC_UTF16LE_NOBOM, Utf16Le(kanji.substr(1)), u"x", LineOutcome::Replaced, false},
      {"UTF-16LE 1000 units outside code page 932: weight 4000", KC_UTF16LE_NOBOM, Utf16Le(outside), u"x",
       LineOutcome::Replaced, true},
      {"UTF-16BE 1024 kanji", KC_UTF16BE_NOBOM, Encode(U8(kanji), "UTF-16BE"), u"x", LineOutcome::Replaced, true},
      {"a short line given a long text", KC_SJIS, "x", std::u16string(2048, u'a'), LineOutcome::Replaced, false},
      {"a long line given a cut text", KC_SJIS, a2048, u"aaaa", LineOutcome::Replaced, true},
      {"a long line given its own text", KC_SJIS, a2048, std::u16string(2048, u'a'), LineOutcome::Unchanged, false},
      {"a long UTF-16 line given its own text", KC_UTF16LE_NOBOM, Utf16Le(kanji), kanji, LineOutcome::Unchanged,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    platform.confirms.clear();
    platform.confirmAnswers = {{ConfirmAnswer::Skip}};
    job.lastAnswer = ConfirmAnswer::None;
    InHand(c.line, c.kind);
    EXPECT_EQ(Replace(1, U8(c.text)), c.asks ? LineOutcome::LongLineKept : c.unasked);
    EXPECT_EQ(platform.confirms.size(), c.asks ? 1u : 0u);
  }
  EXPECT_EQ(Cp932Weight(std::u16string(u"a漢\u4E02\u0000\xD800", 5)), 1u + 2 + 4 + 4 + 4);
}

// The question shows the whole present line beside the proposed text.
TEST_F(LongLineTest, ConfirmationShowsTheLineAndItsProposal) {
  std::string content;
  for (int i = 1; i < 17; ++i) content += "short\n";
  const std::string present(2048, 'o');
  content += present + "\n";
  TextFile& doc = InHand(content, KC_SJIS, "long.txt");
  EXPECT_EQ(Replace(17, "cut", "long.txt"), LineOutcome::Replaced);
  ASSERT_EQ(platform.confirms.size(), 1u);
  EXPECT_EQ(platform.confirms[0].heading, u"置換対象行（17）が規定（2048バイト）以上です。");
  EXPECT_EQ(platform.confirms[0].path, U16(dir / "long.txt"));
  EXPECT_EQ(platform.confirms[0].currentText, U16(present));
  EXPECT_EQ(platform.confirms[0].proposedText, u"cut");
  EXPECT_EQ(doc.line(16).bytes(), "cut");
  EXPECT_EQ(doc.line(16).eol(), "\n");
}

TEST_F(LongLineTest, EveryAnswerOfTheConfirmation) {
  const std::string old(2100, 'o'), proposed = "proposed";
  const struct {
    const char* why;
    ConfirmScript answer;
    LineOutcome result;
    std::string bytes;
    bool cancelled;
    bool modified;
  } cases[] = {
      {"replace with the edited text", {ConfirmAnswer::Replace, false, u"edited"}, LineOutcome::Replaced, "edited",
       false, true},
      {"replace with an emptied text", {ConfirmAnswer::Replace, false, u""}, LineOutcome::Replaced, "", false, true},
      {"replace as proposed", {ConfirmAnswer::Replace, false, std::nullopt}, LineOutcome::Replaced, proposed, false,
       true},
      {"an edit back to the line's own text writes nothing", {ConfirmAnswer::Replace, false, U16(old)},
       LineOutcome::Unchanged, old, false, false},
      {"skip", {ConfirmAnswer::Skip}, LineOutcome::LongLineKept, old, false, false},
      {"cancel everything", {ConfirmAnswer::CancelAll}, LineOutcome::LongLineKept, old, true, false},
      {"Esc or the close box", {ConfirmAnswer::Dismissed}, LineOutcome::LongLineKept, old, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    job.cancelRequested = 0;
    job.dontAskAgain = false;
    job.lastAnswer = ConfirmAnswer::None;
    platform.confirmAnswers = {c.answer};
    TextFile& doc = InHand(old + "\r\n", KC_SJIS);
    EXPECT_EQ(Replace(1, proposed), c.result);
    EXPECT_EQ(doc.line(0).bytes(), c.bytes);
    EXPECT_EQ(doc.line(0).eol(), "\r\n");
    EXPECT_EQ(doc.modified(), c.modified);
    EXPECT_EQ(job.cancelRequested.load(), c.cancelled ? 1 : 0);
    EXPECT_FALSE(job.editedText.has_value());
  }
}

TEST_F(LongLineTest, DoNotAskAgainCarriesTheAnswerThroughTheRun) {
  const std::string longText(2100, 'L');
  // Esc leaves the check box's state as it was, even when ticked.
  platform.confirmAnswers = {{ConfirmAnswer::Dismissed, true}, {ConfirmAnswer::Skip, true}};
  const std::string longLine(2100, 'o');
  InHand(longLine + "\n" + longLine + "\n" + longLine + "\nshort", KC_SJIS);
  EXPECT_EQ(Replace(1, longText), LineOutcome::LongLineKept);
  EXPECT_FALSE(job.dontAskAgain);
  EXPECT_EQ(Replace(2, longText), LineOutcome::LongLineKept);
  EXPECT_TRUE(job.dontAskAgain);
  EXPECT_EQ(Replace(3, longText), LineOutcome::LongLineKept);  // no dialog: the remembered answer
  EXPECT_EQ(platform.confirms.size(), 2u);
  EXPECT_EQ(Replace(4, "short is replaced"), LineOutcome::Replaced);

  // Remembered "replace": later long lines get the grep text, not an old edit.
  job.dontAskAgain = false;
  platform.confirmAnswers = {{ConfirmAnswer::Replace, true, u"edited once"}};
  TextFile& second = InHand(longLine + "\n" + longLine, KC_SJIS);
  EXPECT_EQ(Replace(1, longText + "1"), LineOutcome::Replaced);
  EXPECT_EQ(Replace(2, longText + "2"), LineOutcome::Replaced);
  EXPECT_EQ(second.line(0).bytes(), "edited once");
  EXPECT_EQ(second.line(1).bytes(), longText + "2");
  EXPECT_EQ(platform.confirms.size(), 3u);
}

TEST_F(LongLineTest, NotAskingBeforeAnyAnswerKeepsTheLine) {
  const std::string present(2048, 'x');
  TextFile& doc = InHand(present, KC_SJIS);
  job.dontAskAgain = true;
  EXPECT_EQ(job.lastAnswer, ConfirmAnswer::None);
  const std::string longText(2048, 'L');
  EXPECT_EQ(Replace(1, longText), LineOutcome::LongLineKept);
  EXPECT_TRUE(platform.confirms.empty());
  EXPECT_EQ(doc.line(0).bytes(), present);
  EXPECT_EQ(Messages().back(),
            u"◆対象行が長いので置換しませんでした。\n" + U16(dir / "doc.txt") + u"(1): " + U16(longText));
}

}  // namespace
}  // namespace tarnwick::testing
