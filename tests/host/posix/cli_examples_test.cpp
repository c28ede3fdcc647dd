// examples/ as the script makes it, applied as its README describes.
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

// ------------------------------------------------------------ examples

// examples/ holds what tools/make-examples.sh makes, and applying its
// results.txt replaces every line but the one code page 932 cannot hold.
TEST(CliExamples, AreWhatTheScriptMakesAndApplyAsDescribed) {
  namespace fs = std::filesystem;
  TempDir made;
  const std::string source = TARNWICK_SOURCE_DIR;
  // The single quotes keep paths with spaces whole, and only stdout is discarded, so the script's
  // errors still show.
  const std::string command = "bash '" + source + "/tools/make-examples.sh' '" + made.path() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(source + "/examples")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), source + "/examples").string();
    // The name is relative to examples/, so only the top-level README.md is skipped.
    if (name == "README.md") continue;
    names.push_back(name);
    EXPECT_EQ(Hex(ReadBytes(made / name)), Hex(ReadBytes(entry.path()))) << name << " is not what the script makes";
  }
  // The loop above can't notice a file that the script makes but examples/ lacks; equal counts
  // rule that out. Count before the run below, which adds Tarnwick.log to this directory.
  std::size_t madeCount = 0;
  for (const auto& entry : fs::recursive_directory_iterator(made.path())) madeCount += entry.is_regular_file();
  EXPECT_EQ(madeCount, names.size());
  // Without a fixed number, two empty trees would also match.
  EXPECT_EQ(names.size(), 13u);

  const Outcome run = RunTool({"apply", "--base", made.path(), "--log-format=plugin", "--log", made / "Tarnwick.log", made / "results.txt"});
  EXPECT_EQ(run.exit, 1);
  // Counters splits its third argument at the first space, giving "1 not replaced (1 not
  // encodable)". That one line is enough for exit 1.
  EXPECT_EQ(LastLine(run.err), Counters(16, 0, "1 (1 not encodable)", 12, 0, 0)) << run.err;
  const std::string refused =
      made / "sjis/oshirase.txt" + "(6): 以上、よろしくお願いいたします。Merci beaucoup et à bientôt !";
  // The refused line is expected twice, under the failed conversion and under the failed
  // replacement. The first text ends in its own "\n", ahead of the CR LF LogBytes appends.
  EXPECT_EQ(ReadBytes(made / "Tarnwick.log"),
            LogBytes({{"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" + refused + "\n", ""},
                      {"◆置換に失敗しました（このファイルの内容を見直してください）。\n" + refused, ""}}));
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
