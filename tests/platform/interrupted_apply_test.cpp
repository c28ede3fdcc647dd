// The command-line tool killed with SIGKILL at random moments of `apply` over
// a tree of files in every charset, some with a second name, and run again
// after each kill: every file is always its old or its new content (or, a
// file with other names caught in the middle of a copy, unreadable until the
// next run completes it), and once a run ends every edit is in place and
// nothing is left beside the files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

#if defined(TARNWICK_CLI) && defined(TARNWICK_SOURCE_DIR)

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The tool in its own session, with nothing to read and nowhere to show.
pid_t StartApply(const std::string& base, const std::string& results) {
  std::vector<std::string> args = {TARNWICK_CLI, "apply", "--base", base, results};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// How the tool ended: its exit status, or 128 + the signal.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Tree {
  std::vector<std::string> names;          // every name of every file, relative
  std::map<std::string, std::string> old;  // content by name before any run
  std::map<std::string, std::string> now;  // content by name after one whole run
  std::map<std::string, bool> linked;      // whether the name's file has others
  std::string results;
};

// 200 files: the examples (every charset kind and line-end style) copied
// into sets; in every fourth set each file also has a name in links/, by
// which the results name it in every eighth. One large file with a second
// name makes the copy into it long enough for kills to fall inside it.
Tree MakeTree(const std::string& root) {
  const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
  std::vector<std::string> kinds;  // "sjis/oshirase.txt", ...
  for (const auto& entry : fs::recursive_directory_iterator(examples)) {
    if (!entry.is_regular_file() || entry.path().parent_path() == examples) continue;
    kinds.push_back(fs::relative(entry.path(), examples).string());
  }
  std::sort(kinds.begin(), kinds.end());
  std::ifstream in(examples / "results.txt");
  std::vector<std::string> exampleResults;
  for (std::string line; std::getline(in, line);) exampleResults.push_back(line);

  Tree tree;
  fs::create_directories(fs::path(root) / "links");
  fs::create_directories(fs::path(root) / "large");
  std::string large;
  for (int i = 0; large.size() < (2u << 20); ++i) large += "行 " + std::to_string(i) + " of a long log\n";
  WriteBytes(root + "/large/log.txt", large);
  fs::create_hard_link(fs::path(root) / "large/log.txt", fs::path(root) / "links/log.txt");
  tree.names = {"large/log.txt", "links/log.txt"};
  tree.linked = {{"large/log.txt", true}, {"links/log.txt", true}};
  tree.results = "large/log.txt(2): 二行目\nlarge/log.txt(80000): near the end\n";
  std::size_t files = 1;
  for (int set = 0; files < 200; ++set) {
    const bool linkedSet = set % 4 == 1, namedByLink = set % 8 == 1;
    std::map<std::string, std::string> nameOf;  // example name -> name in the results
    for (const std::string& kind : kinds) {
      if (files == 200) break;
      const std::string name = "s" + std::to_string(set) + "/" + kind;
      fs::create_directories((fs::path(root) / name).parent_path());
      fs::copy_file(examples / kind, fs::path(root) / name);
      ++files;
      tree.names.push_back(name);
      tree.linked[name] = linkedSet;
      nameOf[kind] = name;
      if (linkedSet) {
        std::string second = "links/s" + std::to_string(set) + "-" + kind;
        std::replace(second.begin() + 6, second.end(), '/', '-');
        fs::create_hard_link(fs::path(root) / name, fs::path(root) / second);
        tree.names.push_back(second);
        tree.linked[second] = true;
        if (namedByLink) nameOf[kind] = second;
      }
    }
    for (const std::string& line : exampleResults) {
      const auto paren = line.find('(');
      auto it = nameOf.find(line.substr(0, paren));
      if (it != nameOf.end()) tree.results += it->second + line.substr(paren) + "\n";
    }
  }
  for (const std::string& name : tree.names) tree.old[name] = ReadBytes(root + "/" + name);
  return tree;
}

// A directory of the test's own in memory where there is one: a kill does
// not lose what the page cache holds, so flushing to a disk adds nothing to
// what is tried here but time.
class ScratchDir {
 public:
  ScratchDir() {
    for (const char* where : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(where) + "/tarnwick-kill-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
    std::abort();
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(InterruptedApplyTest, EveryFileIsOldOrNewAfterEachKillAndNewAtTheEnd) {
  ScratchDir scratch;
  const std::string reference = scratch / "reference", work = scratch / "work";
  const std::string results = scratch / "results.txt";
  Tree tree = MakeTree(reference);
  WriteBytes(results, tree.results);
  ASSERT_EQ(std::system(("cp -a '" + reference + "' '" + work + "'").c_str()), 0);

  // One whole run gives the new content and how long a run takes.
  const auto began = std::chrono::steady_clock::now();
  const int whole = Wait(StartApply(reference, results));
  const auto wholeRun = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(whole, 1) << "every line but the one CP932 cannot hold";
  for (const std::string& name : tree.names) tree.now[name] = ReadBytes(reference + "/" + name);
  std::size_t changed = 0;
  for (const std::string& name : tree.names) changed += tree.now[name] != tree.old[name];
  ASSERT_GT(changed, 150u);

  const unsigned seed = 20261216;
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(wholeRun).count());
  int quarantined = 0, torn = 0, leftBehind = 0, finished = 0;
  for (int kill = 0; kill < 50; ++kill) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kill));
    const pid_t pid = StartApply(work, results);
    ASSERT_GT(pid, 0);
    if (kill % 5 == 4) {
      // Within a moment of the copy into the large file beginning (or when
      // the run ends without it): while it lasts, the file grants no access.
      auto running = [pid] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
      };
      const std::string large = work + "/large/log.txt";
      for (struct stat st{}; running() && !(stat(large.c_str(), &st) == 0 && (st.st_mode & 0777) == 0);) {
      }
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    }
    ::kill(pid, SIGKILL);
    const int status = Wait(pid);
    ASSERT_TRUE(status == 128 + SIGKILL || status == 1) << status;
    finished += status == 1;

    for (const std::string& name : tree.names) {
      const std::string path = work + "/" + name;
      const std::string bytes = ReadBytes(path);
      // A file with other names in the middle of its copy grants no access
      // until the next run completes it.
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << name;
      const bool closed = tree.linked[name] && (st.st_mode & 0777) == 0;
      quarantined += closed;
      if (bytes == tree.old[name] || bytes == tree.now[name]) continue;
      ASSERT_TRUE(closed) << name << " is neither old nor new";
      ++torn;
    }
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
      leftBehind += entry.path().filename().string().rfind(".tarnwick-", 0) == 0;
    }
  }
  std::cout << "[          ] " << finished << " of 50 runs ended before their kill; "
            << quarantined << " names of files caught in a copy (" << torn << " half copied), " << leftBehind
            << " new files left beside\n";

  EXPECT_EQ(Wait(StartApply(work, results)), 1);
  for (const std::string& name : tree.names) {
    EXPECT_EQ(ReadBytes(work + "/" + name), tree.now[name]) << name;
    struct stat done, before;
    ASSERT_EQ(stat((work + "/" + name).c_str(), &done), 0);
    ASSERT_EQ(stat((reference + "/" + name).c_str(), &before), 0);
    EXPECT_EQ(done.st_mode, before.st_mode) << name;
    EXPECT_EQ(done.st_nlink, tree.linked[name] ? 2u : 1u) << name;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.path().filename().string().rfind(".tarnwick-", 0) == 0) left.push_back(entry.path());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " left, e.g. " << left[0];
}

}  // namespace
}  // namespace tarnwick::testing

#endif
