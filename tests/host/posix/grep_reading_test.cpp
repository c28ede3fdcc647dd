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

}  // namespace
}  // namespace tarnwick::testing

#endif
