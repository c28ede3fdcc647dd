// A large file that another program cuts while `tarnwick grep` or `tarnwick
// replace` reads it: the file is named as cut, none of its lines is given,
// the exit status says a file failed, and every other file's results stand;
// the process is never ended by the fault.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

// Runs the tool in `cwd`, and cuts `victim` to one page as soon as the tool
// has mapped it (its mapping shows in /proc/PID/maps), before the search of
// it can be through.
tool::Outcome RunCuttingWhenMapped(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::string& victim) {
  TempDir io;
  tool::RunOptions options;
  options.cwd = cwd;
  const pid_t pid = tool::Start(args, options, io / "out", io / "err");
  const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  int status = 0;
  bool ended = false;
  while (!ended) {
    if (ReadBytes(maps).find(victim + "\n") != std::string::npos) break;
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  EXPECT_EQ(truncate(victim.c_str(), 4096), 0);
  if (!ended) waitpid(pid, &status, 0);
  tool::Outcome result;
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadBytes(io / "out");
  result.err = ReadBytes(io / "err");
  return result;
}

struct CutCase {
  const char* command;
  std::vector<std::string> args;
  const char* message;
  int exit;  // grep: a file failed; replace: not every match was replaced
};

// Whether a cut lands while the file is searched depends on the scheduler:
// a few tries, of which at least one must; every try must end well.
TEST(GrepCut, AFileCutWhileItIsSearchedIsNamedAndNothingElseIsLost) {
  TempDir tree;
  char real[PATH_MAX];
  ASSERT_NE(realpath(tree.path().c_str(), real), nullptr);
  const std::string t = real, big = t + "/big.txt";
  const std::string line = "a needle in the hay, one line of many to search through\n";
  std::string text;
  while (text.size() < (64u << 20)) text += line;
  const CutCase cases[] = {
      {"grep", {TARNWICK_CLI, "grep", "needle", "big.txt", "small.txt"},
       "tarnwick grep: big.txt: cut short while it was read (another program changed it); its lines are not shown\n", 2},
      {"replace", {TARNWICK_CLI, "replace", "needle", "pin", "big.txt", "small.txt"},
       "tarnwick replace: big.txt: cut short while it was read (another program changed it); not replaced\n", 1},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.command);
    int cut = 0;
    for (int attempt = 0; attempt < 5 && cut == 0; ++attempt) {
      WriteBytes(big, text);
      WriteBytes(t + "/small.txt", "one needle here\n");
      const tool::Outcome o = RunCuttingWhenMapped(c.args, t, big);
      ASSERT_LT(o.exit, 128) << "ended by signal " << o.exit - 128 << "\n" << o.err;
      if (o.exit == 0) continue;  // searched through before the cut
      ++cut;
      EXPECT_TRUE(o.err.starts_with(c.message)) << o.err;
      EXPECT_EQ(o.exit, c.exit);
      if (std::string(c.command) == "grep") {
        EXPECT_EQ(o.out, "small.txt(1): one needle here\n");
      } else {
        EXPECT_EQ(ReadBytes(t + "/small.txt"), "one pin here\n");
        // What is left of the cut file is as the cut left it.
        EXPECT_EQ(ReadBytes(big), text.substr(0, 4096));
      }
    }
    EXPECT_GE(cut, 1) << "no cut landed while the file was searched";
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif
