// The command line's usage: help, version, option values and usage errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/posix/cli_support.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using namespace cli;

// ------------------------------------------------------------ usage

const char kTryHelp[] = "Try 'tarnwick --help' for more information.\n";

// Each row is one run of the tool. Standard output is checked only by its beginning, so help text
// may grow without breaking a row, while standard error must match to the last byte, so a stray
// warning fails the row, even for help.
TEST(CliUsage, HelpVersionAndUsageErrors) {
  TempDir dir;
  // Both files must exist for their rows to reach the intended error: two operands that can be
  // opened make the second one "extra", and a regular file given to --base is found but is not a
  // directory. none.txt is left uncreated on purpose.
  WriteBytes(dir / "results.txt", "");
  WriteBytes(dir / "file", "");
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string out;  // beginning of stdout
    std::string err;  // the whole of stderr
  } cases[] = {
      {{"--help"}, 0, "Usage: tarnwick apply [OPTION]... [RESULTS]\n  or:  tarnwick detect", ""},
      {{"-h"}, 0, "Usage: tarnwick apply", ""},
      {{"apply", "--help"}, 0, "Usage: tarnwick apply", ""},
      {{"detect", "x", "--help"}, 0, "Usage: tarnwick detect", ""},
      {{"--version"}, 0, "tarnwick " TARNWICK_VERSION "\n", ""},
      {{"apply", "--vers"}, 0, "tarnwick " TARNWICK_VERSION "\n", ""},
      // A usage error: one line, then the hint.
      {{"frobnicate"}, 2, "", "tarnwick: unknown command 'frobnicate'\n"s + kTryHelp},
      {{"--frob"}, 2, "", "tarnwick: unrecognized option '--frob'\n"s + kTryHelp},
      {{"apply", "--long-lines=maybe"}, 2, "",
       "tarnwick: invalid argument 'maybe' for '--long-lines' (ask, replace or skip)\n"s + kTryHelp},
      {{"apply", "--base"}, 2, "", "tarnwick: option '--base' requires an argument\n"s + kTryHelp},
      {{"apply", "--base="}, 2, "", "tarnwick: the base directory is empty\n"s + kTryHelp},
      {{"apply", "--frob"}, 2, "", "tarnwick: unrecognized option '--frob'\n"s + kTryHelp},
      {{"apply", "-x"}, 2, "", "tarnwick: invalid option -- 'x'\n"s + kTryHelp},
      {{"apply", "--lo=x"}, 2, "",
       "tarnwick: option '--lo=x' is ambiguous; possibilities: '--long-lines' '--log' '--log-format' '--lossy'\n"s + kTryHelp},
      {{"detect", "--verbose=yes", "f"}, 2, "",
       "tarnwick: option '--verbose' doesn't allow an argument\n"s + kTryHelp},
      {{"apply", dir / "results.txt", dir / "file"}, 2, "", "tarnwick: extra operand '" + dir / "file" + "'\n" + kTryHelp},
      {{"detect"}, 2, "", "tarnwick: missing FILE operand\n"s + kTryHelp},
      // Errors of the input or of the setup are no usage errors: no hint.
      {{"apply", dir / "none.txt"}, 2, "", "tarnwick: cannot read " + dir / "none.txt" + ": No such file or directory\n"},
      {{"apply", "--base", dir / "file", dir / "results.txt"}, 2, "",
       "tarnwick: ◆ The base directory is not a directory\n" + dir / "file" +
           "\ntarnwick: setup failed; nothing was written\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Outcome run = RunTool(c.args);
    EXPECT_EQ(run.exit, c.exit) << joined << "\n" << run.err;
    // substr stops at the end of a shorter output, so truncated help compares unequal instead of
    // throwing. With an empty expectation this compares "" with "" and passes whatever was
    // printed.
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << joined;
    EXPECT_EQ(run.err, c.err) << joined;
    // Closes that gap: a row that expects no beginning demands that standard output be empty, so
    // an error message must not leak there.
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "") << joined;
    }
  }
}

// What --help tells that no option list shows.
TEST(CliUsage, HelpNamesTheJapaneseMessagesTheEditorsAndEveryOption) {
  // The exit status is asserted, not just expected, because the searches below mean nothing if
  // help itself failed.
  const Outcome run = RunTool({"--help"});
  ASSERT_EQ(run.exit, 0);
  for (const char* text : {"Japanese under a ja_* locale", "$VISUAL, or $EDITOR",
                           "--base=DIR", "--long-lines=WHAT", "--log=FILE", "-v, --verbose", "-h, --help",
                           "--version", "\"--\" ends the options", "Exit status:"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  // The condition sets end before the body reads it. For "ab\ncd\n" the pieces are [0,2) and
  // [3,5), then at is 6 and find ends the loop. Text after a last line without a line end would
  // not be measured.
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    // The limit applies to the size of what U16 returns, not to the bytes of the line. The line
    // end is left out, so a size of exactly 80 passes.
    EXPECT_LE(U16(run.out.substr(at, end - at)).size(), 80u) << run.out.substr(at, end - at);
  }
}

// --opt VALUE and --opt=VALUE mean the same, an unambiguous abbreviation is
// the option, options may follow the operand, and after "--" a name that
// begins with "-" is an operand.
TEST(CliUsage, OptionsTakeTheirValueEitherWayAndDashDashEndsThem) {
  // Four spellings of one run, all held to the same results. "--lon" is long enough to be unique,
  // where "--lo" would also fit --log, --log-format and --lossy. "./-results.txt" begins with a
  // dot, so that row needs no "--".
  const struct {
    const char* name;
    std::vector<std::string> args;  // "{base}" is the base directory
  } cases[] = {
      {"separate values", {"apply", "--base", "{base}", "--log", "{base}/out.log", "--", "-results.txt"}},
      {"joined values", {"apply", "--base={base}", "--log={base}/out.log", "--", "-results.txt"}},
      {"abbreviated", {"apply", "--ba={base}", "--log", "{base}/out.log", "--lon", "skip", "--", "-results.txt"}},
      {"options after the operand", {"apply", "./-results.txt", "--log={base}/out.log", "--base", "{base}"}},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row, since a run turns "one" into "ONE" and the next row must
    // start from the unedited file.
    TempDir base;
    WriteBytes(base / "a.txt", "one\n");
    WriteBytes(base / "-results.txt", "a.txt(1): ONE\n");
    std::vector<std::string> args;
    for (std::string a : c.args) {
      // Each pass replaces the first "{base}", 6 characters long, and searches again from the
      // start, so the directory's path must not contain that text itself. With /tmp/x,
      // "--log={base}/out.log" becomes "--log=/tmp/x/out.log".
      for (std::size_t at; (at = a.find("{base}")) != std::string::npos;) a.replace(at, 6, base.path());
      args.push_back(a);
    }
    // Run inside the directory so that the operand can stay the bare name "-results.txt"; an
    // absolute path would not begin with "-" and would not test "--".
    const Outcome run = RunTool(args, InDirectory(base.path()));
    EXPECT_EQ(run.exit, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\n") << c.name;
    // The log holding its heading alone shows both that --log's value arrived and that no result
    // was refused.
    EXPECT_EQ(ReadBytes(base / "out.log"), "---- Files, line numbers and so on that Tarnwick did not replace ----\n")
        << c.name;
    // One line and one file: the counters speak in the singular.
    EXPECT_EQ(LastLine(run.err), "tarnwick: 1 line changed, 0 unchanged, 0 not replaced; 1 file written, 0 unchanged, 0 failed")
        << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
