// libgit2 is loaded when a run first meets a git work tree, not linked: a
// run outside any work tree never needs it, and a library that cannot be
// loaded is named and ends the run with status 2 — for a command that
// writes files, before it writes one. The broken library is an empty file
// found first through LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using tool::RunCommand;

TEST(GitLoading, NeededOnlyInAWorkTreeAndNamedWhenBroken) {
  TempDir broken;
  WriteBytes(broken / TARNWICK_LIBGIT2_SONAME, "");
  const std::vector<std::string> env = {"LD_LIBRARY_PATH=" + broken.path()};
  const std::string cannotLoad = "tarnwick: cannot load " TARNWICK_LIBGIT2_SONAME " (git's ignore rules and attributes): ";

  struct Case {
    const char* what;
    bool workTree;
    std::vector<std::string> args;
    int exit;
    const char* out;
    bool named;  // the message, and then nothing else
  } cases[] = {
      {"grep outside a work tree", false, {"grep", "hit"}, 0, "a.txt(1): hit\n", false},
      {"grep in a work tree", true, {"grep", "hit"}, 2, "", true},
      {"apply outside a work tree", false, {"apply", "--no-journal", "results"}, 2, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBytes(dir / "a.txt", "hit\n");
    WriteBytes(dir / "results", "a.txt(1): changed\n");
    if (c.workTree) {
      ASSERT_EQ(RunCommand({"git", "-c", "init.defaultBranch=main", "init", "-q", "."}, dir.path()).exit, 0);
    }
    std::vector<std::string> args = {TARNWICK_CLI};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const tool::Outcome run = RunCommand(args, dir.path(), env);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.named) {
      EXPECT_EQ(run.err.rfind(cannotLoad, 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "hit\n");
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
