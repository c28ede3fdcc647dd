// tarnwick detect end to end: every kind named, unreadable and oversized
// files reported, and the run going on past them.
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

// detect's lines up to the kind (the name and line ends after it are
// tested with the directory walk).
std::string KindsOnly(const std::string& out) {
  std::string kinds;
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    kinds += line.substr(0, line.find("  ")) + "\n";
  }
  return kinds;
}

TEST(CliDetect, NamesEveryKindAndGoesOnPastAnUnreadableFile) {
  TempDir dir, absolute;
  std::vector<std::string> args = {"detect"};
  std::string expected;
  for (const auto& f : EveryKind(absolute.path())) {
    const std::string path = Resolve(dir, f.path);
    Put(path, f.Bytes(false));
    args.push_back(path);
    expected += path + ": " + f.detected + "\n";
    if (f.detected == "KC_SJIS") {
      // An unreadable file in the middle: reported, and the rest still named.
      args.push_back(dir / "missing.txt");
    }
  }
  const std::pair<const char*, std::string> more[] = {
      {"empty.txt", ""},
      {"binary.dat", "\x00\x00\x01\x02\xFF\xFE"s},
      {"one-zero.dat", "\x00"s},
  };
  const char* kinds[] = {"KC_UTF8N", "KC_DATA", "KC_DATA"};
  for (std::size_t i = 0; i < 3; ++i) {
    WriteBytes(dir / more[i].first, more[i].second);
    args.push_back(dir / more[i].first);
    expected += dir / more[i].first + ": " + kinds[i] + "\n";
  }

  const Outcome run = RunTool(args);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(KindsOnly(run.out), expected);
  EXPECT_EQ(run.err, "tarnwick: cannot read " + dir / "missing.txt" + ": No such file or directory\n");

  // --verbose adds the three opinions and what decided; a readable list exits 0.
  const Outcome verbose = RunTool({"detect", "--verbose", dir / "legacy/sjis.txt", dir / "empty.txt"});
  EXPECT_EQ(verbose.exit, 0);
  const std::string sjisLine = KindsOnly(verbose.out.substr(0, verbose.out.find('\n') + 1));
  EXPECT_EQ(sjisLine.rfind(dir / "legacy/sjis.txt" + ": KC_SJIS U=KC_UNKNOWN L=", 0), 0u) << sjisLine;
  const std::string sjisEnd = " nkf=Shift_JIS by: the opinions\n";
  EXPECT_EQ(sjisLine.substr(sjisLine.size() - std::min(sjisLine.size(), sjisEnd.size())), sjisEnd);
  EXPECT_EQ(KindsOnly(verbose.out).substr(sjisLine.size()),
            dir / "empty.txt" + ": KC_UTF8N U=KC_UNKNOWN L=KC_UNKNOWN nkf=\"\" by: an empty file\n");
}

// A file whose permission bits grant no read is refused by apply even to
// root, and detect reads files by the same rule.
TEST(CliDetect, AFileWithoutReadPermissionIsUnreadable) {
  TempDir dir;
  WriteBytes(dir / "locked.txt", "abc\n");
  WriteBytes(dir / "open.txt", "abc\n");
  ASSERT_EQ(chmod((dir / "locked.txt").c_str(), 0000), 0);
  const Outcome run = RunTool({"detect", dir / "locked.txt", dir / "open.txt"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(KindsOnly(run.out), dir / "open.txt" + ": KC_ASCII\n");
  EXPECT_EQ(run.err, "tarnwick: cannot read " + dir / "locked.txt" + ": Permission denied\n");
}

// A file of 4 GiB or more is refused by its size alone: it is neither mapped
// nor read (so a tool with far less memory than the file reports it at
// once), and the files after it are still named.
TEST(CliDetect, AFileOf4GiBOrMoreIsRefusedBeforeItIsRead) {
  TempDir dir;
  for (const char* name : {"4g.dat", "5g.dat"}) {
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, std::string(name) == "4g.dat" ? off_t{1} << 32 : off_t{5} << 30), 0);  // sparse
    ::close(fd);
  }
  WriteBytes(dir / "small.txt", "abc\n");
  RunOptions options;
  options.timeoutSeconds = 30;
#if !defined(__SANITIZE_ADDRESS__)
  options.addressSpace = std::size_t{512} << 20;  // the sanitizer's shadow needs more
#endif
  const Outcome run = RunTool({"detect", dir / "4g.dat", dir / "5g.dat", dir / "small.txt"}, options);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(KindsOnly(run.out), dir / "small.txt" + ": KC_ASCII\n");
  EXPECT_EQ(run.err, "tarnwick: " + dir / "4g.dat" + " is too large (4 GiB or more)\n" + "tarnwick: " +
                         dir / "5g.dat" + " is too large (4 GiB or more)\n");
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
