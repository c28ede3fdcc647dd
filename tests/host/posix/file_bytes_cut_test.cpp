// A whole file that another program cuts while the command line reads it:
// FileBytes reads zeros past the cut and says it was cut, the platform's
// second view fails its read, detect gives no verdict on a cut file and
// apply writes nothing from cut results.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "host/posix/file_bytes.h"
#include "host/posix/tool_run.h"
#include "platform/posix/posix_platform.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

TEST(FileBytesCut, ACutFileReadsAsZerosPastTheCutAndSaysSo) {
  TempDir dir;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string path = dir / "cut.txt";
  WriteBytes(path, std::string(3 * page, 'x'));
  FileBytes bytes;
  ASSERT_EQ(bytes.Load(path), LoadResult::Loaded);
  EXPECT_FALSE(bytes.Cut());
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(page)), 0);
  const volatile std::uint8_t* p = bytes.data();
  EXPECT_EQ(p[2 * page + 5], 0);
  EXPECT_EQ(p[page - 1], 'x');
  EXPECT_TRUE(bytes.Cut());
  // The next file in the same FileBytes starts out whole.
  WriteBytes(path, std::string(3 * page, 'y'));
  ASSERT_EQ(bytes.Load(path), LoadResult::Loaded);
  EXPECT_FALSE(bytes.Cut());
  EXPECT_EQ(bytes.data()[2 * page], 'y');
}

// The first view of a thread is read into a buffer; a second one, taken
// while the first is out, of a file cut after its size was taken, fails.
TEST(FileBytesCut, ASecondViewOfAFileCutAfterItsSizeWasTakenFails) {
  TempDir dir;
  const std::string first = dir / "first.txt", second = dir / "second.txt";
  WriteBytes(first, "first\n");
  WriteBytes(second, std::string(1 << 16, 's'));
  PosixPlatform platform;
  NativeHandle files[2] = {kNoHandle, kNoHandle}, mappings[2] = {kNoHandle, kNoHandle};
  std::uint64_t sizes[2] = {0, 0};
  const std::string paths[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(platform.OpenForRead(std::u16string(paths[k].begin(), paths[k].end()), files[k]));
    ASSERT_TRUE(platform.FileSize(files[k], sizes[k]));
    ASSERT_TRUE(platform.CreateMapping(files[k], sizes[k], mappings[k]));
  }
  const std::uint8_t* views[2] = {nullptr, nullptr};
  ASSERT_TRUE(platform.MapView(mappings[0], sizes[0], views[0]));
  ASSERT_EQ(truncate(second.c_str(), 4096), 0);
  EXPECT_FALSE(platform.MapView(mappings[1], sizes[1], views[1]));
  EXPECT_EQ(errno, EIO);
  // Whole, the second view reads the file.
  WriteBytes(second, std::string(1 << 16, 's'));
  ASSERT_TRUE(platform.MapView(mappings[1], sizes[1], views[1]));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(views[1]), sizes[1]), std::string(1 << 16, 's'));
  EXPECT_TRUE(platform.UnmapView(views[1], sizes[1]));
  EXPECT_TRUE(platform.UnmapView(views[0], sizes[0]));
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(platform.CloseMapping(mappings[k]));
    EXPECT_TRUE(platform.CloseFile(files[k]));
  }
}

#if defined(TARNWICK_CLI)

// Runs the tool in `cwd` and cuts `victim` to one page as soon as the tool
// has mapped it (its mapping shows in /proc/PID/maps).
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
  const char* victim;  // the file cut once it is mapped
  const char* message;
  int exit;
};

// A file cut while detect reads it, or large results while apply parses
// them: the file is named, the status says it failed, detect gives no
// verdict and apply leaves the file the results edit as it was. Whether the
// cut lands while the file is read depends on the scheduler: a few tries, of
// which at least one must; every try must end well.
TEST(FileBytesCut, AFileCutWhileItIsReadIsNamedAndNothingIsActedOn) {
  TempDir tree;
  char real[PATH_MAX];
  ASSERT_NE(realpath(tree.path().c_str(), real), nullptr);
  const std::string t = real, target = t + "/target.txt";
  std::string original, edits, edited;  // the file, as the results edit it, the results
  for (int n = 1; edited.size() < (48u << 20); ++n) {
    const std::string line = "line " + std::to_string(n) + " of the file that the results edit";
    original += line + "\n";
    edits += line + ", edited\n";
    edited += "target.txt(" + std::to_string(n) + "): " + line + ", edited\n";
  }
  const CutCase cases[] = {
      {"detect", {TARNWICK_CLI, "detect", "results.txt"}, "results.txt",
       "tarnwick: results.txt: cut short while it was read (another program changed it)\n", 1},
      {"apply", {TARNWICK_CLI, "apply", "results.txt"}, "results.txt",
       "tarnwick: results.txt: cut short while it was read (another program changed it); nothing was written\n", 2},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.command);
    int cut = 0;
    for (int attempt = 0; attempt < 5 && cut == 0; ++attempt) {
      WriteBytes(target, original);
      WriteBytes(t + "/results.txt", edited);
      const tool::Outcome o = RunCuttingWhenMapped(c.args, t, t + "/" + c.victim);
      ASSERT_LT(o.exit, 128) << "ended by signal " << o.exit - 128 << "\n" << o.err;
      if (o.err.find("cut short") == std::string::npos) {  // read through before the cut
        EXPECT_TRUE(ReadBytes(target) == original || ReadBytes(target) == edits) << "the edited file is damaged";
        continue;
      }
      ++cut;
      EXPECT_TRUE(ReadBytes(target) == original) << "the edited file was written";
      EXPECT_EQ(o.out, "");
      if (o.err == c.message) {
        EXPECT_EQ(o.exit, c.exit);
      } else {
        // Cut once the results were read, while the run used them: the
        // save after the cut failed.
        EXPECT_EQ(std::string(c.command), "apply") << o.err;
        EXPECT_NE(o.err.find("results.txt: cut short while it was read (another program changed it); no file was "
                             "written after the cut\n"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(o.exit, 1);
      }
    }
    EXPECT_GE(cut, 1) << "no cut landed while the file was read";
  }
}

#endif

}  // namespace
}  // namespace tarnwick::testing
