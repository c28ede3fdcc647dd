// The habits users bring from grep, ripgrep and git: the options they type
// out of habit, help per command, a mistyped command, and results that come
// from elsewhere (a Windows grep's "\" paths, a file named "report (1).txt",
// grep's output written into the tree it searches).
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using tool::RunCommand;

tool::Outcome Tool(const std::vector<std::string>& args, const std::string& cwd = {}) {
  std::vector<std::string> command = {TARNWICK_CLI};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, cwd);
}

TEST(Habits, HelpPerCommandTheListAndDidYouMean) {
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string out, err;         // each found in its stream ("" : the stream is empty)
    std::string notInOut = "\x01";  // never in stdout
  } cases[] = {
      // A command's help is its own: grep's options, not apply's.
      {{"grep", "--help"}, 0, "Usage: tarnwick grep [OPTION]... PATTERN [PATH]...\n", "", "--long-lines"},
      {{"help", "grep"}, 0, "  -F, --fixed-strings", "", "--long-lines"},
      {{"apply", "-h"}, 0, "--long-lines=WHAT", "", "--fixed-strings"},
      // edit searches as grep does: its help has grep's options too.
      {{"edit", "--help"}, 0, "  -F, --fixed-strings", "", "--long-lines"},
      {{"help"}, 0, "Exit status:", ""},
      {{"help", "grp"}, 2, "", "tarnwick: unknown command 'grp'; did you mean 'grep'?\n"},
      // `tarnwick` alone: the commands, one line each.
      {{}, 2, "", "  apply    write edited grep results back into their files\n"},
      {{"-V"}, 0, "tarnwick ", ""},
      {{"undo", "-V"}, 0, "tarnwick ", ""},
      {{"aply"}, 2, "", "tarnwick: unknown command 'aply'; did you mean 'apply'?\n"},
      {{"ed"}, 2, "", "did you mean 'edit'?"},
      {{"udno"}, 2, "", "did you mean 'undo'?"},
      {{"frobnicate"}, 2, "", "tarnwick: unknown command 'frobnicate'\nTry"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const tool::Outcome run = Tool(c.args);
    EXPECT_EQ(run.exit, c.exit) << joined << "\n" << run.err;
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "") << joined;
    } else {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << joined << "\n" << run.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << joined;
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << joined << "\n" << run.err;
    }
    EXPECT_EQ(run.out.find(c.notInOut), std::string::npos) << joined << ": " << c.notInOut;
  }
}

// -n -H -r change nothing (lines are numbered, files named and folders
// searched anyway), -R follows links as -L does, --color takes its value
// or none; a file named with "(" is printed in the paren form, which apply
// takes back; grep exits 0 when it selected a line.
TEST(Habits, GrepTakesGrepsOptionsAndPrintsEveryName) {
  TempDir tree;
  ::mkdir((tree / "sub").c_str(), 0755);
  WriteBytes(tree / "sub/report (1).txt", "one\nhello there\n");
  TempDir outside;
  WriteBytes(outside / "linked.txt", "hello linked\n");
  ASSERT_EQ(::symlink((outside / "linked.txt").c_str(), (tree / "link.txt").c_str()), 0);
  const std::string plain = "sub/report (1).txt(2): hello there\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"grep", "hello"}, plain},
      {{"grep", "-n", "-H", "-r", "hello"}, plain},
      {{"grep", "-nrH", "hello", "."}, "./" + plain},
      {{"grep", "-R", "hello"}, "link.txt(1): hello linked\n" + plain},
      {{"grep", "--color", "hello"}, plain},
      {{"grep", "--color=never", "hello"}, plain},
      {{"grep", "--colour", "hello"}, plain},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const tool::Outcome run = Tool(c.args, tree.path());
    EXPECT_EQ(run.exit, 0) << joined << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << joined << "\n" << run.err;
  }
  EXPECT_EQ(Tool({"grep", "--color=sometimes", "hello"}, tree.path()).exit, 2);

  WriteBytes(tree / "results.txt", "sub/report (1).txt(2): HELLO there\n");
  const tool::Outcome apply = Tool({"apply", "--no-journal", "results.txt"}, tree.path());
  EXPECT_EQ(apply.exit, 0) << apply.err;
  EXPECT_EQ(ReadBytes(tree / "sub/report (1).txt"), "one\nHELLO there\n");
}

// `tarnwick grep P > results.txt` inside the tree does not read results.txt,
// which it is writing, whatever name reaches it (a hard link too); other
// files are searched and the status is grep's.
TEST(Habits, GrepDoesNotReadItsOwnOutput) {
  TempDir tree;
  WriteBytes(tree / "a.txt", "word one\n");
  WriteBytes(tree / "b.txt", "word two\n");
  for (const char* redirect : {"> results.txt", "> results.txt; ln results.txt z-link.txt; "
                                                "\"$0\" grep word >> results.txt"}) {
    ::unlink((tree / "results.txt").c_str());
    ::unlink((tree / "z-link.txt").c_str());
    const tool::Outcome run =
        RunCommand({"sh", "-c", std::string("\"$0\" grep word ") + redirect, TARNWICK_CLI}, tree.path());
    EXPECT_EQ(run.exit, 0) << run.err;
    const std::string results = ReadBytes(tree / "results.txt");
    EXPECT_EQ(results.find("results.txt("), std::string::npos) << results;
    EXPECT_EQ(results.find("z-link.txt("), std::string::npos) << results;
    EXPECT_NE(results.find("a.txt(1): word one\nb.txt(1): word two\n"), std::string::npos) << results;
  }
}

// Results a Windows grep wrote ("sub\a.txt(2): text") name the file that
// "sub/a.txt" names, unless a file is called "sub\a.txt" itself.
TEST(Habits, BackslashPathsNameTheFileOnlyThatSpellingFinds) {
  TempDir base;
  ::mkdir((base / "sub").c_str(), 0755);
  WriteBytes(base / "sub/a.txt", "one\ntwo\n");
  const struct {
    const char* what;
    std::string results;
    std::string literal;  // a file named with the backslash, or none
    std::string slashed, backslashed;  // sub/a.txt and "sub\a.txt" afterwards
  } cases[] = {
      {"paren", "sub\\a.txt(2): TWO\n", "", "one\nTWO\n", ""},
      {"colon", "sub\\a.txt:1:ONE\n", "", "ONE\ntwo\n", ""},
      {"the backslash name exists", "sub\\a.txt(1): ONE\n", "x\n", "one\ntwo\n", "ONE\n"},
  };
  for (const auto& c : cases) {
    WriteBytes(base / "sub/a.txt", "one\ntwo\n");
    ::unlink((base / "sub\\a.txt").c_str());
    if (!c.literal.empty()) WriteBytes(base / "sub\\a.txt", c.literal);
    WriteBytes(base / "results.txt", c.results);
    const tool::Outcome run = Tool({"apply", "--no-journal", "results.txt"}, base.path());
    EXPECT_EQ(run.exit, 0) << c.what << "\n" << run.err;
    EXPECT_EQ(ReadBytes(base / "sub/a.txt"), c.slashed) << c.what;
    if (!c.literal.empty()) {
      EXPECT_EQ(ReadBytes(base / "sub\\a.txt"), c.backslashed) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
