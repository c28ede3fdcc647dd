// Putting a replacement in place on Windows when ReplaceFileW fails: either
// the original is as it was and the new file goes, or ReplaceFileW has
// already removed the original, the move that should then put the new file
// in its place fails as well, and the file's only copy is the new file,
// which stays and is named in the system's text for the failure.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <functional>

#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace tarnwick {
namespace {

// GetTempPathW gives a path that ends in a backslash, so the name can follow it directly. The
// process id at the end keeps two test processes running at once out of each other's directory.
// Each case passes a name of its own, and the caller empties and removes the directory when it is
// done.
std::wstring FreshDirectory(const wchar_t* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  const std::wstring dir = std::wstring(base) + name + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// Gives the entry names without "." and "..", in whatever order the file system lists them. The
// callers expect a single entry, so a new file left behind beside a.txt shows up as a second name
// and fails the comparison.
std::vector<std::wstring> Names(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first entry, so the body runs once before
  // FindNextFileW is asked for another.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

// A file that cannot be opened reads as "(missing)", which makes a failed comparison tell that
// apart from an empty file. At most 256 bytes come back, ample for the five-byte files written
// here.
std::string Read(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  char buffer[256];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return std::string(buffer, got);
}

// CREATE_ALWAYS empties a file that is already there, and the bytes go in untranslated, so "\r\n"
// stays two bytes.
void Write(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// ReplaceFileW fails, having removed the original or not; the move after it
// fails too.
class FailingReplacement : public Win32Platform {
 public:
  explicit FailingReplacement(bool removesOriginal) : removesOriginal_(removesOriginal) {}
  // The display side has nothing to show in these tests, so its calls do nothing.
  void ShowFileInHand(std::u16string_view) override {}
  void ShowCounter(Counter, std::uint32_t) override {}
  void SetProgressRange(std::uint32_t) override {}
  void StepProgress() override {}
  void SetProgressPosition(std::uint32_t) override {}
  void CloseProgress() override {}
  void Confirm(ConfirmExchange&) override {}

 protected:
  // Takes the place of the real swap. The error is set after DeleteFileW, because that call may
  // set the last error itself, and the test checks that exactly this code comes out of
  // CommitReplace.
  bool SwapInReplacement(const std::wstring& target, const std::wstring&) override {
    if (removesOriginal_) DeleteFileW(target.c_str());
    SetLastError(removesOriginal_ ? ERROR_UNABLE_TO_MOVE_REPLACEMENT : ERROR_UNABLE_TO_REMOVE_REPLACED);
    return false;
  }
  // Uses a different error from the swap's, so the test can tell which of the two failures is
  // reported: it expects the swap's.
  bool MoveReplacement(const std::wstring&, const std::wstring&) override {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }

 private:
  bool removesOriginal_;
};

TEST(Win32PlatformTest, AFailedReplacementNamesTheFileThatHoldsTheOnlyCopy) {
  for (bool removesOriginal : {false, true}) {
    SCOPED_TRACE(removesOriginal ? "original removed" : "original kept");
    const std::wstring dir = FreshDirectory(removesOriginal ? L"tw-removed-" : L"tw-kept-");
    const std::wstring path = dir + L"\\a.txt";
    Write(path, "old\r\n");
    FailingReplacement platform(removesOriginal);
    PendingFile pending;
    ASSERT_TRUE(platform.BeginReplace(AsUtf16(path.c_str()), pending));
    ASSERT_TRUE(platform.Write(pending, "new\r\n", 5));
    // Copied before the commit, so the checks below do not depend on the state CommitReplace
    // leaves pending in.
    const std::wstring temporary = ToWide(pending.temporary);
    EXPECT_FALSE(platform.CommitReplace(pending));
    // Read straight after the commit, before another call can change the thread's last error.
    const DWORD error = GetLastError();
    const std::u16string text = platform.LastErrorText();
    const std::u16string named = AsUtf16(temporary.c_str());

    if (removesOriginal) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_UNABLE_TO_MOVE_REPLACEMENT));
      EXPECT_EQ(Read(temporary), "new\r\n");
      EXPECT_EQ(Names(dir).size(), 1u);
      ASSERT_NE(text.find(named), std::u16string::npos);
      // The name has to close the text, followed only by a line end: with a name of 30 units, the
      // last 32 are compared, the 2 being "\r\n".
      EXPECT_EQ(text.substr(text.size() - named.size() - 2), named + u"\r\n");
      // The text of a later, other failure does not name it.
      SetLastError(ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(platform.LastErrorText().find(named), std::u16string::npos);
      DeleteFileW(temporary.c_str());
    } else {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_UNABLE_TO_REMOVE_REPLACED));
      EXPECT_EQ(Read(path), "old\r\n");
      EXPECT_EQ(Names(dir), std::vector<std::wstring>{L"a.txt"});
      EXPECT_EQ(text.find(named), std::u16string::npos);
      DeleteFileW(path.c_str());
    }
    // RemoveDirectoryW takes only an empty directory, which is why each branch deletes its
    // remaining file first.
    RemoveDirectoryW(dir.c_str());
  }
}

// A file whose content changed between its read and its save is refused,
// even when its size and time did not change; a file as it was read is
// replaced, keeping its attributes and its access list.
class ChangingPlatform : public FailingReplacement {
 public:
  // The flag passed here has no effect, since the override of SwapInReplacement below never looks
  // at it.
  ChangingPlatform() : FailingReplacement(false) {}
  std::function<void(const std::wstring&)> change;

 protected:
  // The qualified call goes past FailingReplacement to the real swap, so a commit here can
  // succeed.
  bool SwapInReplacement(const std::wstring& target, const std::wstring& replacement) override {
    return Win32Platform::SwapInReplacement(target, replacement);
  }
  // The replacement comes first and the target second, the reverse of SwapInReplacement; both are
  // wide strings, so the compiler would not notice a mix-up.
  bool MoveReplacement(const std::wstring& replacement, const std::wstring& target) override {
    return Win32Platform::MoveReplacement(replacement, target);
  }
  // Calling an empty std::function throws, hence the test for the case that leaves the file as
  // read.
  void BeforeReplacing(const std::wstring& target) override {
    if (change) change(target);
  }
};

TEST(Win32PlatformTest, AFileChangedSinceItsReadIsNotReplaced) {
  for (bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "as read");
    const std::wstring dir = FreshDirectory(changed ? L"tw-changed-" : L"tw-same-");
    const std::wstring path = dir + L"\\a.txt";
    Write(path, "old\r\n");
    // The second attribute is one a new file does not normally have, so finding it after the
    // commit shows it was carried over from the original.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    // An access list of its own, inheriting nothing.
    PSECURITY_DESCRIPTOR given = nullptr;
    const bool secured = ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;WD)(A;;FA;;;SY)", SDDL_REVISION_1, &given, nullptr);
    if (secured) SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, given);
    if (given) LocalFree(given);
    // The first call passes no buffer and only learns the size needed; the second fetches the
    // descriptor. Turning it into text lets two access lists be compared as strings.
    auto securityOf = [](const std::wstring& p) {
      DWORD needed = 0;
      GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
      std::vector<std::uint8_t> bytes(needed);
      if (needed == 0 ||
          !GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, bytes.data(), needed, &needed))
        return std::wstring(L"(none)");
      LPWSTR text = nullptr;
      ConvertSecurityDescriptorToStringSecurityDescriptorW(bytes.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr);
      std::wstring out = text ? text : L"(none)";
      if (text) LocalFree(text);
      return out;
    };
    const std::wstring security = securityOf(path);
    const DWORD attributes = GetFileAttributesW(path.c_str());

    ChangingPlatform platform;
    HANDLE read = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(read, INVALID_HANDLE_VALUE);
    const std::string asRead = "old\r\n";
    FileStamp stamp;
    ASSERT_TRUE(platform.ReadStamp(reinterpret_cast<NativeHandle>(read),
                                   reinterpret_cast<const std::uint8_t*>(asRead.data()), asRead.size(), stamp));
    // Must be closed before the commit: the change below opens the file with no sharing, which
    // fails while another handle is open.
    CloseHandle(read);
    if (changed) {
      // The same size and, set back, the same time of last write.
      platform.change = [](const std::wstring& target) {
        HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME written;
        // Taken before the write and put back after it. The three bytes go in at offset 0, turning
        // "old\r\n" into "OLD\r\n", still five bytes long.
        GetFileTime(file, nullptr, nullptr, &written);
        DWORD n = 0;
        WriteFile(file, "OLD", 3, &n, nullptr);
        SetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
      };
    }
    PendingFile pending;
    ASSERT_TRUE(platform.BeginReplace(AsUtf16(path.c_str()), pending));
    pending.expected = stamp;
    // This points into asRead without copying it, so that string has to stay alive and unchanged
    // until the commit is over.
    pending.asRead = reinterpret_cast<const std::uint8_t*>(asRead.data());
    pending.asReadSize = asRead.size();
    ASSERT_TRUE(platform.Write(pending, "new\r\n", 5));
    if (changed) {
      EXPECT_FALSE(platform.CommitReplace(pending));
      EXPECT_EQ(platform.LastErrorText(), u"the file changed while Tarnwick was working on it\r\n");
      EXPECT_EQ(Read(path), "OLD\r\n");
    } else {
      EXPECT_TRUE(platform.CommitReplace(pending));
      EXPECT_EQ(Read(path), "new\r\n");
      EXPECT_EQ(GetFileAttributesW(path.c_str()), attributes);
      EXPECT_EQ(securityOf(path), security);
    }
    // Holds for both outcomes: the new file has either become a.txt or been removed.
    EXPECT_EQ(Names(dir), std::vector<std::wstring>{L"a.txt"});
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    RemoveDirectoryW(dir.c_str());
  }
}

}  // namespace
}  // namespace tarnwick
