// The log file of tarnwick apply: written when given, offered on a terminal,
// and nothing written beside the tool.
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

// ------------------------------------------------------------ the log file

// --log FILE is written after every run, only its header when there is no
// message, so that no log of an earlier run survives; a FILE that cannot be
// written stops the run before anything is written.
TEST(CliLog, AGivenLogIsAlwaysWrittenAndOneThatCannotBeIsAUsageError) {
  const struct {
    const char* name;
    std::string log;      // relative to the base directory
    std::string results;
    int exit;
    std::string reason;   // for a log that cannot be written
  } cases[] = {
      {"no messages: the header alone", "old.log", "a.txt(1): ONE\n", 0, ""},
      {"messages", "old.log", "a.txt(1): ONE\nmissing.txt(1): x\n", 1, ""},
      {"a new file", "new.log", "a.txt(1): ONE\n", 0, ""},
      {"in a missing directory", "none/x.log", "a.txt(1): ONE\n", 2, "No such file or directory"},
      {"a directory", "dir", "a.txt(1): ONE\n", 2, "Is a directory"},
      {"a read-only file", "ro.log", "a.txt(1): ONE\n", 2, "Permission denied"},
  };
  for (const auto& c : cases) {
    TempDir base;
    WriteBytes(base / "a.txt", "one\n");
    WriteBytes(base / "results.txt", c.results);
    WriteBytes(base / "old.log", "an earlier run's log");
    WriteBytes(base / "ro.log", "an earlier run's log");
    ASSERT_EQ(chmod((base / "ro.log").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((base / "dir").c_str(), 0755), 0);
    const Outcome run = RunTool({"apply", "--base", base.path(), "--log-format=plugin", "--log", base / c.log, base / "results.txt"});
    EXPECT_EQ(run.exit, c.exit) << c.name << "\n" << run.err;
    if (c.exit == 2) {
      EXPECT_EQ(run.err, "tarnwick: cannot write the log file " + base / c.log + ": " + c.reason + "\n") << c.name;
      EXPECT_EQ(ReadBytes(base / "a.txt"), "one\n") << c.name;
      EXPECT_EQ(ReadBytes(base / "ro.log"), "an earlier run's log") << c.name;
      EXPECT_EQ(ListDir(base.path()), "a.txt dir old.log results.txt ro.log") << c.name;
      continue;
    }
    EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\n") << c.name;
    std::vector<Message> expected;
    if (c.exit == 1) expected.push_back({"◆ファイルを開けませんでした。\n" + base / "missing.txt", "No such file or directory"});
    EXPECT_EQ(ReadBytes(base / c.log), LogBytes(expected)) << c.name;
  }
}

// The tool writes nothing beside itself and asks nothing at the end of a
// run, on a terminal too: without --log there is no log at all; --log
// writes the messages as shown, in UTF-8; --log-format=plugin writes the
// plug-in's Tarnwick.log byte for byte.
TEST(CliLog, NoQuestionAndNoLogUnlessOneIsNamed) {
  TempDir root;
  ASSERT_EQ(::mkdir((root / "bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root / "work").c_str(), 0755), 0);
  const std::string tool = root / "bin/tarnwick";
  std::filesystem::copy_file(TARNWICK_CLI, tool);
  WriteBytes(root / "bin/Tarnwick.log", "not the tool's to touch");
  const std::string work = root / "work";
  WriteBytes(work + "/results.txt", "a.txt(1): ONE\nmissing.txt(1): x\n");
  const std::string message = "◆ Cannot open the file\n" + work + "/missing.txt\nNo such file or directory";
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string log;      // the file named, or empty
    std::string written;  // what it holds
  } cases[] = {
      {"no log", {}, "", ""},
      {"text", {"--log=given.log"}, "given.log",
       "---- Files, line numbers and so on that Tarnwick did not replace ----\n" + message + "\n\n"},
      {"plugin", {"--log=given.log", "--log-format=plugin"}, "given.log",
       LogBytes({{"◆ファイルを開けませんでした。\n" + work + "/missing.txt", "No such file or directory"}})},
  };
  for (const auto& c : cases) {
    WriteBytes(work + "/a.txt", "one\n");
    std::vector<std::string> args = {"apply", "results.txt"};
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    PtyRun run(args, {}, work, tool);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.Finish(), 1) << run.seen();
    EXPECT_EQ(run.seen().find("?"), std::string::npos) << c.what << ": asked\n" << run.seen();
    std::string onTerminal = message;
    for (std::size_t at = 0; (at = onTerminal.find('\n', at)) != std::string::npos; at += 2) onTerminal.replace(at, 1, "\r\n");
    EXPECT_NE(run.seen().find(onTerminal), std::string::npos) << c.what << "\n" << run.seen();
    EXPECT_EQ(ReadBytes(work + "/a.txt"), "ONE\n") << c.what;
    if (!c.log.empty()) {
      EXPECT_EQ(ReadBytes(work + "/" + c.log), c.written) << c.what;
    }
    EXPECT_EQ(ListDir(work), c.log.empty() ? "a.txt results.txt" : "a.txt given.log results.txt") << c.what;
    ::unlink((work + "/given.log").c_str());
  }
  EXPECT_EQ(ReadBytes(root / "bin/Tarnwick.log"), "not the tool's to touch");
  EXPECT_EQ(ListDir(root / "bin"), "Tarnwick.log tarnwick");
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
