// Writing a document back where the file may not be written: it is left
// exactly as it was, nothing is left beside it, and the log says why.
#include <gtest/gtest.h>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

// Each case makes a.txt unwritable, by an attribute or by an open handle, runs a one-line
// replacement over it, and compares the file, its directory and the log with what a refused save
// leaves. The obstacle stands before the run begins, and the attributes are reset before the bytes
// are read back. The case's error code supplies the system text expected in the log.
struct RefusalCase {
  const char* name;
  DWORD attributes;  // set on the file, or 0
  bool heldOpen;     // another program has it open for reading only
  DWORD error;
};

void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

class RefusedSave : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedSave, LeavesTheFileAsItWasAndLogsTheReason) {
  const RefusalCase& test = GetParam();
  const std::wstring directory = FreshDirectory(L"refused-" + W(test.name));
  const std::wstring path = directory + L"\\a.txt";
  const std::string original = "one\r\ntwo\nthree";
  WriteBytes(path, original);
  if (test.attributes != 0) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), test.attributes));
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (test.heldOpen) {
    held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  const RunSeen seen = run.Run(L"a.txt(2): TWO\r\n", IDYES);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(seen.parsed.valid && seen.parsed.asks) << Narrow(seen.summary);
  // The line never reached the disk: not replaced.
  EXPECT_EQ(seen.counters, (Counters{L"0", L"0", L"1", L"1"}));
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(SameBytes(ReadBytes(path), original));
  EXPECT_EQ(ListDirectory(directory), std::vector<std::wstring>{L"a.txt"});

  const std::wstring crlf = L"\r\n";
  const std::wstring log = W("---- Tarnwickで置換しなかったファイルと行番号など ----") + crlf +
                           W("◆保存先のファイルが開けませんでした。\n") + path + crlf +
                           SystemErrorText(test.error) + crlf +
                           W("◆ファイルの保存に失敗しました。") + path + crlf + crlf +
                           W("◆ファイルを保存できなかったので置換しませんでした。\n") + path + L"(2): TWO" + crlf + crlf;
  EXPECT_TRUE(SameBytes(ReadBytes(run.plugin.LogPath()), "\xFF\xFE" + Utf16Le(log)));
}

// A save that fails when the results move on to the next file is that
// file's alone: the line that named the next file is replaced like any
// other, and each line of the failed file is named as not replaced.
TEST(RefusedSave, CostsNoLineOfTheNextFile) {
  const std::wstring directory = FreshDirectory(L"refused-next");
  const std::wstring a = directory + L"\\a.txt", b = directory + L"\\b.txt";
  WriteBytes(a, "TODO a1\r\nx\r\nTODO a3\r\n");
  WriteBytes(b, "TODO b1\r\nx\r\nTODO b3\r\n");
  ASSERT_TRUE(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY));

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  const RunSeen seen =
      run.Run(L"a.txt(1): DONE a1\r\na.txt(3): DONE a3\r\nb.txt(1): DONE b1\r\nb.txt(3): DONE b3\r\n", IDYES);
  SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_NORMAL);

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(seen.parsed.valid && seen.parsed.asks) << Narrow(seen.summary);
  EXPECT_EQ(seen.parsed.lines, 2);
  EXPECT_EQ(seen.counters, (Counters{L"2", L"1", L"2", L"1"}));
  EXPECT_TRUE(SameBytes(ReadBytes(a), "TODO a1\r\nx\r\nTODO a3\r\n"));
  EXPECT_TRUE(SameBytes(ReadBytes(b), "DONE b1\r\nx\r\nDONE b3\r\n"));

  const std::wstring crlf = L"\r\n";
  const std::wstring log = W("---- Tarnwickで置換しなかったファイルと行番号など ----") + crlf +
                           W("◆保存先のファイルが開けませんでした。\n") + a + crlf +
                           SystemErrorText(ERROR_ACCESS_DENIED) + crlf +
                           W("◆ファイルの保存に失敗しました。\n") + a + crlf + crlf +
                           W("◆ファイルを保存できなかったので置換しませんでした。\n") + a + L"(1): DONE a1" + crlf + crlf +
                           W("◆ファイルを保存できなかったので置換しませんでした。\n") + a + L"(3): DONE a3" + crlf + crlf;
  EXPECT_TRUE(SameBytes(ReadBytes(run.plugin.LogPath()), "\xFF\xFE" + Utf16Le(log)));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedSave,
    testing::Values(RefusalCase{"read_only", FILE_ATTRIBUTE_READONLY, false, ERROR_ACCESS_DENIED},
                    RefusalCase{"hidden", FILE_ATTRIBUTE_HIDDEN, false, ERROR_ACCESS_DENIED},
                    RefusalCase{"system", FILE_ATTRIBUTE_SYSTEM, false, ERROR_ACCESS_DENIED},
                    RefusalCase{"held_open", 0, true, ERROR_SHARING_VIOLATION}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::wintest
