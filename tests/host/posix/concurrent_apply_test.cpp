// Runs of the built tool beside other writers of the same files: two applies
// at once, and an apply while another program appends lines. Afterwards no
// edit and no appended line is lost: each edit is in its file or named as
// not made in the rejects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using tool::RunCommand;

constexpr int kFiles = 300;

std::string Name(int i) { return "f" + std::to_string(i) + ".txt"; }

// Whether the edit to `text` in file i is in the file or in the rejects.
bool Accounted(const TempDir& dir, int i, const std::string& text, const std::string& rejects) {
  if (ReadBytes(dir / Name(i)).find(text + "\n") != std::string::npos) return true;
  return rejects.find(Name(i) + ":") != std::string::npos;
}

TEST(ConcurrentApply, TwoAppliesAtOnceLoseNoEdit) {
  TempDir dir;
  std::string a, b;
  for (int i = 0; i < kFiles; ++i) {
    WriteBytes(dir / Name(i), "one\ntwo\nthree\n");
    a += Name(i) + ":1:ONE-A\n";
    b += Name(i) + ":3:THREE-B\n";
  }
  WriteBytes(dir / "a.results", a);
  WriteBytes(dir / "b.results", b);
  auto run = [&](const char* which) {
    return RunCommand({TARNWICK_CLI, "apply", "--no-journal", "--format=colon",
                       std::string("--rejects=") + which + ".rejects", std::string(which) + ".results"},
                      dir.path());
  };
  tool::Outcome first, second;
  std::thread other([&] { second = run("b"); });
  first = run("a");
  other.join();
  EXPECT_NE(first.exit, 2) << first.err;
  EXPECT_NE(second.exit, 2) << second.err;
  const std::string rejectsA = ReadBytes(dir / "a.rejects"), rejectsB = ReadBytes(dir / "b.rejects");
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = ReadBytes(dir / Name(i));
    EXPECT_TRUE(content == "one\ntwo\nthree\n" || content == "ONE-A\ntwo\nthree\n" ||
                content == "one\ntwo\nTHREE-B\n" || content == "ONE-A\ntwo\nTHREE-B\n")
        << Name(i) << ": " << content;
    EXPECT_TRUE(Accounted(dir, i, "ONE-A", rejectsA)) << Name(i) << " lost run a's edit";
    EXPECT_TRUE(Accounted(dir, i, "THREE-B", rejectsB)) << Name(i) << " lost run b's edit";
  }
}

TEST(ConcurrentApply, AnApplyBesideAnAppenderLosesNoLine) {
  TempDir dir;
  std::string results;
  for (int i = 0; i < kFiles; ++i) {
    WriteBytes(dir / Name(i), "one\n");
    results += Name(i) + ":1:ONE\n";
  }
  WriteBytes(dir / "results", results);
  std::atomic<bool> stop{false};
  int appended = 0;
  std::thread appender([&] {
    // Lines go to the files in turn, each by an appending write of its own.
    for (int n = 0; n < 2000 && !stop; ++n) {
      const int fd = ::open((dir / Name(n % kFiles)).c_str(), O_WRONLY | O_APPEND);
      if (fd < 0) continue;
      const std::string line = "appended " + std::to_string(n) + "\n";
      if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) ++appended;
      ::close(fd);
      usleep(50);
    }
  });
  const tool::Outcome run = RunCommand(
      {TARNWICK_CLI, "apply", "--no-journal", "--format=colon", "--rejects=rejects", "results"},
      dir.path());
  stop = true;
  appender.join();
  EXPECT_NE(run.exit, 2) << run.err;
  const std::string rejects = ReadBytes(dir / "rejects");
  int found = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = ReadBytes(dir / Name(i));
    for (std::size_t at = content.find("appended "); at != std::string::npos; at = content.find("appended ", at + 1))
      ++found;
    EXPECT_TRUE(Accounted(dir, i, "ONE", rejects)) << Name(i) << " lost its edit";
  }
  EXPECT_EQ(found, appended) << "appended lines lost";
}

}  // namespace
}  // namespace tarnwick::testing

#endif
