// The long-line confirmation as the user meets it: what it shows, each of
// its answers, the "do not ask again" box, and edited texts of any length.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

constexpr int kHeading = 1007, kPath = 1008, kCurrent = 1009, kProposed = 1010, kDoNotAsk = 1011;
constexpr int kSkip = 1012, kCancelAll = 1013;

// Seven Shift_JIS lines; 2, 3, 4, 6 and 7 are 2200 bytes long. The question
// is asked of the line as it will be written, so the tests give long texts
// (Long) where they want it asked; a short text for a long line is written
// without a question.
std::vector<std::wstring> LongFileLines() {
  return {W("短い一行目"),        std::wstring(1100, L'あ'), std::wstring(1100, L'い'),
          std::wstring(1100, L'う'), W("短い五行目"),        std::wstring(1100, L'え'),
          std::wstring(1100, L'お')};
}

// A text of 2048 bytes or more in Shift_JIS: the given words, then 1100
// times "か".
std::wstring Long(const std::wstring& words) { return words + std::wstring(1100, L'か'); }

std::string ShiftJisFile(const std::vector<std::wstring>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += Encode("CP932", line) + "\r\n";
  return bytes;
}

struct Seen {
  std::wstring heading, path, current, proposed;
  bool checkedAtOpen = true;
  HWND owner = nullptr;
};

// One run over long.txt: each confirmation gets the next answer in turn.
struct ConfirmRun {
  std::wstring directory, path;
  std::wstring summary;
  Counters counters;
  std::vector<Seen> seen;
  std::vector<std::string> problems;
  HWND progress = nullptr;
};

using Answer = std::function<void(Dialog&)>;

ConfirmRun RunWithAnswers(const std::wstring& name, const std::wstring& grep, std::vector<Answer> answers,
                          int summaryButton) {
  ConfirmRun run;
  run.directory = FreshDirectory(name);
  run.path = run.directory + L"\\long.txt";
  WriteBytes(run.path, ShiftJisFile(LongFileLines()));

  PreparedRun prepared;
  const testing::AssertionResult ready = prepared.Prepare(run.directory);
  if (!ready) {
    run.problems.push_back(ready.message());
    return run;
  }
  for (auto& answer : answers) {
    prepared.watcher.Expect(DialogKind::Confirm, L"Tarnwick", [&run, answer](Dialog& dialog) {
      Seen seen;
      seen.heading = dialog.Text(kHeading);
      seen.path = dialog.Text(kPath);
      seen.current = dialog.Text(kCurrent);
      seen.proposed = dialog.Text(kProposed);
      seen.checkedAtOpen = dialog.Checked(kDoNotAsk);
      seen.owner = dialog.Owner();
      run.seen.push_back(seen);
      answer(dialog);
    });
  }
  const RunSeen seen = prepared.Run(grep, summaryButton);
  run.summary = seen.summary;
  run.counters = seen.counters;
  run.progress = seen.progress;
  run.problems = seen.problems;
  return run;
}

std::string WithLines(std::vector<std::pair<int, std::wstring>> changes) {
  auto lines = LongFileLines();
  for (auto& [number, text] : changes) lines[number - 1] = text;
  return ShiftJisFile(lines);
}

Answer Press(int id) {
  return [id](Dialog& dialog) { dialog.Press(id); };
}
Answer TickThen(Answer answer) {
  return [answer](Dialog& dialog) {
    dialog.Press(kDoNotAsk);
    // The click is posted; wait until the box shows it before answering.
    for (int i = 0; i < 200 && !dialog.Checked(kDoNotAsk); ++i) Sleep(10);
    answer(dialog);
  };
}

TEST(ConfirmDialog, ShowsTheLineAndWritesTheTextAsTheUserEditedIt) {
  const ConfirmRun run = RunWithAnswers(
      L"confirm-edit", L"long.txt(2): " + Long(W("新しい二行目")) + L"\r\n",
      {[](Dialog& dialog) {
        dialog.SetText(kProposed, W("編集した二行目"));
        dialog.Press(IDOK);
      }},
      IDOK);
  EXPECT_EQ(Joined(run.problems), "");
  ASSERT_EQ(run.seen.size(), 1u);
  const Seen& seen = run.seen[0];
  EXPECT_EQ(Narrow(seen.heading), "置換対象行（2）が規定（2048バイト）以上です。");
  EXPECT_EQ(seen.path, run.path);
  EXPECT_EQ(seen.current, std::wstring(1100, L'あ'));
  EXPECT_EQ(seen.proposed, Long(W("新しい二行目")));
  EXPECT_FALSE(seen.checkedAtOpen);
  EXPECT_EQ(seen.owner, run.progress) << "owned by the progress dialog";
  EXPECT_EQ(ParseSummary(run.summary).lines, 1) << Narrow(run.summary);
  EXPECT_TRUE(SameBytes(ReadBytes(run.path), WithLines({{2, W("編集した二行目")}})));
}

// Another program appends to the file while the question waits: the save is
// refused and the file keeps what it was given, the appended line included.
TEST(ConfirmDialog, AFileChangedWhileTheQuestionWaitsIsNotOverwritten) {
  const ConfirmRun run = RunWithAnswers(
      L"confirm-changed", L"long.txt(2): " + Long(W("新しい二行目")) + L"\r\n",
      {[](Dialog& dialog) {
        HANDLE file = CreateFileW(dialog.Text(kPath).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) WriteFile(file, "appended\r\n", 10, &written, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        dialog.Press(IDOK);
      }},
      IDNO);
  EXPECT_EQ(Joined(run.problems), "");
  ASSERT_EQ(run.seen.size(), 1u);
  EXPECT_TRUE(SameBytes(ReadBytes(run.path), ShiftJisFile(LongFileLines()) + "appended\r\n"));
  EXPECT_EQ(ListDirectory(run.directory), std::vector<std::wstring>{L"long.txt"});
}

struct AnswerCase {
  const char* name;
  Answer answer;
  bool replaced;   // line 2 gets the proposed text
  bool cancelled;  // the run stops after line 2
};

void PrintTo(const AnswerCase& test, std::ostream* out) { *out << test.name; }

class ConfirmAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ConfirmAnswer, DecidesTheLineAndTheRestOfTheRun) {
  const AnswerCase& test = GetParam();
  const std::wstring grep = L"long.txt(1): " + W("短い置換") + L"\r\nlong.txt(2): " + Long(W("新しい二行目")) +
                            L"\r\nlong.txt(5): " + W("五行目も置換") + L"\r\n";
  const ConfirmRun run = RunWithAnswers(L"confirm-" + W(test.name), grep, {test.answer}, IDNO);
  EXPECT_EQ(Joined(run.problems), "");
  EXPECT_EQ(run.seen.size(), 1u);

  const Summary summary = ParseSummary(run.summary);
  ASSERT_TRUE(summary.valid) << Narrow(run.summary);
  EXPECT_EQ(summary.cancelled, test.cancelled);
  EXPECT_EQ(summary.asks, !test.replaced) << "a line kept by choice is logged";
  if (test.cancelled) {
    // Line 1 was replaced in memory, then dropped with the unsaved
    // document: it never reached the disk, so it is not counted replaced.
    EXPECT_EQ(summary.lines, 0);
    EXPECT_EQ(run.counters, (Counters{L"0", L"0", L"2", L"0"}));
    EXPECT_TRUE(SameBytes(ReadBytes(run.path), ShiftJisFile(LongFileLines())));
  } else if (test.replaced) {
    EXPECT_EQ(summary.lines, 3);
    EXPECT_TRUE(SameBytes(ReadBytes(run.path),
                          WithLines({{1, W("短い置換")}, {2, Long(W("新しい二行目"))}, {5, W("五行目も置換")}})));
  } else {
    EXPECT_EQ(summary.lines, 2);
    EXPECT_EQ(run.counters, (Counters{L"2", L"1", L"1", L"0"}));
    EXPECT_TRUE(SameBytes(ReadBytes(run.path), WithLines({{1, W("短い置換")}, {5, W("五行目も置換")}})));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmAnswer,
    testing::Values(
        AnswerCase{"replace", Press(IDOK), true, false},
        // Enter in the multi-line field is the default button: the field
        // does not take new lines.
        AnswerCase{"enter_in_field", [](Dialog& d) { d.Key(VK_RETURN, kProposed); }, true, false},
        AnswerCase{"skip", Press(kSkip), false, false},
        AnswerCase{"escape", [](Dialog& d) { d.Key(VK_ESCAPE); }, false, false},
        AnswerCase{"close_box", [](Dialog& d) { d.CloseBox(); }, false, false},
        AnswerCase{"cancel_all", Press(kCancelAll), false, true}),
    [](const testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });

struct DoNotAskCase {
  const char* name;
  std::vector<Answer> answers;
  int dialogs;
  std::vector<std::pair<int, std::wstring>> changes;
};

void PrintTo(const DoNotAskCase& test, std::ostream* out) { *out << test.name; }

class DoNotAskAgain : public testing::TestWithParam<DoNotAskCase> {};

TEST_P(DoNotAskAgain, CarriesTheAnswerOverTheRestOfTheRun) {
  const DoNotAskCase& test = GetParam();
  const std::wstring grep = L"long.txt(2): " + Long(L"2") + L"\r\nlong.txt(3): " + Long(L"3") +
                            L"\r\nlong.txt(5): 5\r\nlong.txt(4): " + Long(L"4") + L"\r\n";
  const ConfirmRun run = RunWithAnswers(L"do-not-ask-" + W(test.name), grep, test.answers, IDNO);
  EXPECT_EQ(Joined(run.problems), "");
  EXPECT_EQ(static_cast<int>(run.seen.size()), test.dialogs);
  for (const Seen& seen : run.seen) EXPECT_FALSE(seen.checkedAtOpen) << "every dialog opens clear";
  EXPECT_EQ(ParseSummary(run.summary).lines, static_cast<int>(test.changes.size())) << Narrow(run.summary);
  EXPECT_TRUE(SameBytes(ReadBytes(run.path), WithLines(test.changes)));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DoNotAskAgain,
    testing::Values(
        // Skipped once with the box ticked: long lines are kept, short ones
        // still replaced, without another dialog.
        DoNotAskCase{"skip", {TickThen(Press(kSkip))}, 1, {{5, L"5"}}},
        // Replaced once with the box ticked: the later long lines take their
        // grep text without asking.
        DoNotAskCase{"replace",
                     {TickThen(Press(IDOK))},
                     1,
                     {{2, Long(L"2")}, {3, Long(L"3")}, {5, L"5"}, {4, Long(L"4")}}},
        // Esc does not record the box: the next long line asks again.
        DoNotAskCase{"escape",
                     {TickThen([](Dialog& d) { d.Key(VK_ESCAPE); }), Press(IDOK), Press(IDOK)},
                     3,
                     {{3, Long(L"3")}, {5, L"5"}, {4, Long(L"4")}}}),
    [](const testing::TestParamInfo<DoNotAskCase>& p) { return std::string(p.param.name); });

TEST(ConfirmDialog, ALineThatCannotBeDecodedIsReportedThenShownEmpty) {
  // A long Shift_JIS line with one code that code page 932 does not assign
  // (85 40): the file is still Shift_JIS, but the line has no UTF-16 text.
  const std::wstring directory = FreshDirectory(L"confirm-undecodable");
  const std::wstring path = directory + L"\\broken.txt";
  const std::string broken = Encode("CP932", std::wstring(600, L'あ')) + "\x85\x40" +
                             Encode("CP932", std::wstring(600, L'い'));
  const std::string before = Encode("CP932", W("一行目")) + "\r\n";
  WriteBytes(path, before + broken + "\r\n");

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  std::wstring failure, current = L"(not shown)";
  HWND failureOwner = run.host.handle();
  run.watcher.Expect(DialogKind::Box, W("変換失敗"), [&](Dialog& box) {
    failure = box.Message();
    failureOwner = box.Owner();
    box.Press(IDOK);
  });
  run.watcher.Expect(DialogKind::Confirm, L"Tarnwick", [&](Dialog& dialog) {
    current = dialog.Text(kCurrent);
    dialog.Press(IDOK);
  });
  const RunSeen seen = run.Run(L"broken.txt(2): " + Long(W("直した")) + L"\r\n");

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_EQ(Narrow(failure), Narrow(W("◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n") + path + L"\n"));
  EXPECT_EQ(failureOwner, nullptr) << "the conversion failure box has no owner";
  EXPECT_EQ(current, L"");
  EXPECT_TRUE(SameBytes(ReadBytes(path), before + Encode("CP932", Long(W("直した"))) + "\r\n"));
}

TEST(ConfirmDialog, ReadsEditedTextsOfAnyLengthWhole) {
  // Around the first read's 4096 characters (4095 needs a second read) and
  // the second's 8192 (8191 needs a third); the empty text leaves an empty
  // line with its line end.
  const int lengths[] = {0, 4094, 4095, 8191};
  const int lines[] = {2, 3, 4, 6};
  auto textOf = [](int length) {
    std::wstring text;
    // Words, not one run of digits: the edit control wraps long runs slowly.
    for (int i = 0; i < length; ++i) {
      text.push_back(i % 16 == 15 ? L' ' : static_cast<wchar_t>(L'0' + (i * 7 + length) % 10));
    }
    return text;
  };
  std::wstring grep;
  std::vector<Answer> answers;
  std::vector<std::pair<int, std::wstring>> changes;
  for (int i = 0; i < 4; ++i) {
    grep += L"long.txt(" + std::to_wstring(lines[i]) + L"): " + Long(L"proposed") + L"\r\n";
    const std::wstring text = textOf(lengths[i]);
    answers.push_back([text](Dialog& dialog) {
      dialog.SetText(kProposed, text);
      dialog.Press(IDOK);
    });
    changes.push_back({lines[i], text});
  }
  const ConfirmRun run = RunWithAnswers(L"confirm-lengths", grep, answers, IDOK);
  EXPECT_EQ(Joined(run.problems), "");
  EXPECT_EQ(ParseSummary(run.summary).lines, 4) << Narrow(run.summary);
  EXPECT_TRUE(SameBytes(ReadBytes(run.path), WithLines(changes)));
}

}  // namespace
}  // namespace tarnwick::wintest
