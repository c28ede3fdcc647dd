// Setup as the editor's macro calls it: the result block, the boxes it may
// show (owned by the editor's window), the old log file, and the
// conversion library found beside the module.
#include <gtest/gtest.h>

#include <optional>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

// Setup is called through a loaded plug-in with good, bad and absent base directories, and its
// result text, its boxes and the log file are checked. Where a box is due, a DialogWatcher is told
// of it before the call, since the box has to be answered while the call is still running, and
// Finish comes before its problems are read. Further tests look at the raw memory block, a log
// file that is held open, a missing conversion library and a module in a very deep directory.
enum class Base { Directory, DirectoryWithBackslash, Null, Empty, File, Missing };

struct SetupCase {
  const char* name;
  Base base;
  const wchar_t* result;
  const char* box;  // the text of the box it shows, or null for none
};

void PrintTo(const SetupCase& test, std::ostream* out) { *out << test.name; }

class SetupResult : public testing::TestWithParam<SetupCase> {};

TEST_P(SetupResult, GivesItsTextAndShowsOnlyItsOwnBox) {
  const SetupCase& test = GetParam();
  const std::wstring directory = FreshDirectory(L"setup-" + W(test.name));
  WriteBytes(directory + L"\\file.txt", "x");
  // The optional keeps a null pointer apart from an empty string: Base::Null leaves it unset and
  // passes nullptr, which gives ERROR without a box, while Base::Empty passes a real empty string,
  // which brings up the box about starting from a macro.
  std::optional<std::wstring> base;
  switch (test.base) {
    case Base::Directory: base = directory; break;
    case Base::DirectoryWithBackslash: base = directory + L"\\"; break;
    case Base::Null: break;
    case Base::Empty: base = L""; break;
    case Base::File: base = directory + L"\\file.txt"; break;
    case Base::Missing: base = directory + L"\\missing"; break;
  }

  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  HostWindow host;
  // A log left by an earlier run goes, whatever the outcome.
  WriteBytes(plugin.LogPath(), "old log");

  DialogWatcher watcher;
  std::wstring boxText;
  HWND boxOwner = nullptr;
  if (test.box != nullptr) {
    watcher.Expect(DialogKind::Box, L"Tarnwick", [&](Dialog& box) {
      // Text and owner are copied out while the box is still up, because pressing OK closes it.
      boxText = box.Message();
      boxOwner = box.Owner();
      box.Press(IDOK);
    });
  }
  const std::wstring result = plugin.Setup(host.handle(), base ? base->c_str() : nullptr);
  watcher.Finish();

  EXPECT_EQ(Narrow(result), Narrow(test.result));
  EXPECT_EQ(Joined(watcher.Problems()), "");
  if (test.box != nullptr) {
    EXPECT_EQ(Narrow(boxText), test.box);
    EXPECT_EQ(boxOwner, host.handle()) << "Setup's boxes belong to the editor's window";
  }
  // This holds for the ERROR cases too: the old log is gone, and the failed Setup has not written
  // a new one.
  EXPECT_FALSE(FileExists(plugin.LogPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, SetupResult,
    testing::Values(
        SetupCase{"directory", Base::Directory, L"SUCCESS", nullptr},
        SetupCase{"trailing_backslash", Base::DirectoryWithBackslash, L"SUCCESS", nullptr},
        // Missing or wrong directories are only logged; the macro sees ERROR.
        SetupCase{"null", Base::Null, L"ERROR", nullptr},
        SetupCase{"file", Base::File, L"ERROR", nullptr},
        SetupCase{"missing", Base::Missing, L"ERROR", nullptr},
        // Started from the menu: the user is told what to do.
        SetupCase{"empty", Base::Empty, L"ERROR",
                  "マクロから起動してください。\nメニューから起動しても何も行いません。"}),
    [](const testing::TestParamInfo<SetupCase>& p) { return std::string(p.param.name); });

TEST(Setup, ReturnsAMovableBlockOf128BytesOwnedByTheCaller) {
  const std::wstring directory = FreshDirectory(L"setup-block");
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  // A non-const copy, so that data() gives the writable pointer that the raw call is handed.
  std::wstring base = directory;
  HGLOBAL block = plugin.setup(nullptr, base.data());
  ASSERT_NE(block, nullptr);
  // GlobalSize may report more than was asked for when the block was allocated, so 128 is a lower
  // bound.
  EXPECT_GE(GlobalSize(block), 128u);
  void* text = GlobalLock(block);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text, static_cast<void*>(block)) << "a fixed block's handle is its address";
  EXPECT_STREQ(static_cast<const wchar_t*>(text), L"SUCCESS");
  GlobalUnlock(block);
  // GlobalFree returns null on success. Success here also shows that the block is the caller's to
  // free, and it is unlocked first because a locked block must not be freed.
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(Setup, LogFileThatCannotBeDeletedIsReportedWithThePathAndTheSystemText) {
  const std::wstring directory = FreshDirectory(L"setup-locked-log");
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  HostWindow host;
  WriteBytes(plugin.LogPath(), "held");
  // The handle does not share deletion, so deleting the log fails with ERROR_SHARING_VIOLATION,
  // the code whose text the box must end with.
  HANDLE held = CreateFileW(plugin.LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  DialogWatcher watcher;
  std::wstring text;
  HWND owner = nullptr;
  watcher.Expect(DialogKind::Box, L"Tarnwick", [&](Dialog& box) {
    text = box.Message();
    owner = box.Owner();
    box.Press(IDOK);
  });
  const std::wstring result = plugin.Setup(host.handle(), directory.c_str());
  watcher.Finish();
  CloseHandle(held);

  EXPECT_EQ(result, L"ERROR");
  EXPECT_EQ(Joined(watcher.Problems()), "");
  EXPECT_EQ(owner, host.handle());
  const std::wstring expected = W("ログファイルが削除できませんでした\n手動で削除を試みてみてください。\n\n") +
                                plugin.LogPath() + L"\n" + SystemErrorText(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Narrow(text), Narrow(expected));
  EXPECT_EQ(ReadBytes(plugin.LogPath()), "held");
}

// Copies the plug-in alone (without its conversion library) into a directory.
std::wstring LonePluginCopy(const std::wstring& directory) {
  const std::wstring copy = directory + L"\\Tarnwick.hmf";
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
  // stand in a function that returns a string.
  EXPECT_TRUE(CopyFileW(PluginPath().c_str(), copy.c_str(), FALSE));
  return copy;
}

TEST(Setup, WithoutItsConversionLibraryFailsAndTheNextReplaceRunsNothing) {
  const std::wstring directory = FreshDirectory(L"setup-no-library");
  const std::wstring data = directory + L"\\data";
  CreateDirectoryW(data.c_str(), nullptr);
  WriteBytes(data + L"\\a.txt", "one\r\n");
  {
    Plugin plugin(LonePluginCopy(directory));
    ASSERT_TRUE(plugin.loaded());
    // Makes sure that the module in use is the copy, whose directory holds no conversion library,
    // and not the one from the build.
    ASSERT_EQ(plugin.directory(), directory + L"\\");
    HostWindow host;
    // The data directory exists, so the ERROR comes from the missing library and not from the
    // base.
    EXPECT_EQ(plugin.Setup(host.handle(), data.c_str()), L"ERROR");

    DialogWatcher watcher;
    std::wstring text;
    watcher.Expect(DialogKind::Box, L"Tarnwick", [&](Dialog& box) {
      text = box.Message();
      box.Press(IDOK);
    });
    // The line is well formed and names an existing file, so the null result and the untouched
    // a.txt below come from the failed Setup.
    EXPECT_EQ(plugin.Replace(host.handle(), L"a.txt(1): changed\r\n"), nullptr);
    watcher.Finish();
    EXPECT_EQ(Joined(watcher.Problems()), "");
    EXPECT_NE(text.find(L"◆ライブラリの初期化に失敗しました。"), std::wstring::npos)
        << "the failed Setup's reason is shown, since no log will hold it";
    EXPECT_FALSE(IsWindow(watcher.progress())) << "the progress dialog is gone";
  }
  EXPECT_EQ(ReadBytes(data + L"\\a.txt"), "one\r\n");
}

TEST(Setup, FindsItsLibraryBesideAModuleWhosePathIsLongerThanMaxPath) {
  // The module's own path is read into a buffer that grows; a path cut off
  // at 260 characters would look for the library in a directory that is
  // not there, and Setup would fail.
  const std::wstring base = FreshDirectory(L"long-path-base");
  std::wstring directory = FreshDirectory(L"long-path");
  // Each round adds 37 characters, a backslash and a name of 36. Starting from 60, for example,
  // six rounds give 282 and the seventh gives 319, which ends the loop. The levels are made one by
  // one because CreateDirectoryW creates just the last part of a path.
  while (directory.size() < 300) {
    directory += L"\\abcdefghijklmnopqrstuvwxyz0123456789";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  }
  const std::wstring library = directory + L"\\Tarnwick_libiconv-2.dll";
  ASSERT_TRUE(CopyFileW(PluginPath().c_str(), (directory + L"\\Tarnwick.hmf").c_str(), FALSE));
  // DirectoryOf keeps the trailing backslash, so the library's name is joined on without another.
  ASSERT_TRUE(CopyFileW((DirectoryOf(PluginPath()) + L"Tarnwick_libiconv-2.dll").c_str(), library.c_str(), FALSE));
  {
    Plugin plugin(directory + L"\\Tarnwick.hmf");
    ASSERT_TRUE(plugin.loaded()) << "cannot load from a long path: " << GetLastError();
    HostWindow host;
    // The full path is asked for, so a library of the same name loaded from another directory
    // would not be taken for this one.
    EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr) << "loaded before any Setup";
    EXPECT_EQ(plugin.Setup(host.handle(), base.c_str()), L"SUCCESS");
    EXPECT_NE(GetModuleHandleW(library.c_str()), nullptr);
  }
  // The plug-in was destroyed at the end of the block above. GetModuleHandleW adds no reference,
  // so the earlier checks cannot be what keeps the library loaded.
  EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr) << "the library outlived the plug-in";
}

}  // namespace
}  // namespace tarnwick::wintest
