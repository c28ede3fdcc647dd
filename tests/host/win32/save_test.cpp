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
  // Mixed line ends and a last line without one would show up a rewrite that evened them out.
  const std::string original = "one\r\ntwo\nthree";
  WriteBytes(path, original);
  if (test.attributes != 0) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), test.attributes));
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (test.heldOpen) {
    // Sharing for reading lets the run load the file, while opening it for writing fails with a
    // sharing violation.
    held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  // The summary is answered Yes because No would leave no log file to compare.
  const RunSeen seen = run.Run(L"a.txt(2): TWO\r\n", IDYES);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(seen.parsed.valid && seen.parsed.asks) << Narrow(seen.summary);
  EXPECT_EQ(seen.counters, (Counters{L"1", L"0", L"0", L"1"}));
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(SameBytes(ReadBytes(path), original));
  EXPECT_EQ(ListDirectory(directory), std::vector<std::wstring>{L"a.txt"});

  const std::wstring crlf = L"\r\n";
  // Inside a message the heading and the path are parted by a bare LF, while the other breaks are
  // CR LF.
  const std::wstring log = W("---- Tarnwickで置換しなかったファイルと行番号など ----") + crlf +
                           W("◆保存先のファイルが開けませんでした。\n") + path + crlf +
                           SystemErrorText(test.error) + crlf +
                           W("◆ファイルの保存に失敗しました。") + path + crlf + crlf;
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
