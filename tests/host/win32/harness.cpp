// The harness behind the plug-in tests: paths, files, the plug-in's
// exports, the host window and the dialog watcher.
#include "harness.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <stdexcept>

namespace tarnwick::wintest {

// ---------------------------------------------------------------- paths

std::wstring WindowsPath(const char* buildPath) {
  // A leading slash gets the Wine drive and each slash is turned round, so "/build/a.hmf" becomes
  // "Z:\build\a.hmf". A relative path keeps its form but for the slashes, and an empty one stays
  // empty.
  std::wstring path = W(buildPath);
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::wstring PluginPath() {
  wchar_t value[4096];
  // The call returns 0 when the variable is unset, and the size it needs when the buffer is too
  // small. Only a length from 1 to 4095 therefore means that value holds the whole path; otherwise
  // the path built in is used.
  const DWORD length = GetEnvironmentVariableW(L"TARNWICK_PLUGIN", value, 4096);
  if (length > 0 && length < 4096) return value;
  return WindowsPath(TARNWICK_PLUGIN_PATH);
}

// The result keeps its trailing backslash, so callers append a file name directly: "Z:\a\b.dll"
// gives "Z:\a\". A path without a backslash gives an empty string.
std::wstring DirectoryOf(const std::wstring& path) {
  const auto slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

namespace {

void CreateDirectories(const std::wstring& path) {
  // Starting at index 3 steps over the drive root. For "Z:\a\b" the loop creates "Z:\a" and the
  // call after it creates the full path. A directory that exists already just makes its call fail,
  // which is ignored.
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
}

// Removes a tree, attributes that would refuse it (read-only) cleared first.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  // When the directory does not exist, the search fails, the loop is skipped and the final removal
  // has no effect, so callers need not check first.
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Without this skip the recursion would re-enter the same directory and then climb into its
      // parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // The attributes in found were read before this reset, so the directory test below still
      // sees the original bits.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The search handle must be closed before RemoveDirectoryW, since an open one can keep the
    // directory from going away.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

std::wstring WorkRoot() {
  // The static initializer runs once per process, so the directory is created on the first call
  // and later calls return the same path.
  static const std::wstring root = [] {
    std::wstring path = WindowsPath(TARNWICK_WORK_DIR);
    CreateDirectories(path);
    return path;
  }();
  return root;
}

std::wstring FreshDirectory(const std::wstring& name) {
  // A colon marks a full path. Whatever this resolves to is deleted with all its contents on the
  // next line, so a full path must name a directory the test may lose.
  const std::wstring path = name.find(L':') != std::wstring::npos ? name : WorkRoot() + L"\\" + name;
  RemoveTree(path);
  CreateDirectories(path);
  return path;
}

// ---------------------------------------------------------------- files

std::string ReadBytes(const std::wstring& path) {
  // Sharing write access lets the open succeed while another handle still has the file open for
  // writing, provided that handle shares reading.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + Narrow(path));
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

void WriteBytes(const std::wstring& path, std::string_view bytes) {
  // CREATE_ALWAYS empties an existing file, and the share mode of 0 keeps other opens out until
  // the handle is closed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + Narrow(path));
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // The handle is closed before the result is tested, so the throw below does not leak it.
  CloseHandle(file);
  if (!ok || written != bytes.size()) throw std::runtime_error("short write " + Narrow(path));
}

// Directories count as well, because the test asks only whether the path has attributes.
bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> ListDirectory(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  // A directory that cannot be searched gives an empty list, the same as an empty directory.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The search order depends on the file system; sorting lets tests compare the list with a fixed
  // one.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- text

std::wstring W(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call measures and the second fills. Passing the explicit size means that no
  // terminator is needed in the input or counted in the output.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

// Works as W does in the other direction: empty text returns early, then one call measures and one
// converts.
std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length,
                      nullptr, nullptr);
  return bytes;
}

// Writes the low byte of each unit first and adds no byte order mark: U+3042 becomes 42 30.
// Surrogate pairs pass through as two units.
std::string Utf16Le(std::wstring_view text) {
  std::string bytes;
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return bytes;
}

// The high byte comes first here, so U+3042 becomes 30 42. No byte order mark is added either.
std::string Utf16Be(std::wstring_view text) {
  std::string bytes;
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

namespace {

std::string Hex(const std::string& bytes, size_t from, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // The range is cut at the end of the bytes, so a window that runs past a shorter file shows what
  // is left, and one that starts beyond it shows "(end)".
  for (size_t i = from; i < bytes.size() && i < from + count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += digits[byte >> 4];
    text += digits[byte & 15];
    text += ' ';
  }
  return text.empty() ? "(end)" : text;
}

}  // namespace

testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // The dump starts up to 8 bytes before the difference. With a difference at byte 20, from is 12
  // and bytes 12 to 35 are shown; at byte 3 it starts at 0. If one input is a prefix of the other,
  // the difference is at the shorter one's end.
  const size_t from = at >= 8 ? at - 8 : 0;
  return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                     << ", first difference at byte " << at << "\n  actual   @" << from
                                     << ": " << Hex(actual, from, 24) << "\n  expected @" << from << ": "
                                     << Hex(expected, from, 24);
}

std::wstring SystemErrorText(DWORD code) {
  wchar_t text[4096] = {};
  // Ignoring inserts leaves placeholders such as %1 in the text, which is needed because no
  // arguments are passed. The buffer starts zeroed, so a code without a text gives an empty
  // string.
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0x400,
                 text, 4096, nullptr);
  return text;
}

std::string Encode(const char* charset, std::wstring_view text) {
  using Open = void* (*)(const char*, const char*);
  using Convert = size_t (*)(void*, const char**, size_t*, char**, size_t*);
  using Close = int (*)(void*);
  // Loaded on the first call and kept for the rest of the process. A failed load is remembered
  // too, so later calls throw without trying again.
  static HMODULE library =
      LoadLibraryW((DirectoryOf(PluginPath()) + L"Tarnwick_libiconv-2.dll").c_str());
  if (library == nullptr) throw std::runtime_error("Tarnwick_libiconv-2.dll not found");
  const auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(library, "libiconv_open")));
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(GetProcAddress(library, "libiconv")));
  const auto close = reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(library, "libiconv_close")));
  void* cd = open(charset, "UTF-16LE");
  if (cd == reinterpret_cast<void*>(-1)) throw std::runtime_error(std::string("no charset ") + charset);
  const std::string input = Utf16Le(text);
  // Allows four output bytes for each input byte plus 16 for shift sequences: three UTF-16 units
  // are 6 bytes in and get 40 bytes of room.
  std::string output(input.size() * 4 + 16, '\0');
  const char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  const size_t result = convert(cd, &in, &inLeft, &out, &outLeft);
  // Stateful charsets such as ISO-2022-JP need a closing escape sequence, and a call without input
  // writes it. It must come before the output is cut to size, as it moves out and outLeft on.
  convert(cd, nullptr, nullptr, &out, &outLeft);  // back to the initial shift state
  close(cd);
  if (result == static_cast<size_t>(-1)) throw std::runtime_error(std::string("cannot encode in ") + charset);
  // outLeft counts the unused tail, so this leaves exactly the bytes written by both convert
  // calls.
  output.resize(output.size() - outLeft);
  return output;
}

// ---------------------------------------------------------------- plug-in

Plugin::Plugin(const std::wstring& path) {
  module_ = LoadLibraryW(path.c_str());
  // After a failed load the export pointers stay null and loaded() is false; callers must test
  // that before Setup or Replace. An export missing from a loaded module leaves just its own
  // pointer null.
  if (module_ == nullptr) return;
  directory_ = DirectoryOf(path);
  enumFilters = reinterpret_cast<const void* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module_, "EnumHidemaruFilter")));
  version = reinterpret_cast<DWORD (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module_, "HidemaruFilterGetVersion")));
  setup = reinterpret_cast<HGLOBAL (*)(HWND, wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(module_, "Setup")));
  replace = reinterpret_cast<HGLOBAL (*)(HWND, wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(module_, "Replace")));
}

Plugin::~Plugin() {
  // The export pointers are invalid from here on, so nothing may call through them once the Plugin
  // is gone.
  if (module_ != nullptr) FreeLibrary(module_);
}

std::wstring Plugin::Setup(HWND owner, const wchar_t* baseDirectory) {
  std::vector<wchar_t> base;
  // Setup takes a writable pointer, so it gets a copy; the + 1 brings the terminator along. A null
  // baseDirectory is passed on as null.
  if (baseDirectory != nullptr) base.assign(baseDirectory, baseDirectory + wcslen(baseDirectory) + 1);
  HGLOBAL block = setup(owner, baseDirectory != nullptr ? base.data() : nullptr);
  if (block == nullptr) return L"(null)";
  const auto* text = static_cast<const wchar_t*>(GlobalLock(block));
  // The text is copied before the block is freed. Reading stops at 64 characters, which bounds the
  // result even if the block holds no terminator early on.
  std::wstring result = text != nullptr ? std::wstring(text, wcsnlen(text, 64)) : L"(unlockable)";
  GlobalUnlock(block);
  GlobalFree(block);
  return result;
}

// The plug-in gets a writable, terminated copy that lives until the call returns. The returned
// handle is passed to the caller without being read or freed.
HGLOBAL Plugin::Replace(HWND owner, const std::wstring& text) {
  std::vector<wchar_t> buffer(text.begin(), text.end());
  buffer.push_back(L'\0');
  return replace(owner, buffer.data());
}

// ---------------------------------------------------------------- host window

namespace {

// One action is shared by all host windows and has no lock, so set it while no other thread can be
// delivering WM_APP.
std::function<void()> appAction;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    if (appAction) appAction();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HostWindow::HostWindow() {
  // A window class can be registered once per process under a name, so the static keeps later
  // HostWindow objects from registering it again.
  static const ATOM registered = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    windowClass.lpszClassName = L"TarnwickTestHost";
    return RegisterClassW(&windowClass);
  }();
  (void)registered;
  window_ = CreateWindowExW(0, L"TarnwickTestHost", L"Tarnwick test host",
                            WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 760, 560, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

HostWindow::~HostWindow() {
  // DestroyWindow works only on the thread that created the window, so a HostWindow must be
  // destroyed where it was made. The action is dropped afterwards, so that its captures do not
  // outlive the test.
  if (window_ != nullptr) DestroyWindow(window_);
  appAction = nullptr;
}

void HostWindow::OnApp(std::function<void()> action) { appAction = std::move(action); }

// ---------------------------------------------------------------- dialogs

namespace {

// Only a hung plug-in takes this long; the answer is then missing.
constexpr UINT kTimeoutMs = 30000;

// Reads text through timed messages, so a hung window cannot block the watcher for good. The
// placeholders let a failure message tell a missing control and a silent window from an empty
// text.
std::wstring WindowText(HWND window) {
  if (window == nullptr) return L"(no control)";
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kTimeoutMs, &length)) {
    return L"(no answer)";
  }
  // WM_GETTEXT counts the terminator in the buffer size but not in its result: for "OK" the length
  // is 2, the buffer 3 and copied 2, and the resize drops the terminator.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                      SMTO_NORMAL, kTimeoutMs, &copied);
  text.resize(copied);
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

}  // namespace

std::wstring Dialog::Caption() const { return WindowText(window_); }

std::wstring Dialog::Text(int id) const { return WindowText(GetDlgItem(window_, id)); }

bool Dialog::Checked(int id) const {
  DWORD_PTR state = 0;
  SendMessageTimeoutW(GetDlgItem(window_, id), BM_GETCHECK, 0, 0, SMTO_NORMAL, kTimeoutMs, &state);
  // state stays 0 when the control is missing, so that reads as unchecked.
  return state == BST_CHECKED;
}

std::wstring Dialog::Message() const {
  std::vector<HWND> children;
  EnumChildWindows(
      window_,
      [](HWND child, LPARAM list) CALLBACK -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  std::wstring longest;
  for (HWND child : children) {
    // A message box's icon is a Static control too, which is why the longest text is taken rather
    // than the first one found.
    if (_wcsicmp(ClassName(child).c_str(), L"Static") != 0) continue;
    std::wstring text = WindowText(child);
    if (text.size() > longest.size()) longest = text;
  }
  return longest;
}

void Dialog::SetText(int id, const std::wstring& text) const {
  DWORD_PTR result = 0;
  // Sent rather than posted: the text is in place when this returns, so a Press that follows acts
  // on it, and the string need not outlive the call.
  SendMessageTimeoutW(GetDlgItem(window_, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_NORMAL, kTimeoutMs, &result);
}

void Dialog::Press(int id) const { PostMessageW(GetDlgItem(window_, id), BM_CLICK, 0, 0); }

void Dialog::Key(UINT virtualKey, int id) const {
  HWND target = id != 0 ? GetDlgItem(window_, id) : window_;
  // Posted keys pass through the dialog's message loop, where Enter, Escape and Tab get their
  // dialog meaning. In the WM_KEYUP value the low bits are a repeat count of 1 and the top two
  // bits say that the key was down and is being released.
  PostMessageW(target, WM_KEYDOWN, virtualKey, 1);
  PostMessageW(target, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
}

void Dialog::CloseBox() const { PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0); }

DialogKind Classify(HWND dialog) {
  // The class is checked along with the id, because another dialog may use 1001 for a different
  // control. Any dialog that fits neither test counts as a Box, so Box is also the answer for
  // unknown dialogs.
  HWND bar = GetDlgItem(dialog, 1001);
  if (bar != nullptr && _wcsicmp(ClassName(bar).c_str(), L"msctls_progress32") == 0) {
    return DialogKind::Progress;
  }
  if (GetDlgItem(dialog, 1010) != nullptr && GetDlgItem(dialog, 1013) != nullptr) {
    return DialogKind::Confirm;
  }
  return DialogKind::Box;
}

namespace {

const char* KindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::Progress: return "progress dialog";
    case DialogKind::Confirm: return "confirmation dialog";
    case DialogKind::Box: return "message box";
  }
  return "?";
}

std::vector<HWND> VisibleDialogs() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM list) CALLBACK -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // #32770 is the system's class for dialogs, message boxes included. The process test
        // leaves out those of other programs on the same desktop.
        if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
            ClassName(window) == L"#32770") {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

// The thread starts running Run at once and uses the other members, so thread_ must stay the last
// member declared: the rest are then constructed before it.
DialogWatcher::DialogWatcher() : thread_([this] { Run(); }) {}

DialogWatcher::~DialogWatcher() { Finish(); }

void DialogWatcher::Expect(DialogKind kind, const std::wstring& caption, Handler handler) {
  // Expectations form a queue, matched strictly from the front, so add them in the order in which
  // the dialogs will appear.
  std::lock_guard lock(mutex_);
  expected_.push_back({kind, caption, std::move(handler)});
}

void DialogWatcher::WhileProgress(ProgressPoll poll) {
  std::lock_guard lock(mutex_);
  poll_ = std::move(poll);
}

void DialogWatcher::Finish() {
  // The thread is not started again, so a watcher serves one run; a second call, such as the
  // destructor's, returns here. Since this joins the watcher thread, handlers and polls must not
  // call it.
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  std::lock_guard lock(mutex_);
  // With the thread gone, whatever is still queued was not met and becomes a problem. Read
  // Problems after Finish, or these entries will be missing.
  for (const auto& expectation : expected_) {
    problems_.push_back(std::string("expected ") + KindName(expectation.kind) + " \"" +
                        Narrow(expectation.caption) + "\" never appeared");
  }
  expected_.clear();
}

// Before a progress dialog has been seen, or once it is destroyed, the lookup finds no control and
// the text is "(no control)".
std::wstring DialogWatcher::ProgressText(int id) const { return Dialog(progress_.load()).Text(id); }

std::vector<std::string> DialogWatcher::Problems() {
  std::lock_guard lock(mutex_);
  return problems_;
}

size_t DialogWatcher::pending() {
  std::lock_guard lock(mutex_);
  return expected_.size();
}

void DialogWatcher::Dismiss(Dialog& dialog, DialogKind kind) {
  if (kind == DialogKind::Confirm) {
    PostMessageW(dialog.handle(), WM_COMMAND, 1012, 0);
    return;
  }
  // The first of these buttons that exists is used, so a Yes/No box is answered No and an
  // OK/Cancel box OK.
  for (int id : {IDOK, IDNO, IDCANCEL}) {
    if (dialog.HasControl(id)) {
      PostMessageW(dialog.handle(), WM_COMMAND, static_cast<WPARAM>(id), 0);
      return;
    }
  }
}

void DialogWatcher::Run() {
  using Clock = std::chrono::steady_clock;
  std::map<HWND, Clock::time_point> answered;
  while (!stop_) {
    for (HWND window : VisibleDialogs()) {
      // A window listed a moment ago may be on its way out (its controls
      // already gone): only one that is still shown counts.
      if (window == progress_.load() || !IsWindow(window) || !IsWindowVisible(window)) continue;
      Dialog dialog(window);
      const DialogKind kind = Classify(window);
      if (kind == DialogKind::Progress) {
        // Progress dialogs are remembered, not matched against expectations. The handle is kept
        // after the dialog closes, and the count rises when a different window takes its place.
        if (progress_.exchange(window) != window) ++progressSeen_;
        continue;
      }
      if (handled_.count(window)) {
        // Answered but still open: the answer did not reach it.
        auto& when = answered[window];
        // After 20 seconds the dialog is reported and dismissed. Resetting the time gives the
        // dismissal another 20 seconds before the same happens again.
        if (Clock::now() - when > std::chrono::seconds(20)) {
          std::lock_guard lock(mutex_);
          problems_.push_back(std::string(KindName(kind)) + " \"" + Narrow(dialog.Message()) +
                              "\" stayed open after its answer");
          Dismiss(dialog, kind);
          when = Clock::now();
        }
        continue;
      }
      const std::wstring caption = dialog.Caption();
      // Reading the caption may take a while, and the dialog can close meanwhile. Skipping it
      // before it is marked as handled lets a later pass try again without using up an
      // expectation.
      if (caption == L"(no answer)" || !IsWindow(window) || !IsWindowVisible(window)) continue;
      handled_.insert(window);
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        // Only the front entry is compared. If a Confirm is expected and then a Box, a Box that
        // comes first is reported and dismissed while the Confirm stays at the front.
        if (!expected_.empty() && expected_.front().kind == kind && expected_.front().caption == caption) {
          handler = std::move(expected_.front().handler);
          expected_.erase(expected_.begin());
        } else {
          problems_.push_back(std::string("unexpected ") + KindName(kind) + " \"" + Narrow(caption) +
                              "\": " + Narrow(kind == DialogKind::Box ? dialog.Message() : dialog.Text(1007)));
        }
      }
      if (handler) {
        // The handler was moved out and runs without the lock, so it may call Expect or Problems;
        // under the lock those calls would deadlock. No other dialog is looked at until it
        // returns.
        handler(dialog);
      } else {
        Dismiss(dialog, kind);
      }
      // Counted from the answer: a handler may take long to type its text.
      answered[window] = Clock::now();
    }
    HWND progress = progress_.load();
    if (progress != nullptr && IsWindow(progress) && IsWindowVisible(progress)) {
      ProgressPoll poll;
      {
        std::lock_guard lock(mutex_);
        // Each pass calls a fresh copy outside the lock. State that a poll changes must therefore
        // live outside the function object, for example captured by reference, or it is lost by
        // the next pass.
        poll = poll_;
      }
      if (poll) {
        Dialog dialog(progress);
        if (poll(dialog)) {
          std::lock_guard lock(mutex_);
          poll_ = nullptr;
        }
      }
    }
    // Windows reuses handles. Forgetting closed dialogs keeps a new one with an old handle from
    // being taken for one already answered.
    for (auto it = handled_.begin(); it != handled_.end();) {
      if (!IsWindow(*it) || !IsWindowVisible(*it)) {
        answered.erase(*it);
        it = handled_.erase(it);
      } else {
        ++it;
      }
    }
    Sleep(5);
  }
}

// ---------------------------------------------------------------- reports

std::string Joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& problem : problems) text += problem + "\n";
  return text;
}

Summary ParseSummary(const std::wstring& text) {
  // Matched as UTF-8: a wide regex would narrow the full-width parentheses
  // to ASCII ones through the C library's best-fit mapping.
  static const std::regex pattern(
      "(キャンセルしましたが、)?([0-9]+)行置換しました（([0-9]+)分 ([0-9]+)秒 ([0-9]+)）。"
      "(\n置換しなかった行を表示しますか？)?");
  const std::string utf8 = Narrow(text);
  std::smatch match;
  Summary summary;
  // The whole text must match; otherwise valid stays false and the numbers stay at -1.
  if (!std::regex_match(utf8, match, pattern)) return summary;
  summary.valid = true;
  summary.cancelled = match[1].matched;
  summary.lines = std::stoi(match[2].str());
  summary.minutes = std::stoi(match[3].str());
  summary.seconds = std::stoi(match[4].str());
  summary.milliseconds = std::stoi(match[5].str());
  summary.asks = match[6].matched;
  return summary;
}

Counters ReadCounters(const DialogWatcher& watcher) {
  // The ids follow the field order of Counters: processed lines, processed files, skipped lines,
  // skipped files. Reordering the fields would silently swap the values.
  return {watcher.ProgressText(1003), watcher.ProgressText(1004), watcher.ProgressText(1005),
          watcher.ProgressText(1006)};
}

std::ostream& operator<<(std::ostream& out, const Counters& counters) {
  return out << "{lines " << Narrow(counters.processedLines) << ", files "
             << Narrow(counters.processedFiles) << ", skipped lines "
             << Narrow(counters.skippedLines) << ", skipped files "
             << Narrow(counters.skippedFiles) << "}";
}

// ---------------------------------------------------------------- a run

testing::AssertionResult PreparedRun::Prepare(const std::wstring& baseDirectory) {
  // Tested first because Setup would call through a null pointer if the plug-in had not loaded.
  if (!plugin.loaded()) return testing::AssertionFailure() << "cannot load " << Narrow(PluginPath());
  const std::wstring result = plugin.Setup(host.handle(), baseDirectory.c_str());
  if (result != L"SUCCESS") {
    return testing::AssertionFailure() << "Setup(" << Narrow(baseDirectory) << ") gave " << Narrow(result);
  }
  return testing::AssertionSuccess();
}

RunSeen PreparedRun::Run(const std::wstring& grep, int button, const DialogWatcher::Handler& atSummary) {
  RunSeen seen;
  // Queued behind the dialogs the test expected earlier, so the summary is the last one matched.
  // The handler runs on the watcher thread while this thread is inside Replace, and its references
  // stay valid because Finish joins that thread before seen is returned.
  watcher.Expect(DialogKind::Box, L"Tarnwick", [&](Dialog& box) {
    if (atSummary) atSummary(box);
    seen.summary = box.Message();
    seen.summaryOwner = box.Owner();
    // The progress dialog is read before the button is pressed, while the summary box still holds
    // up the run; after the press it may be gone.
    seen.counters = ReadCounters(watcher);
    seen.fileInHand = watcher.ProgressText(1002);
    HWND bar = GetDlgItem(watcher.progress(), 1001);
    // With FALSE, PBM_GETRANGE returns the upper limit of the range.
    seen.barUpper = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    seen.barPosition = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    seen.progressOwner = GetWindow(watcher.progress(), GW_OWNER);
    box.Press(box.HasControl(button) ? button : IDOK);
  });
  replaceReturned = false;
  seen.result = plugin.Replace(host.handle(), grep);
  replaceReturned = true;
  // Must come before the results are collected: it ends the handler's writes to seen and adds
  // unmet expectations to the problems. It also means that a PreparedRun is good for one Run.
  watcher.Finish();
  seen.parsed = ParseSummary(seen.summary);
  seen.progress = watcher.progress();
  seen.problems = watcher.Problems();
  return seen;
}

}  // namespace tarnwick::wintest
