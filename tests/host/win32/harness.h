// Test harness for the Windows plug-in: loads Tarnwick.hmf as the editor
// would, gives it a host window, prepares fixture files, and answers every
// dialog the plug-in opens from a watcher thread, as a user at the screen.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::wintest {

// --- Paths. The build passes Linux paths; under Wine they are on drive Z:.
std::wstring WindowsPath(const char* buildPath);
std::wstring PluginPath();
std::wstring WorkRoot();
// WorkRoot\name (or name itself when it is a full path), created empty:
// an earlier run's files removed.
std::wstring FreshDirectory(const std::wstring& name);
std::wstring DirectoryOf(const std::wstring& path);

// --- Files, as bytes.
std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, std::string_view bytes);
bool FileExists(const std::wstring& path);
std::vector<std::wstring> ListDirectory(const std::wstring& directory);

// --- Text.
std::wstring W(std::string_view utf8);
std::string Narrow(std::wstring_view text);  // UTF-8, for failure messages
std::string Utf16Le(std::wstring_view text);
std::string Utf16Be(std::wstring_view text);
// Compares file contents; on a difference tells the sizes and shows the
// bytes around the first one, not the whole files.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);
// The system's text for an error code, as the plug-in captures it.
std::wstring SystemErrorText(DWORD code);
// Transcodes with the conversion library shipped beside the plug-in.
std::string Encode(const char* charset, std::wstring_view text);

// --- The plug-in, loaded from a path, released at the end of the scope.
class Plugin {
 public:
  explicit Plugin(const std::wstring& path = PluginPath());
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool loaded() const { return module_ != nullptr; }
  HMODULE module() const { return module_; }
  const std::wstring& directory() const { return directory_; }
  std::wstring LogPath() const { return directory_ + L"Tarnwick.log"; }

  // Runs Setup; the block's text, "(null)" when Setup gave no block.
  std::wstring Setup(HWND owner, const wchar_t* baseDirectory);
  // Runs Replace over a copy of the text; gives what Replace returned.
  HGLOBAL Replace(HWND owner, const std::wstring& text);

  const void* (*enumFilters)() = nullptr;
  DWORD (*version)() = nullptr;
  HGLOBAL (*setup)(HWND, wchar_t*) = nullptr;
  HGLOBAL (*replace)(HWND, wchar_t*) = nullptr;

 private:
  HMODULE module_ = nullptr;
  std::wstring directory_;
};

// A plain top-level window on the calling thread, standing for the editor.
class HostWindow {
 public:
  HostWindow();
  ~HostWindow();
  HWND handle() const { return window_; }
  // Called on the window's thread when the window receives WM_APP.
  static void OnApp(std::function<void()> action);

 private:
  HWND window_ = nullptr;
};

enum class DialogKind { Progress, Confirm, Box };

// A dialog window seen by the watcher; every call works across threads.
class Dialog {
 public:
  explicit Dialog(HWND window) : window_(window) {}
  HWND handle() const { return window_; }
  HWND Owner() const { return GetWindow(window_, GW_OWNER); }
  std::wstring Caption() const;
  std::wstring Text(int id) const;
  bool Checked(int id) const;
  // A message box's message (its longest static text).
  std::wstring Message() const;
  bool HasControl(int id) const { return GetDlgItem(window_, id) != nullptr; }
  void SetText(int id, const std::wstring& text) const;
  // Clicks the button as the mouse would; the press is posted, so this
  // returns at once.
  void Press(int id) const;
  // A key as typed into the dialog (or into control id, when given).
  void Key(UINT virtualKey, int id = 0) const;
  void CloseBox() const;  // the caption's close button

 private:
  HWND window_;
};

// Watches this process for dialogs and answers them in the order expected.
// A dialog that comes out of order, or an expectation that no dialog meets
// in time, is recorded as a problem and the dialog dismissed, so that a
// broken run ends instead of hanging.
class DialogWatcher {
 public:
  using Handler = std::function<void(Dialog&)>;
  // Called on every tick while the progress dialog is visible; returns
  // true when it has done its job and need not be called again.
  using ProgressPoll = std::function<bool(Dialog&)>;

  DialogWatcher();
  ~DialogWatcher();

  void Expect(DialogKind kind, const std::wstring& caption, Handler handler);
  void WhileProgress(ProgressPoll poll);
  // Stops watching; call after the plug-in call returned.
  void Finish();

  // The progress dialog of the run (the last one seen), and its texts.
  HWND progress() const { return progress_.load(); }
  std::wstring ProgressText(int id) const;
  int progressDialogsSeen() const { return progressSeen_.load(); }
  std::vector<std::string> Problems();
  size_t pending();

 private:
  struct Expectation {
    DialogKind kind;
    std::wstring caption;
    Handler handler;
  };
  void Run();
  void Dismiss(Dialog& dialog, DialogKind kind);

  std::mutex mutex_;
  std::vector<Expectation> expected_;
  ProgressPoll poll_;
  std::vector<std::string> problems_;
  std::set<HWND> handled_;
  std::atomic<HWND> progress_{nullptr};
  std::atomic<int> progressSeen_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

DialogKind Classify(HWND dialog);
// Problems one per line, for a readable failure.
std::string Joined(const std::vector<std::string>& problems);

// The summary box's text taken apart.
struct Summary {
  bool valid = false;
  bool cancelled = false;
  int lines = -1;
  int minutes = -1, seconds = -1, milliseconds = -1;
  bool asks = false;  // offers the log
};
Summary ParseSummary(const std::wstring& text);

// The four counters of the progress dialog, as shown.
struct Counters {
  std::wstring processedLines, processedFiles, skippedLines, skippedFiles;
  bool operator==(const Counters&) const = default;
};
Counters ReadCounters(const DialogWatcher& watcher);
std::ostream& operator<<(std::ostream& out, const Counters& counters);

// What the user saw of a run when its summary box came.
struct RunSeen {
  std::wstring summary;  // the box's message
  Summary parsed;        // and taken apart
  HWND summaryOwner = nullptr;
  Counters counters;        // the progress dialog's, as the box came
  std::wstring fileInHand;  // control 1002 then
  int barUpper = -1, barPosition = -1;  // the progress bar's range (from 0) and position then
  HWND progress = nullptr;  // the run's progress dialog (gone by now)
  HWND progressOwner = nullptr;
  HGLOBAL result = reinterpret_cast<HGLOBAL>(-1);  // what Replace gave
  std::vector<std::string> problems;               // the watcher's
};

// The prologue of a run: the plug-in loaded, a window standing for the
// editor, Setup on a directory, and a watcher. Dialogs the run should show
// before its summary are expected on `watcher` before Run.
class PreparedRun {
 public:
  // Loads and sets up; ASSERT_TRUE on the result.
  testing::AssertionResult Prepare(const std::wstring& baseDirectory);
  // Runs Replace over grep and answers the summary box with button (IDOK
  // where the box has no such button), after atSummary when given.
  RunSeen Run(const std::wstring& grep, int button = IDOK,
              const DialogWatcher::Handler& atSummary = nullptr);

  Plugin plugin;
  HostWindow host;
  DialogWatcher watcher;
  // Set by Run the moment Replace has returned, for handlers to look at.
  std::atomic<bool> replaceReturned{false};
};

}  // namespace tarnwick::wintest
