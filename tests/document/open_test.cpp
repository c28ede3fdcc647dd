// The decision on open: whole files opened, decided and split as the job
// gets them, and a file that cannot be read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "document/open.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

class DecideFileTest : public JobTest {
 protected:
  std::optional<KanjiCode> Decide(const std::string& bytes, std::unique_ptr<TextFile>& doc,
                                  GuessFunction guess = nullptr) {
    WriteBytes(dir / "f", bytes);
    return OpenAndDecideKind(platform, job, U16(dir / "f"), doc, guess);
  }
};

TEST_F(DecideFileTest, WholeFiles) {
  const std::string text = "あいう漢字\r\n";
  const struct {
    const char* why;
    std::string bytes;
    KanjiCode kind;
  } cases[] = {
      {"empty file", "", KC_UTF8N},
      {"a single zero byte", "\0"s, KC_DATA},
      {"begins 00 00", "\0\0abc"s, KC_DATA},
      {"even size with FF FE", "\xFF\xFE\x41\x00"s, KC_UTF16LE},
      {"even size with FE FF", "\xFE\xFF\x00\x41"s, KC_UTF16BE},
      {"7-bit text", "hello\r\n", KC_ASCII},
      {"ISO-2022-JP closed before each line end", Encode("あいう\n漢字\n", "ISO-2022-JP"), KC_JIS},
      {"Shift_JIS", Encode(text, "CP932"), KC_SJIS},
      {"EUC-JP", Encode(text, "EUC-JP"), KC_EUC},
      {"UTF-8", text, KC_UTF8N},
      {"UTF-8 with signature", "\xEF\xBB\xBF" + text, KC_UTF8},
      {"UTF-16LE without mark", Encode("あいう abc\r\n", "UTF-16LE"), KC_UTF16LE_NOBOM},
      {"UTF-16BE without mark", Encode("あいう abc\r\n", "UTF-16BE"), KC_UTF16BE_NOBOM},
      {"UTF-7", "+ZeVnLIqe-", KC_UTF7},
      {"legacy tie goes to Shift_JIS", "\x8F\xB0\xA1", KC_SJIS},
      {"a legacy tie of even size reads as UTF-16 first", "\xE0\xA1\xE0\xA1", KC_UTF16BE_NOBOM},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TextFile> doc;
    EXPECT_EQ(Decide(c.bytes, doc), c.kind) << c.why;
    ASSERT_NE(doc, nullptr) << c.why;
    if (IsTextKind(c.kind)) {
      EXPECT_EQ(doc->kind(), c.kind) << c.why;
      EXPECT_GE(doc->lineCount(), 1u) << c.why;
    } else {
      EXPECT_EQ(doc->kind(), KC_UNKNOWN) << c.why;  // not text: no kind set, no lines
      EXPECT_EQ(doc->lineCount(), 0u) << c.why;
    }
  }
}

TEST_F(DecideFileTest, TheGuessDecidesOnlyWhereTheDetectorsCannot) {
  std::unique_ptr<TextFile> doc;
  // Broken legacy bytes: the guess's Shift_JIS is taken and the file is edited.
  auto sjis = [](const std::uint8_t*, std::size_t) { return "Shift_JIS"; };
  auto none = [](const std::uint8_t*, std::size_t) { return ""; };
  auto utf32 = [](const std::uint8_t*, std::size_t) { return "UTF-32"; };
  EXPECT_EQ(Decide("\x82\xA0\x82\r\n", doc, sjis), KC_SJIS);
  EXPECT_EQ(Decide("\x82\xA0\x82\r\n", doc, none), KC_UNKNOWN);
  EXPECT_EQ(Decide("\x82\xA0\x82\r\n", doc, utf32), KC_UNKNOWN);
  // A clean legacy answer wins whatever the guess says.
  EXPECT_EQ(Decide(Encode("あいう\r\n", "EUC-JP"), doc, sjis), KC_EUC);
  // The signature decides whatever the others say.
  EXPECT_EQ(Decide("\xFF\xFE\x41\x00"s, doc, sjis), KC_UTF16LE);
}

TEST_F(DecideFileTest, UnopenableFileGivesNoDocument) {
  std::unique_ptr<TextFile> doc;
  EXPECT_EQ(OpenAndDecideKind(platform, job, U16(dir / "missing"), doc), std::nullopt);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(job.skippedFiles, 1u);
}

// A document needs no job: what it meets goes to the reporter it is given,
// in order, and nothing reaches the display, the boxes or the job's log.
TEST_F(DecideFileTest, ReportsGoToTheReporterGivenAndNowhereElse) {
  struct Recorder final : DocumentReporter {
    void CaptureSystemError() override { calls.push_back(u"capture"); }
    void Message(std::u16string_view text) override { calls.push_back(u"message " + std::u16string(text)); }
    void SkippedFile() override { calls.push_back(u"skipped"); }
    void UndecodableLine(std::u16string_view text) override { calls.push_back(u"undecodable " + std::u16string(text)); }
    std::vector<std::u16string> calls;
  } recorder;
  const std::u16string missing = U16(dir / "missing");
  std::unique_ptr<TextFile> doc;
  EXPECT_EQ(OpenAndDecideKind(platform, recorder, missing, doc), std::nullopt);
  WriteBytes(dir / "s.txt", "\x82\r\n");  // a Shift_JIS lead byte without its trail
  auto sjis = [](const std::uint8_t*, std::size_t) { return "Shift_JIS"; };
  ASSERT_EQ(OpenAndDecideKind(platform, recorder, U16(dir / "s.txt"), doc, sjis), KC_SJIS);
  EXPECT_EQ(doc->line(0).Text(recorder), u"");
  EXPECT_EQ(recorder.calls, (std::vector<std::u16string>{
                                u"capture", u"message ◆ファイルを開けませんでした。\n" + missing, u"skipped",
                                u"undecodable ◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" +
                                    U16(dir / "s.txt") + u"\n"}));
  EXPECT_TRUE(platform.texts.empty());
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(job.skippedFiles, 0u);
}

}  // namespace
}  // namespace tarnwick::testing
