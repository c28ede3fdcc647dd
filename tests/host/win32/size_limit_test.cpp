// How large a file the 32-bit plug-in takes. A file is mapped whole into the
// host's address space and copied into its document, so a 32-bit host runs
// out of room long before the 4 GiB that file offsets allow: far sooner in a
// host that is not large-address-aware (2 GiB of address space) than in one
// that is (4 GiB under 64-bit Windows). A file that does not fit is refused
// with a message, and the run goes on with the next file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

bool LargeAddressAware() {
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return (nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0;
}

// A UTF-16LE file of `size` bytes: a signature, the line "a" and then
// U+0000 characters up to its size, the end of which are not written (a
// sparse file: no disk is used until the plug-in saves it).
void WriteLargeFile(const std::wstring& path, std::uint64_t size) {
  WriteBytes(path, "\xFF\xFE" + Utf16Le(L"a\r\n"));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
  CloseHandle(file);
}

// Whether the file is the one WriteLargeFile made with its line 1 replaced by
// `line`. A file the plug-in wrote is read whole, in pieces (the test's own
// address space is as small); one it refused has only its size and first
// line to show, as its bytes were never written.
testing::AssertionResult IsLargeFile(const std::wstring& path, std::uint64_t size, const wchar_t* line,
                                     bool whole) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return testing::AssertionFailure() << "cannot open " << Narrow(path);
  const std::string head = "\xFF\xFE" + Utf16Le(std::wstring(line) + L"\r\n");
  const std::string zeros(4 * kMiB, '\0');
  std::string piece(zeros.size(), '\0');
  LARGE_INTEGER length{};
  GetFileSizeEx(file, &length);
  testing::AssertionResult result = testing::AssertionSuccess();
  DWORD got = 0;
  if (static_cast<std::uint64_t>(length.QuadPart) != size) {
    result = testing::AssertionFailure() << length.QuadPart << " bytes, not " << size;
  } else if (!ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) ||
             piece.compare(0, head.size(), head) != 0) {
    result = testing::AssertionFailure() << "its first line is not " << Narrow(line);
  } else if (whole) {
    // After the first line, only U+0000 characters.
    std::uint64_t offset = 0;
    std::size_t from = head.size();
    do {
      if (std::memcmp(piece.data() + from, zeros.data(), got - from) != 0) {
        result = testing::AssertionFailure() << "a byte between " << offset << " and " << offset + got
                                             << " is not 0";
        break;
      }
      offset += got;
      from = 0;
    } while (ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) && got > 0);
  }
  CloseHandle(file);
  return result;
}

enum class Outcome { Replaced, OutOfMemory, CannotMap };

struct SizeCase {
  const wchar_t* name;
  std::uint64_t size;
  Outcome outcome;
};

// Measured under Wine (WoW64); on Windows the host's own use of its address
// space moves the bounds somewhat. Sizes near a bound are left out: where
// the copy fails and where the mapping does shifts with what is loaded.
std::vector<SizeCase> CasesOfThisHost() {
  if (LargeAddressAware()) {
    return {{L"800MiB.txt", 800 * kMiB, Outcome::Replaced},
            // mapped, but no room left for its copy
            {L"1200MiB.txt", 1200 * kMiB, Outcome::OutOfMemory},
            {L"2500MiB.txt", 2500 * kMiB, Outcome::CannotMap}};
  }
  return {{L"500MiB.txt", 500 * kMiB, Outcome::Replaced}, {L"600MiB.txt", 600 * kMiB, Outcome::CannotMap}};
}

// One run over every size this host is tested with and a small file after
// them: each large file is replaced or refused with its message, and the
// small one is still replaced.
TEST(FileSizeLimits, AFileTooLargeForTheAddressSpaceIsRefusedAndTheRunGoesOn) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "a 64-bit host holds every file under 4 GiB";
  const std::vector<SizeCase> cases = CasesOfThisHost();
  const std::wstring directory = FreshDirectory(L"size-limits");
  const std::wstring crlf = L"\r\n";
  std::wstring grep, log = W("---- Tarnwickで置換しなかったファイルと行番号など ----") + crlf;
  int replaced = 1, refused = 0;
  for (const SizeCase& c : cases) {
    WriteLargeFile(directory + L"\\" + c.name, c.size);
    grep += std::wstring(c.name) + L"(1): b\r\n";
    if (c.outcome == Outcome::Replaced) {
      ++replaced;
    } else {
      ++refused;
      log += W(c.outcome == Outcome::CannotMap ? "◆マップビューの作成に失敗しました。\n"
                                                : "◆メモリが足りないのでファイルを開けませんでした。\n") +
             directory + L"\\" + c.name + crlf +
             (c.outcome == Outcome::CannotMap ? SystemErrorText(ERROR_NOT_ENOUGH_MEMORY) : L"") + crlf;
    }
  }
  WriteBytes(directory + L"\\small.txt", "small\r\n");
  grep += L"small.txt(1): SMALL\r\n";

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  const RunSeen seen = run.Run(grep, IDYES);
  EXPECT_EQ(Joined(seen.problems), "");
  const std::wstring done = std::to_wstring(replaced), skipped = std::to_wstring(refused);
  EXPECT_EQ(seen.counters, (Counters{done, done, skipped, skipped}));
  for (const SizeCase& c : cases) {
    const std::wstring path = directory + L"\\" + c.name;
    const bool rewritten = c.outcome == Outcome::Replaced;
    EXPECT_TRUE(IsLargeFile(path, c.size, rewritten ? L"b" : L"a", rewritten)) << Narrow(c.name);
    DeleteFileW(path.c_str());
  }
  EXPECT_EQ(ReadBytes(directory + L"\\small.txt"), "SMALL\r\n");
  EXPECT_TRUE(SameBytes(ReadBytes(run.plugin.LogPath()), "\xFF\xFE" + Utf16Le(log)));
}

}  // namespace
}  // namespace tarnwick::wintest
