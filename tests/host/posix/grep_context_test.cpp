// tarnwick grep's context lines: which lines each group holds, where "--"
// stands, and how each format spells a context line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using tool::RunCommand;

TEST(GrepContext, GroupsSeparatorsAndEachFormsSpelling) {
  TempDir dir;
  // Hits on lines 1, 4, 9 and 12 of a.txt; b.txt's one hit at its end.
  WriteBytes(dir / "a.txt", "hit 1\nx2\nx3\nhit 4\nx5\nx6\nx7\nx8\nhit 9\nx10\nx11\nhit 12\n");
  WriteBytes(dir / "b.txt", "y1\nhit 2\n");
  const struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      // Groups that touch or overlap merge; "--" only where lines are left out.
      {{"-C1", "a.txt"},
       "a.txt(1): hit 1\na.txt(2):- x2\na.txt(3):- x3\na.txt(4): hit 4\na.txt(5):- x5\n--\n"
       "a.txt(8):- x8\na.txt(9): hit 9\na.txt(10):- x10\na.txt(11):- x11\na.txt(12): hit 12\n"},
      {{"-B2", "a.txt"},
       "a.txt(1): hit 1\na.txt(2):- x2\na.txt(3):- x3\na.txt(4): hit 4\n--\na.txt(7):- x7\na.txt(8):- x8\n"
       "a.txt(9): hit 9\na.txt(10):- x10\na.txt(11):- x11\na.txt(12): hit 12\n"},
      // The context after the last hit -m allows is still printed.
      {{"-m1", "-A2", "a.txt"}, "a.txt(1): hit 1\na.txt(2):- x2\na.txt(3):- x3\n"},
      // With -v the lines that do not match are the hits.
      {{"-v", "-A1", "-m1", "a.txt"}, "a.txt(2): x2\na.txt(3):- x3\n"},
      // grep's own spelling, and "--" between files too.
      {{"--format=colon", "-A1", "-m1", "a.txt", "b.txt"}, "a.txt:1:hit 1\na.txt-2-x2\n--\nb.txt:2:hit 2\n"},
      {{"--format=colon", "--null", "-B1", "b.txt"}, std::string("b.txt\0" "1-y1\nb.txt\0" "2:hit 2\n", 25)},
      // VS Code's file: numbers right-aligned to the widest of the file.
      {{"--format=code-search", "-C1", "-i", "a.txt", "b.txt"},
       "# Query: hit\n# Flags: RegExp\n# ContextLines: 1\n\n5 results - 2 files\n\n"
       "a.txt:\n   1: hit 1\n   2  x2\n   3  x3\n   4: hit 4\n   5  x5\n   8  x8\n   9: hit 9\n  10  x10\n"
       "  11  x11\n  12: hit 12\n\nb.txt:\n  1  y1\n  2: hit 2\n\n"},
  };
  for (const auto& c : cases) {
    // The options, the pattern, then the paths.
    std::vector<std::string> args = {TARNWICK_CLI, "grep"};
    for (const std::string& o : c.options)
      if (o.starts_with("-")) args.push_back(o);
    args.push_back("hit");
    for (const std::string& o : c.options)
      if (!o.starts_with("-")) args.push_back(o);
    const tool::Outcome run = RunCommand(args, dir.path(), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Hex(run.out), Hex(c.out)) << c.options[0] << "\n" << run.out;
  }
  // Context lines do not go with vimgrep's one line per match, nor --null
  // with anything but colon.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--format=vimgrep", "-C1"}, {"--null"}, {"--format=code-search", "-l"}}) {
    std::vector<std::string> args = {TARNWICK_CLI, "grep"};
    args.insert(args.end(), wrong.begin(), wrong.end());
    args.push_back("hit");
    EXPECT_EQ(RunCommand(args, dir.path()).exit, 2) << wrong[0];
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif
