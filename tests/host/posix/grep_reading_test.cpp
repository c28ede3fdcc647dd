// What `tarnwick grep` refuses to read, as `apply` refuses to open it: a file
// with NUL bytes in a kind read byte by byte (binary, never printed), a file
// larger than a document holds (found from its size, before a byte is read)
// and anything but a regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using tool::RunCommand;

TEST(GrepReading, RefusedAsApplyRefusesThem) {
  TempDir tree;
  const std::string t = tree.path();
  WriteBytes(t + "/ascii-nul.txt", "needle one\n\0needle two\n"s);
  // Shift_JIS text with a NUL (an old editor's padding).
  WriteBytes(t + "/sjis-nul.txt", Encode("needle 漢字\n", "CP932") + "\0"s);
  WriteBytes(t + "/text.txt", "a needle\n");
  ASSERT_EQ(mkfifo((t + "/fifo").c_str(), 0600), 0);
  // Sparse: as large as no document can be, and nothing on the disk.
  ASSERT_EQ(truncate((WriteBytes(t + "/huge.txt", "needle\n"), t + "/huge.txt").c_str(), (4ll << 30) + 1), 0);

  const tool::Outcome walked = RunCommand({TARNWICK_CLI, "grep", "--verbose", "needle"}, t);
  EXPECT_EQ(walked.out, "text.txt(1): a needle\n");
  EXPECT_NE(walked.err.find("ascii-nul.txt: binary (KC_DATA), skipped"), std::string::npos) << walked.err;
  EXPECT_NE(walked.err.find("sjis-nul.txt: binary (KC_DATA), skipped"), std::string::npos) << walked.err;
  EXPECT_NE(walked.err.find("huge.txt: too large (4 GiB or more)"), std::string::npos) << walked.err;
  EXPECT_EQ(walked.exit, 2);

  const tool::Outcome named = RunCommand({TARNWICK_CLI, "grep", "needle", "fifo", "ascii-nul.txt"}, t);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, "tarnwick grep: fifo: not a regular file\n");
  EXPECT_EQ(named.exit, 2);
}

// A file large enough to be searched in stretches on several threads gives
// the lines, numbers and order the search in order gives (one processor):
// hits near every stretch's edge, lines ending in CR LF, LF and CR alone, in
// a byte charset and in UTF-16.
TEST(GrepReading, ALargeFileSearchedAtOnceGivesWhatTheSearchInOrderGives) {
  if (RunCommand({"taskset", "-c", "0", "true"}, "/").exit != 0) GTEST_SKIP() << "no taskset";
  TempDir tree;
  const std::string t = tree.path();
  std::string text;
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\n"};
  for (int i = 0; text.size() < (50u << 20); ++i) {
    text += (i % 9973 == 0 || i % 104729 < 2) ? "ここに検索語がある " + std::to_string(i) : "ありふれた行 " + std::to_string(i);
    text += ends[i % 4];
  }
  WriteBytes(t + "/big-sjis.txt", Encode(text, "CP932"));
  WriteBytes(t + "/big-utf16.txt", "\xFF\xFE" + Encode(text, "UTF-16LE"));
  for (const char* file : {"big-sjis.txt", "big-utf16.txt"}) {
    for (const char* format : {"--format=paren", "--format=colon"}) {
      SCOPED_TRACE(std::string(file) + " " + format);
      const tool::Outcome atOnce = RunCommand({TARNWICK_CLI, "grep", format, "検索語", file}, t);
      const tool::Outcome inOrder = RunCommand({"taskset", "-c", "0", TARNWICK_CLI, "grep", format, "検索語", file}, t);
      EXPECT_EQ(atOnce.exit, 0) << atOnce.err;
      EXPECT_GT(atOnce.out.size(), 1000u);
      EXPECT_TRUE(atOnce.out == inOrder.out) << "the outputs differ";
      EXPECT_EQ(atOnce.err, inOrder.err);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif
