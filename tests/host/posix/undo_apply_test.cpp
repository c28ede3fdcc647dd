// apply then undo with the built tool on real trees: the tree comes back
// byte for byte with every file's mode, a file edited after the run is
// refused and kept, and a run killed at any moment is taken back for exactly
// the files it had replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI) && defined(TARNWICK_SOURCE_DIR)

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using tool::Outcome;
using tool::Wait;

// Starts the tool in its own session with no terminal, in `cwd` when
// given; stdout and stderr go to files in `io` when given, else nowhere.
// No time limit: the runs that are to stop early are killed by the test.
pid_t Start(const std::vector<std::string>& args, const std::string& io = {}, const std::string& cwd = {}) {
  std::vector<std::string> full = {TARNWICK_CLI};
  full.insert(full.end(), args.begin(), args.end());
  tool::RunOptions options;
  options.cwd = cwd;
  options.timeoutSeconds = 0;
  return tool::Start(full, options, io.empty() ? "/dev/null" : io + "/out", io.empty() ? "/dev/null" : io + "/err");
}

Outcome Tool(const std::vector<std::string>& args, const std::string& cwd = {}) {
  TempDir io;
  Outcome o;
  o.exit = Wait(Start(args, io.path(), cwd));
  o.out = ReadBytes(io / "out");
  o.err = ReadBytes(io / "err");
  return o;
}

// Every regular file and link of a tree: its bytes (a link: where it
// points), its mode, and its inode (to tell a file rewritten from one left
// alone). The tool's own leftovers beside the files are not the tree's.
struct Snapshot {
  struct File {
    std::string bytes;
    mode_t mode = 0;
    ino_t inode = 0;
    bool operator==(const File& o) const { return bytes == o.bytes && mode == o.mode; }
  };
  std::map<std::string, File> files;
};

Snapshot Take(const std::string& root) {
  Snapshot s;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.path().filename().string().rfind(".tarnwick-", 0) == 0) continue;
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    Snapshot::File f;
    f.mode = st.st_mode;
    f.inode = st.st_ino;
    f.bytes = S_ISLNK(st.st_mode) ? fs::read_symlink(entry.path()).string() : ReadBytes(entry.path());
    s.files[name] = f;
  }
  return s;
}

// What differs between two snapshots, for a readable failure.
std::string Differences(const Snapshot& expected, const Snapshot& actual) {
  std::string text;
  for (const auto& [name, f] : expected.files) {
    auto it = actual.files.find(name);
    if (it == actual.files.end()) {
      text += name + " is missing\n";
    } else if (it->second.bytes != f.bytes) {
      text += name + ": " + Hex(it->second.bytes.substr(0, 64)) + " instead of " + Hex(f.bytes.substr(0, 64)) + "\n";
    } else if (it->second.mode != f.mode) {
      text += name + ": mode " + std::to_string(it->second.mode) + " instead of " + std::to_string(f.mode) + "\n";
    }
  }
  for (const auto& [name, f] : actual.files) {
    if (!expected.files.count(name)) text += name + " is new\n";
  }
  return text;
}

void Put(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  WriteBytes(path, bytes);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// ------------------------------------------------------------ round trips

struct Scenario {
  const char* name;
  // Makes the tree under the base directory and gives the grep results.
  std::string (*make)(const std::string& base);
  int applyExit;  // 0 all replaced, 1 some refused
};

std::string Examples(const std::string& base) {
  const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
  fs::copy(examples, base, fs::copy_options::recursive);
  // Permissions of every kind, kept by the run and by its undo.
  EXPECT_EQ(chmod((base + "/sjis/oshirase.txt").c_str(), 0600), 0);
  EXPECT_EQ(chmod((base + "/utf8/notes.md").c_str(), 0755), 0);
  EXPECT_EQ(chmod((base + "/utf16/be.txt").c_str(), 0640), 0);
  return ReadBytes(base + "/results.txt");
}

// One file named again and again between others: A, B, A, B, A.
std::string Stretches(const std::string& base) {
  Put(base + "/a.txt", Encode("一\r\n二\n三\r四\r\n五", "CP932"));
  Put(base + "/b.txt", "\xEF\xBB\xBF" "one\ntwo\r\nthree\n", 0600);
  return "a.txt(1): いち\nb.txt(2): TWO\na.txt(3): さん\nb.txt(3): THREE\na.txt(5): ご\na.txt(2): に\n";
}

// Files in the results that are no text or not there, lines that are not
// replaced (past the end, a character the charset cannot hold, the same
// text), next to ones that are.
std::string Refusals(const std::string& base) {
  Put(base + "/binary.dat", "\x7F" "ELF\0\0\x01\n\x02\x03\n"s);
  Put(base + "/sjis.txt", Encode("あ\r\nい\r\nう\r\n", "CP932"), 0640);
  Put(base + "/utf16.txt", "\xFF\xFE" + Utf16Le(U16("甲\r\n乙\n丙")));
  return "binary.dat(1): text\nmissing.txt(1): none\nsjis.txt(9): past the end\nsjis.txt(2): 😀 絵文字\n"
         "sjis.txt(3): う\nsjis.txt(1): ア\nutf16.txt(3): ひのえ 😀\n";
}

// A file reached through a symbolic link and one with a second name.
std::string Names(const std::string& base) {
  Put(base + "/real/target.txt", "line 1\nline 2\n", 0604);
  fs::create_directories(base + "/links");
  fs::create_symlink("../real/target.txt", base + "/links/symbolic.txt");
  Put(base + "/real/shared.txt", Encode("共有\r\n二行目\r\n", "EUC-JP"));
  fs::create_hard_link(base + "/real/shared.txt", base + "/links/hard.txt");
  return "links/symbolic.txt(2): second\nlinks/hard.txt(2): 第二行\n";
}

TEST(UndoApplyTest, ApplyThenUndoGivesTheTreeBackByteForByteWithItsModes) {
  const std::vector<Scenario> scenarios = {
      {"every kind and line end", Examples, 1},
      {"A/B/A stretches of one file", Stretches, 0},
      {"binary, missing and refused lines", Refusals, 1},
      {"links and second names", Names, 0},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    TempDir base, state;
    const std::string results = state / "results.txt";
    WriteBytes(results, s.make(base.path()));
    const std::string journal = state / "journal";
    const Snapshot before = Take(base.path());

    const Outcome applied = Tool({"apply", "--journal", journal, "--verbose", "--base", base.path(), results});
    EXPECT_EQ(applied.exit, s.applyExit) << applied.err;
    const Snapshot after = Take(base.path());
    EXPECT_FALSE(Differences(before, after).empty()) << "the run changed nothing";
    const auto named = applied.err.find("tarnwick undo ");
    ASSERT_NE(named, std::string::npos) << applied.err;
    const std::string run = applied.err.substr(named + 14, applied.err.find('\n', named) - named - 14);

    const Outcome undone = Tool({"undo", "--journal", journal});
    EXPECT_EQ(undone.exit, 0) << undone.err;
    EXPECT_NE(undone.err.find("run " + run + ": "), std::string::npos) << undone.err;
    EXPECT_EQ(Differences(before, Take(base.path())), "");

    // Once undone, a second undo leaves everything as it is.
    const Outcome again = Tool({"undo", "--journal", journal});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.out.find("nothing to do"), std::string::npos) << again.out;
    EXPECT_EQ(Differences(before, Take(base.path())), "");
  }
}

// A file changed after the run is refused, named and kept as it is; the
// other files are restored. A run that wrote nothing leaves no run, and
// --no-journal none at all; a journal that cannot be kept stops the run
// before any file is written.
TEST(UndoApplyTest, RefusesAFileEditedSinceAndRecordsOnlyRunsThatWrite) {
  TempDir base, state;
  const std::string journal = state / "journal", results = state / "results.txt";
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Put(base / name, "keep\nold\nkeep\n");
  // Paths relative to where apply ran; undo runs elsewhere.
  WriteBytes(results, "a.txt(2): new\nb.txt(2): new\n./c.txt(2): new\n");
  ASSERT_EQ(Tool({"apply", "--journal", journal, results}, base.path()).exit, 0);
  Put(base / "b.txt", "keep\nnew\nmine\n");

  Outcome o = Tool({"undo", "--journal", journal}, state.path());
  EXPECT_EQ(o.exit, 1) << o.err;
  EXPECT_NE(o.err.find("not restored: " + base / "b.txt" + ": changed since the run"), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "keep\nold\nkeep\n");
  EXPECT_EQ(ReadBytes(base / "b.txt"), "keep\nnew\nmine\n");
  EXPECT_EQ(ReadBytes(base / "c.txt"), "keep\nold\nkeep\n");

  // Nothing to write: no run is added to the one there.
  WriteBytes(results, "a.txt(2): old\nmissing.txt(1): x\n");
  EXPECT_EQ(Tool({"apply", "--journal", journal, "--base", base.path(), results}).exit, 1);
  EXPECT_EQ(DirNames(journal).size(), 1u) << ListDir(journal);
  WriteBytes(results, "a.txt(2): fresh\n");
  EXPECT_EQ(Tool({"apply", "--no-journal", "--base", base.path(), results}).exit, 0);
  EXPECT_EQ(DirNames(journal).size(), 1u) << ListDir(journal);
  EXPECT_EQ(ReadBytes(base / "a.txt"), "keep\nfresh\nkeep\n");

  // A journal that cannot be made: a usage error, and no file touched.
  Put(state / "plain-file", "");
  WriteBytes(results, "a.txt(2): never\n");
  Put(base / "old.log", "an earlier log");
  o = Tool({"apply", "--journal", state / "plain-file/journal", "--log", base / "old.log", "--base", base.path(),
            results});
  EXPECT_EQ(o.exit, 2);
  EXPECT_NE(o.err.find("cannot keep the undo journal: " + state / "plain-file/journal"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "keep\nfresh\nkeep\n");
  EXPECT_EQ(ReadBytes(base / "old.log"), "an earlier log");
  EXPECT_EQ(Tool({"apply", "--journal", journal, "--no-journal", results}).exit, 2);
}

// ------------------------------------------------------------ killed runs

// 150 files of every kind from the examples; a kill leaves some replaced,
// some not. Undo afterwards rewrites exactly the replaced ones: every file
// is then as before the run, and the ones never replaced are the very same
// files (same inode).
TEST(UndoApplyTest, AKilledRunIsTakenBackForExactlyTheFilesItReplaced) {
  TempDir scratch;
  const std::string reference = scratch / "reference";
  const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
  std::vector<std::string> kinds;
  for (const auto& entry : fs::recursive_directory_iterator(examples)) {
    if (entry.is_regular_file() && entry.path().parent_path() != examples) {
      kinds.push_back(fs::relative(entry.path(), examples).string());
    }
  }
  std::sort(kinds.begin(), kinds.end());
  std::vector<std::string> exampleResults;
  {
    std::ifstream in(examples / "results.txt");
    for (std::string line; std::getline(in, line);) exampleResults.push_back(line);
  }
  std::string results;
  for (int set = 0; set * kinds.size() < 150; ++set) {
    const std::string dir = "s" + std::to_string(set) + "/";
    for (const std::string& kind : kinds) {
      fs::create_directories((fs::path(reference) / (dir + kind)).parent_path());
      fs::copy_file(examples / kind, fs::path(reference) / (dir + kind));
    }
    for (const std::string& line : exampleResults) results += dir + line + "\n";
  }
  WriteBytes(scratch / "results.txt", results);
  const std::string firstNamed = results.substr(0, results.find('('));
  const Snapshot old = Take(reference);

  // A whole run (with the journal's flushes) tells how long one lasts.
  const std::string copy = "cp -a '" + reference + "' '" + scratch / "whole" + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start({"apply", "--journal", scratch / "whole-journal", "--base", scratch / "whole",
                        scratch / "results.txt"})),
            1);
  const auto wholeRun = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);

  const unsigned seed = 20261216;
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, wholeRun.count() * 11 / 10);
  int partly = 0;
  for (int kill = 0; kill < 24; ++kill) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kill));
    const std::string work = scratch / ("work" + std::to_string(kill));
    const std::string journal = scratch / ("journal" + std::to_string(kill));
    ASSERT_EQ(std::system(("cp -a '" + reference + "' '" + work + "'").c_str()), 0);
    const Snapshot copied = Take(work);
    const pid_t pid = Start({"apply", "--journal", journal, "--base", work, scratch / "results.txt"});
    ASSERT_GT(pid, 0);
    if (kill % 2 == 1) {
      // Every other kill is aimed at the first batch's renames: the file
      // the results name first is in it.
      auto running = [pid] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
      };
      const std::string first = work + "/" + firstNamed;
      const ino_t before = copied.files.at(firstNamed).inode;
      for (struct stat st{}; running() && stat(first.c_str(), &st) == 0 && st.st_ino == before;) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random) % 500));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    }
    ::kill(pid, SIGKILL);
    const int status = Wait(pid);
    ASSERT_TRUE(status == 128 + SIGKILL || status == 1) << status;

    const Snapshot killed = Take(work);
    std::size_t replaced = 0;
    for (const auto& [name, f] : killed.files) replaced += f.inode != copied.files.at(name).inode;
    partly += replaced > 0 && replaced < killed.files.size();

    const Outcome undone = Tool({"undo", "--journal", journal});
    const Snapshot after = Take(work);
    EXPECT_EQ(Differences(old, after), "") << undone.err;
    if (replaced == 0) {
      // Killed before any file took its place: there may be nothing to undo.
      EXPECT_TRUE(undone.exit == 0 || undone.exit == 2) << undone.err;
    } else {
      EXPECT_EQ(undone.exit, 0) << undone.err;
    }
    for (const auto& [name, f] : killed.files) {
      const bool wasReplaced = f.inode != copied.files.at(name).inode;
      EXPECT_EQ(after.files.at(name).inode != f.inode, wasReplaced) << name << " rewritten or left wrongly";
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  std::cout << "[          ] " << partly << " of 24 kills fell between the first and the last file replaced\n";
}

}  // namespace
}  // namespace tarnwick::testing

#endif
