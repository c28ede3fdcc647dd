// Not a test: scripts/screenshots runs this to hold each dialog still while
// it photographs the screen. For every picture the program writes
// NAME.ready (the window's geometry, as ImageMagick's -crop wants it) into
// the directory named by TARNWICK_SCREENSHOT_DIR and waits for NAME.done.
#include <gtest/gtest.h>

#include <cwchar>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

std::wstring ShotDirectory() {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(L"TARNWICK_SCREENSHOT_DIR", value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value) : std::wstring();
}

bool Photograph(const std::wstring& name, HWND window) {
  const std::wstring directory = ShotDirectory();
  RECT rect{};
  GetWindowRect(window, &rect);
  const std::string geometry = std::to_string(rect.right - rect.left) + "x" +
                               std::to_string(rect.bottom - rect.top) + "+" + std::to_string(rect.left) +
                               "+" + std::to_string(rect.top) + "\n";
  const std::wstring ready = directory + L"\\" + name + L".ready";
  const std::wstring done = directory + L"\\" + name + L".done";
  DeleteFileW(done.c_str());
  WriteBytes(ready + L".part", geometry);
  MoveFileW((ready + L".part").c_str(), ready.c_str());
  for (int i = 0; i < 6000; ++i) {
    if (FileExists(done)) {
      DeleteFileW(done.c_str());
      return true;
    }
    Sleep(10);
  }
  return false;
}

TEST(Screenshots, DISABLED_ProgressConfirmationAndSummary) {
  ASSERT_FALSE(ShotDirectory().empty()) << "set TARNWICK_SCREENSHOT_DIR";
  // On the prefix's drive C:, so that the pictures show a plain path.
  const std::wstring directory = FreshDirectory(W("C:\\作業"));
  std::string cat, dog;
  std::wstring grep;
  for (int i = 1; i <= 400; ++i) {
    cat += Encode("CP932", W("吾輩は猫である。") + std::to_wstring(i)) + "\r\n";
    grep += W("資料\\猫.txt(") + std::to_wstring(i) + L"): " + W("名前はまだ無い。") + std::to_wstring(i) + L"\r\n";
  }
  dog = Encode("CP932", W("短い一行目")) + "\r\n" + Encode("CP932", std::wstring(1100, L'犬')) + "\r\n";
  grep += W("資料\\犬.txt(2): ここを置換します。") + L"\r\n" + W("資料\\無い.txt(1): x") + L"\r\n";
  CreateDirectoryW((directory + W("\\資料")).c_str(), nullptr);
  WriteBytes(directory + W("\\資料\\猫.txt"), cat);
  WriteBytes(directory + W("\\資料\\犬.txt"), dog);

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  bool progressTaken = false, confirmTaken = false, summaryTaken = false;
  // The progress dialog is held still from its own thread, so that the run
  // waits (at its next update) while the picture is taken.
  HostWindow::OnApp([&] {
    HWND progress = run.watcher.progress();
    RedrawWindow(progress, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    progressTaken = Photograph(L"progress", progress);
  });
  run.watcher.WhileProgress([&](Dialog& progress) {
    if (std::wcstol(progress.Text(1003).c_str(), nullptr, 10) < 150) return false;
    PostMessageW(run.host.handle(), WM_APP, 0, 0);
    return true;
  });
  run.watcher.Expect(DialogKind::Confirm, L"Tarnwick", [&](Dialog& dialog) {
    confirmTaken = Photograph(L"confirm", dialog.handle());
    dialog.Press(IDOK);
  });
  const RunSeen seen =
      run.Run(grep, IDNO, [&](Dialog& box) { summaryTaken = Photograph(L"summary", box.handle()); });
  HostWindow::OnApp(nullptr);

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(progressTaken);
  EXPECT_TRUE(confirmTaken);
  EXPECT_TRUE(summaryTaken);
}

}  // namespace
}  // namespace tarnwick::wintest
