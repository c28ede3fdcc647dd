// detect and grep on files that the process cannot hold: under a 512 MiB
// address-space limit, a 1 GiB file (under 4 GiB, so taken by its size) runs
// out of memory and a 4 GiB one is refused by its size alone. Either is that
// file's failure, named on stderr; the files after it are still done. The
// files are sparse: no disk is used.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif

namespace tarnwick::testing {
namespace {

struct LimitCase {
  const char* name;
  std::vector<std::string> args;  // the files are big.txt (1 GiB), 4g.txt and small.txt
  int exit;
  const char* out;
  const char* err;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class MemoryLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MemoryLimitTest, AFileThatCannotBeHeldIsThatFilesFailure) {
#ifdef TARNWICK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  const LimitCase& c = GetParam();
  TempDir dir;
  WriteBytes(dir / "small.txt", "abc\n");
  for (const auto& [name, size] : {std::pair{"big.txt", off_t{1} << 30}, std::pair{"4g.txt", off_t{1} << 32}}) {
    WriteBytes(dir / name, "");
    ASSERT_EQ(::truncate((dir / name).c_str(), size), 0);
  }
  std::vector<std::string> args = {"sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", TARNWICK_CLI};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const tool::Outcome run = tool::RunCommand(args, dir.path());
  EXPECT_EQ(run.exit, c.exit) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    DetectAndGrep, MemoryLimitTest,
    ::testing::Values(
        LimitCase{"detect_out_of_memory", {"detect", "big.txt", "small.txt"}, 1, "small.txt: KC_ASCII  ASCII, LF\n",
                  "tarnwick: cannot read big.txt: Cannot allocate memory\n"},
        LimitCase{"grep_out_of_memory", {"grep", "abc", "big.txt", "small.txt"}, 2, "small.txt(1): abc\n",
                  "tarnwick grep: big.txt: Cannot allocate memory\n"},
        // Read whole first, it would run out of memory instead.
        LimitCase{"grep_4GiB_by_its_size", {"grep", "abc", "4g.txt", "small.txt"}, 2, "small.txt(1): abc\n",
                  "tarnwick grep: 4g.txt: too large (4 GiB or more)\n"}),
    [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
