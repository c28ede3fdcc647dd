// How `tarnwick grep` hands files from its walk to the threads that search
// them and their results to the printer: the walk's order kept across more
// files than are held between walk and printer at once, walk errors in their
// places, with threads and where none can be had; and the output file left
// out by its identity, whatever its name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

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

using tool::RunCommand;

// 9,600 files in twelve folders, every 37th holding a hit, and dangling
// links whose errors (under -L) belong between them: what the walk yields,
// in its order, is written down here as it is built.
struct OrderedTree {
  TempDir dir;
  std::string out, err;
  void Build() {
    for (int d = 0; d < 12; ++d) {
      const std::string folder = "d" + std::to_string(10 + d);
      ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
      for (int f = 0; f < 800; ++f) {
        const std::string name = "f" + std::to_string(1000 + f) + ".txt";
        const int i = d * 800 + f;
        const std::string path = folder + "/" + name;
        if (i % 37 == 0) {
          WriteBytes(dir / path, "line\nhit " + std::to_string(i) + "\n");
          out += path + "(2): hit " + std::to_string(i) + "\n";
        } else {
          WriteBytes(dir / path, "line\n");
        }
        if (f == 500) {
          // Sorted after f1500.txt, before f1501.txt.
          const std::string link = folder + "/f1500.txt~";
          ASSERT_EQ(::symlink("nowhere", (dir / link).c_str()), 0);
          err += "tarnwick grep: " + link + ": No such file or directory\n";
        }
      }
    }
  }
};

TEST(GrepPipeline, KeepsTheWalksOrderWithAndWithoutThreads) {
  OrderedTree tree;
  ASSERT_NO_FATAL_FAILURE(tree.Build());
  const std::string cli = TARNWICK_CLI;
  // Thread stacks larger than the address space leaves: no thread can be
  // made, neither the walker nor a worker, and the one thread does it all.
  const std::vector<std::string> noThreads = {"sh", "-c", "ulimit -s 4000000 && ulimit -v 3000000 && exec \"$0\" \"$@\"",
                                              cli};
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
  } cases[] = {{"every processor", {cli}}, {"one processor", {"taskset", "-c", "0", cli}}, {"no thread", noThreads}};
  const bool taskset = RunCommand({"taskset", "-c", "0", "true"}, "/").exit == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prefix[0] == "taskset" && !taskset) continue;
#ifdef TARNWICK_TEST_ASAN
    // The address sanitizer needs more address space than the limit leaves.
    if (c.prefix[0] == "sh") continue;
#endif
    std::vector<std::string> args = c.prefix;
    args.insert(args.end(), {"grep", "-L", "hit"});
    const tool::Outcome run = RunCommand(args, tree.dir.path());
    EXPECT_EQ(run.out, tree.out);
    EXPECT_EQ(run.err, tree.err);
    EXPECT_EQ(run.exit, 2);
  }
}

TEST(GrepPipeline, LeavesItsOwnOutputOutByItsIdentity) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  WriteBytes(dir / "a.txt", "hit one\n");
  WriteBytes(dir / "sub/out.txt", "");
  // The same file under a second name, walked first.
  ASSERT_EQ(::link((dir / "sub/out.txt").c_str(), (dir / "sub/aaa.txt").c_str()), 0);
  WriteBytes(dir / "sub/z.txt", "hit two\n");
  const tool::Outcome run = RunCommand(
      {"sh", "-c", "\"$0\" grep --verbose hit >sub/out.txt; echo $?; cat sub/out.txt", TARNWICK_CLI}, dir.path());
  EXPECT_EQ(run.out, "0\na.txt(1): hit one\nsub/z.txt(1): hit two\n");
  EXPECT_EQ(run.err,
            "tarnwick grep: sub/aaa.txt: the output itself, skipped\n"
            "tarnwick grep: sub/out.txt: the output itself, skipped\n");
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
