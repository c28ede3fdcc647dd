// Stopping a run: the Cancel button and Esc in the progress dialog, and a
// message loop that is left through WM_QUIT while the worker still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

constexpr int kLines = 20000;

struct CancelCase {
  const char* name;
  std::function<void(Dialog&)> cancel;
};

void PrintTo(const CancelCase& test, std::ostream* out) { *out << test.name; }

class CancelRun : public testing::TestWithParam<CancelCase> {};

TEST_P(CancelRun, StopsAfterTheLineInHandAndDropsTheUnsavedDocument) {
  const CancelCase& test = GetParam();
  const std::wstring directory = FreshDirectory(L"cancel-" + W(test.name));
  WriteBytes(directory + L"\\done.txt", "before\r\n");
  std::string big;
  std::wstring grep = L"done.txt(1): after\r\n";
  for (int i = 1; i <= kLines; ++i) {
    big += "line " + std::to_string(i) + "\r\n";
    grep += L"big.txt(" + std::to_wstring(i) + L"): replaced " + std::to_wstring(i) + L"\r\n";
  }
  WriteBytes(directory + L"\\big.txt", big);

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  run.watcher.WhileProgress([&](Dialog& progress) {
    if (std::wcstol(progress.Text(1003).c_str(), nullptr, 10) < 20) return false;
    test.cancel(progress);
    return true;
  });
  const RunSeen seen = run.Run(grep);

  EXPECT_EQ(Joined(seen.problems), "");
  const Summary& parsed = seen.parsed;
  ASSERT_TRUE(parsed.valid) << Narrow(seen.summary);
  EXPECT_TRUE(parsed.cancelled) << Narrow(seen.summary);
  EXPECT_FALSE(parsed.asks);
  // The summary counts what the dialog showed: the lines that reached the
  // disk. Those of the dropped document were never written, so they end
  // among the skipped lines.
  EXPECT_EQ(std::to_wstring(parsed.lines), seen.counters.processedLines);
  EXPECT_EQ(parsed.lines, 1) << "done.txt's line alone was written";
  EXPECT_EQ(seen.counters.processedFiles, L"1");
  // The bar moved once for each line handled, and not for the lines left.
  EXPECT_EQ(seen.barUpper, kLines + 1);
  // The cancel came once the counter showed 20 lines, and the bar had
  // moved for each of them; how many more are handled before the cancel
  // lands depends on the machine (fewer in the 32-bit plug-in).
  EXPECT_GE(seen.barPosition, 20);
  EXPECT_LT(seen.barPosition, kLines + 1) << "the run was not stopped";
  EXPECT_EQ(seen.counters.skippedLines, std::to_wstring(seen.barPosition - 1));
  EXPECT_EQ(seen.fileInHand, L"big.txt") << "a cancelled run keeps the file it stopped at";
  EXPECT_EQ(ReadBytes(directory + L"\\done.txt"), "after\r\n");
  EXPECT_TRUE(SameBytes(ReadBytes(directory + L"\\big.txt"), big)) << "the cancelled document was written";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CancelRun,
    testing::Values(CancelCase{"button", [](Dialog& d) { d.Press(IDCANCEL); }},
                    // A second press finds the flag set and changes nothing.
                    CancelCase{"button_twice",
                               [](Dialog& d) {
                                 d.Press(IDCANCEL);
                                 Sleep(30);
                                 d.Press(IDCANCEL);
                               }},
                    CancelCase{"escape", [](Dialog& d) { d.Key(VK_ESCAPE); }}),
    [](const testing::TestParamInfo<CancelCase>& p) { return std::string(p.param.name); });

TEST(ReplaceLoop, LeftThroughWmQuitWaitsForTheWorkerAndPassesTheQuitOn) {
  // The worker sits in the confirmation dialog when the editor's thread is
  // told to quit: Replace must not return under it.
  const std::wstring directory = FreshDirectory(L"quit-mid-run");
  const std::string original = Encode("CP932", W("短い一行目")) + "\r\n" +
                               Encode("CP932", std::wstring(1100, L'あ')) + "\r\n" +
                               Encode("CP932", W("短い三行目")) + "\r\n";
  WriteBytes(directory + L"\\long.txt", original);

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));

  const DWORD editorThread = GetCurrentThreadId();
  bool returnedWhileAsking = true, returnedBeforeSummary = true;
  run.watcher.Expect(DialogKind::Confirm, L"Tarnwick", [&](Dialog& dialog) {
    PostThreadMessageW(editorThread, WM_QUIT, 42, 0);
    Sleep(500);
    returnedWhileAsking = run.replaceReturned;
    dialog.Press(IDOK);
  });
  // The question is asked of the line as it will be written: a long text.
  const RunSeen seen = run.Run(L"long.txt(2): " + std::wstring(2100, L'n') + L"\r\nlong.txt(3): " + W("三行目も") +
                                   L"\r\n",
                               IDOK,
                               [&](Dialog&) {
                                 Sleep(200);
                                 returnedBeforeSummary = run.replaceReturned;
                               });
  MSG quit{};
  const bool quitPassedOn = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_FALSE(returnedWhileAsking) << "Replace returned while its worker was asking";
  EXPECT_FALSE(returnedBeforeSummary) << "Replace returned before the worker's summary";
  EXPECT_TRUE(quitPassedOn) << "the editor's loop never gets its WM_QUIT";
  EXPECT_EQ(quit.wParam, 42u);
  // Quitting cancels: line 2 was replaced in memory, line 3 never handled,
  // and the document was dropped unsaved, so nothing counts as replaced.
  EXPECT_TRUE(seen.parsed.valid && seen.parsed.cancelled) << Narrow(seen.summary);
  EXPECT_EQ(seen.parsed.lines, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(directory + L"\\long.txt"), original));
  EXPECT_FALSE(IsWindow(seen.progress));
}

}  // namespace
}  // namespace tarnwick::wintest
