// Every edit accounted for, end to end: the built tool fed the output of
// itself and of its peers (grep, git grep, ag, ack) changes no byte it was
// not asked to change, drops or doubles no edit, and its summary, its
// rejects and its exit status say what reached the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using tool::Outcome;
using tool::RunCommand;
namespace fs = std::filesystem;

Outcome Tarnwick(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv{TARNWICK_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, cwd);
}

// A shell line run in `cwd`, with the tool as $T.
Outcome Shell(const std::string& line, const std::string& cwd) {
  return RunCommand({"sh", "-c", "T=" + std::string(TARNWICK_CLI) + "; " + line}, cwd);
}

bool HavePeer(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Snapshot {
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const Snapshot& o) const {
    return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::map<std::string, Snapshot> TakeTree(const std::string& dir) {
  std::map<std::string, Snapshot> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().string().find("/.git/") != std::string::npos) continue;
    struct stat st {};
    stat(e.path().c_str(), &st);
    files[fs::relative(e.path(), dir)] = {ReadBytes(e.path()), st.st_ino, st.st_mtim};
  }
  return files;
}

// grep prints the lines a file has: none after its last line end, none for
// an empty file. A blanket edit of every result then adds no line.
TEST(Accounting, GrepPrintsTheLinesAFileHasAndApplyNamesNoOther) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    const char* lines;  // tarnwick grep '' in its own form
  } files[] = {
      {"ends.txt", "a\nb\n", "ends.txt(1): a\nends.txt(2): b\n"},
      {"open.txt", "a\r\nb", "open.txt(1): a\nopen.txt(2): b\n"},
      {"blank.txt", "\n", "blank.txt(1): \n"},
      {"empty.txt", "", ""},
      {"cr.txt", "a\rb\r", "cr.txt(1): a\ncr.txt(2): b\n"},
  };
  for (const auto& f : files) {
    WriteBytes(dir / f.name, f.bytes);
    EXPECT_EQ(Tarnwick({"grep", "", f.name}, dir.path()).out, f.lines) << f.name;
    // (The LF-numbered forms refuse a file of lone CRs: not compared.)
    for (const char* format : {"--format=colon"}) {
      if (f.name == "cr.txt"s) continue;
      const Outcome colon = Tarnwick({"grep", format, "", f.name}, dir.path());
      const std::string lines = f.lines;
      EXPECT_EQ(std::count(colon.out.begin(), colon.out.end(), '\n'), std::count(lines.begin(), lines.end(), '\n'))
          << f.name << " " << format;
    }
  }
  // Every line given a "!" at its end: each file keeps its number of lines.
  for (const char* format : {"paren", "colon", "vimgrep"}) {
    for (const auto& f : files) WriteBytes(dir / f.name, f.bytes);
    const Outcome run = Shell("$T grep --format="s + format +
                                  " '' ends.txt open.txt blank.txt empty.txt | sed 's/$/!/' | $T apply --no-journal",
                              dir.path());
    EXPECT_EQ(run.exit, 0) << format << run.err;
    EXPECT_EQ(ReadBytes(dir / "ends.txt"), "a!\nb!\n") << format;
    EXPECT_EQ(ReadBytes(dir / "open.txt"), "a!\r\nb!") << format;
    EXPECT_EQ(ReadBytes(dir / "blank.txt"), "!\n") << format;
    EXPECT_EQ(ReadBytes(dir / "empty.txt"), "") << format;
  }
  // A result for the line past the last line end names no line of the file.
  WriteBytes(dir / "ends.txt", "a\nb\n");
  WriteBytes(dir / "r", "ends.txt:3:c\n");
  const Outcome past = Tarnwick({"apply", "--no-journal", "--rejects=rej", "r"}, dir.path());
  EXPECT_EQ(past.exit, 1);
  EXPECT_NE(past.err.find("◆ The file has no such line\n" + (dir / "ends.txt") + "(3): c"), std::string::npos)
      << past.err;
  EXPECT_EQ(ReadBytes(dir / "ends.txt"), "a\nb\n");
  EXPECT_EQ(ReadBytes(dir / "rej"), "ends.txt:3:c\n");
}

// grep -> apply changes no byte and rewrites no file, for a file with a
// UTF-8 signature (which the peers print as part of line 1) and for
// UTF-16 files that end in half a unit. An edit of line 1 keeps one
// signature.
TEST(Accounting, SignaturesAndHalfUnitsSurviveTheirOwnText) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF"s + "TODO a\r\nb TODO\r\n";
  WriteBytes(dir / "bom.txt", bom);
  WriteBytes(dir / "bom-lf.txt", "\xEF\xBB\xBF"s + "TODO only\n");
  ASSERT_EQ(RunCommand({"git", "init", "-q", "."}, dir.path()).exit, 0);
  ASSERT_EQ(RunCommand({"git", "add", "."}, dir.path()).exit, 0);
  std::vector<std::string> producers = {"grep -Hn TODO bom.txt bom-lf.txt", "git grep -n TODO",
                                        "$T grep TODO bom.txt bom-lf.txt", "$T grep --format=colon TODO ."};
  if (HavePeer("ag")) {
    producers.push_back("ag --nocolor --nogroup TODO .");
    producers.push_back("ag --vimgrep TODO .");
  }
  if (HavePeer("ack")) producers.push_back("ack --nocolor --nogroup -H TODO .");
  // The results go to a folder of their own: outside the searched tree, and
  // apart from other runs of the suite beside this one.
  TempDir out;
  for (const std::string& producer : producers) {
    const auto before = TakeTree(dir.path());
    const Outcome run =
        Shell(producer + " > " + out / "results" + " && $T apply --no-journal " + out / "results", dir.path());
    EXPECT_EQ(run.exit, 0) << producer << "\n" << run.err;
    EXPECT_EQ(TakeTree(dir.path()), before) << producer;
    // Edited, line 1 keeps its one signature, each round.
    for (int round = 0; round < 2; ++round) {
      const Outcome edit = Shell(producer + " | sed 's/TODO/DONE/' | $T apply --no-journal", dir.path());
      EXPECT_EQ(edit.exit, 0) << producer << "\n" << edit.err;
      EXPECT_EQ(Hex(ReadBytes(dir / "bom.txt")), Hex("\xEF\xBB\xBF"s + "DONE a\r\nb DONE\r\n")) << producer;
      WriteBytes(dir / "bom.txt", bom);
      WriteBytes(dir / "bom-lf.txt", "\xEF\xBB\xBF"s + "TODO only\n");
    }
  }

  // UTF-16 with a mark and an odd last byte: its last line reads as the
  // empty text; given it (and every other line its own), nothing changes.
  TempDir odd;
  const std::string le = "\xFF\xFE"s + Utf16Le(u"a\nb\n") + "z";
  const std::string be = "\xFE\xFF"s + std::string("\0a\0\r\0\n\0b", 8) + "\x01";
  WriteBytes(odd / "le.txt", le);
  WriteBytes(odd / "be.txt", be);
  WriteBytes(odd / "r", "le.txt(1): a\nle.txt(2): b\nle.txt(3): \nbe.txt(1): a\nbe.txt(2): b\n");
  const auto before = TakeTree(odd.path());
  const Outcome run = Tarnwick({"apply", "--no-journal", "r"}, odd.path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(TakeTree(odd.path()), before);
  // rg shows the half unit as U+FFFD: that is the half unit, kept.
  if (HavePeer("rg")) {
    const Outcome rg = Shell("rg -n --no-heading -H '' le.txt be.txt | $T apply --no-journal", odd.path());
    EXPECT_EQ(rg.exit, 0) << rg.err;
    EXPECT_EQ(TakeTree(odd.path()), before);
  }
  // An edit elsewhere keeps the half unit.
  WriteBytes(odd / "r", "le.txt(1): A\n");
  EXPECT_EQ(Tarnwick({"apply", "--no-journal", "r"}, odd.path()).exit, 0);
  EXPECT_EQ(Hex(ReadBytes(odd / "le.txt")), Hex("\xFF\xFE"s + Utf16Le(u"A\nb\n") + "z"));
}

// --original with the tool's own colon and vimgrep results: they print
// every file decoded, so a CP932 or EUC-JP line is compared by its text.
TEST(Accounting, OwnColonResultsAreTheOriginalsOfLegacyFiles) {
  TempDir dir, out;
  const std::string s = out / "s", e = out / "e";
  const std::string sjis = Encode("TODO 漢字\r\nその他\r\n", "CP932");
  const std::string euc = Encode("TODO かな\nその他\n", "EUC-JP");
  for (const char* format : {"colon", "vimgrep"}) {
    WriteBytes(dir / "sj.txt", sjis);
    WriteBytes(dir / "euc.txt", euc);
    const Outcome run = Shell("$T grep --format="s + format +
                                  " TODO sj.txt euc.txt > " + s + " && sed s/TODO/DONE/ " + s + " > " + e +
                                  " && $T apply --no-journal --original " + s + " " + e,
                              dir.path());
    EXPECT_EQ(run.exit, 0) << format << "\n" << run.err;
    EXPECT_EQ(Hex(ReadBytes(dir / "sj.txt")), Hex(Encode("DONE 漢字\r\nその他\r\n", "CP932"))) << format;
    EXPECT_EQ(Hex(ReadBytes(dir / "euc.txt")), Hex(Encode("DONE かな\nその他\n", "EUC-JP"))) << format;
    // A line edited since the search is still refused as stale.
    WriteBytes(dir / "sj.txt", Encode("TODO 変更\r\nその他\r\n", "CP932"));
    const Outcome stale = Shell("$T apply --no-journal --original " + s + " " + e, dir.path());
    EXPECT_EQ(stale.exit, 1) << format;
    EXPECT_NE(stale.err.find("◆ Not replaced: the file changed since the search"), std::string::npos) << stale.err;
    EXPECT_EQ(Hex(ReadBytes(dir / "sj.txt")), Hex(Encode("TODO 変更\r\nその他\r\n", "CP932")));
  }
}

// What the summary says against what happened to the tree: a run that
// mixes edited, unedited, refused and failed results, interleaved between
// files, counts as changed exactly the lines that differ afterwards, as
// written exactly the files that differ, each file once; every result not
// replaced is in the rejects. Undo then counts lines and files the same way.
TEST(Accounting, TheSummaryCountsWhatTheTreeShows) {
  TempDir dir;
  const std::map<std::string, std::string> before = {
      {"e1.txt", "one\ntwo\nthree\nfour\n"},
      {"e2.txt", "alpha\r\nbeta\r\n"},
      {"same.txt", "kept\nkept too\n"},
      {"ro.txt", "read\nonly\n"},
      {"short.txt", "only line\n"},
      {"bin.dat", "\x00\x01\x02 binary\n"s},
      {"sj.txt", Encode("一\r\n二\r\n", "CP932")},
  };
  for (const auto& [name, bytes] : before) WriteBytes(dir / name, bytes);
  ASSERT_EQ(::chmod((dir / "ro.txt").c_str(), 0444), 0);
  const std::string results =
      "e1.txt(1): ONE\n"
      "e2.txt(2): BETA\n"
      "e1.txt(2): TWO\n"      // interleaved: e1 again after e2
      "e1.txt(3): THREE\n"
      "e1.txt(4): four\n"     // its own text
      "same.txt(1): kept\n"
      "same.txt(2): kept too\n"
      "ro.txt(1): READ\n"     // its save fails
      "ro.txt(2): ONLY\n"
      "short.txt(5): x\n"     // no such line
      "bin.dat(1): x\n"       // binary
      "sj.txt(1): café\n"     // not encodable
      "sj.txt(2): 弐\n"
      "not a result\n";
  WriteBytes(dir / "results", results);
  const Outcome run = Tarnwick({"apply", "--journal=" + (dir / "journal"), "--rejects=" + (dir / "rejects"),
                                dir / "results"},
                               dir.path());
  EXPECT_EQ(run.exit, 1) << run.err;

  // The tree: lines that differ, files that differ.
  int changedLines = 0, writtenFiles = 0;
  for (const auto& [name, bytes] : before) {
    const std::string after = ReadBytes(dir / name);
    if (after == bytes) continue;
    ++writtenFiles;
    std::vector<std::string> a, b;
    for (std::size_t at = 0, next; at < bytes.size(); at = next + 1) {
      next = bytes.find('\n', at);
      if (next == std::string::npos) next = bytes.size();
      a.push_back(bytes.substr(at, next - at));
    }
    for (std::size_t at = 0, next; at < after.size(); at = next + 1) {
      next = after.find('\n', at);
      if (next == std::string::npos) next = after.size();
      b.push_back(after.substr(at, next - at));
    }
    ASSERT_EQ(a.size(), b.size()) << name;
    for (std::size_t i = 0; i < a.size(); ++i) changedLines += a[i] != b[i];
  }
  const std::string rejects = ReadBytes(dir / "rejects");
  const int rejected = static_cast<int>(std::count(rejects.begin(), rejects.end(), '\n'));
  EXPECT_EQ(changedLines, 5);  // e1 1-3, e2 2, sj 2
  EXPECT_EQ(writtenFiles, 3);
  EXPECT_EQ(rejects, "ro.txt(1): READ\nro.txt(2): ONLY\nshort.txt(5): x\nbin.dat(1): x\nsj.txt(1): café\nnot a result\n");

  const std::string summary = run.err.substr(run.err.rfind("tarnwick: "));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(summary, m,
                                std::regex("^tarnwick: (\\d+) lines? changed, (\\d+) unchanged, (\\d+) not replaced "
                                           "\\(([^)]*)\\); (\\d+) files? written, (\\d+) unchanged, (\\d+) failed\n$")))
      << summary;
  EXPECT_EQ(std::stoi(m[1]), changedLines) << summary;
  EXPECT_EQ(std::stoi(m[2]), 3) << summary;  // e1(4) and same.txt's two
  EXPECT_EQ(std::stoi(m[3]), rejected) << summary;
  EXPECT_EQ(m[4].str(), "1 unreadable, 1 no such line, 1 binary file, 1 not encodable, 2 save failed") << summary;
  EXPECT_EQ(std::stoi(m[5]), writtenFiles) << summary;
  EXPECT_EQ(std::stoi(m[6]), 3) << summary;  // same.txt, short.txt, bin.dat
  EXPECT_EQ(std::stoi(m[7]), 1) << summary;  // ro.txt
  // The failed save cost only its own lines, each named.
  for (const char* line : {"ro.txt(1): READ", "ro.txt(2): ONLY"})
    EXPECT_NE(run.err.find("◆ Not replaced: the file could not be saved\n" + (dir / line)), std::string::npos)
        << run.err;

  // Undo counts the same lines and files: e1's three lines side by side
  // are three, e1 saved twice is one file.
  const Outcome list = Tarnwick({"undo", "--journal=" + (dir / "journal"), "--list"}, dir.path());
  EXPECT_NE(list.out.find("  3 files  5 lines  "), std::string::npos) << list.out;
  const Outcome undo = Tarnwick({"undo", "--journal=" + (dir / "journal")}, dir.path());
  EXPECT_EQ(undo.exit, 0) << undo.err;
  EXPECT_NE(undo.out.find("restored " + (dir / "e1.txt") + " (3 lines)\n"), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("restored " + (dir / "e2.txt") + " (1 line)\n"), std::string::npos) << undo.out;
  EXPECT_NE(undo.err.find(": 3 files restored, 0 refused"), std::string::npos) << undo.err;
  for (const auto& [name, bytes] : before) EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
}

// Saves that fail when their batch is put in place (here the journal,
// which must be on the disk before any file takes its place, has no room
// for the batch) are lines not replaced: named, in the rejects, exit 1.
TEST(Accounting, SavesThatFailWhenPutInPlaceAreNotReplaced) {
  TempDir dir;
  std::string results;
  for (int f = 0; f < 40; ++f) {
    std::string body;
    for (int l = 1; l <= 20; ++l) body += "line " + std::to_string(l) + " " + std::string(80, 'x') + "\n";
    WriteBytes(dir / ("f" + std::to_string(f) + ".txt"), body);
    for (int l = 1; l <= 20; ++l)
      results += "f" + std::to_string(f) + ".txt(" + std::to_string(l) + "): LINE " + std::to_string(l) + "\n";
  }
  WriteBytes(dir / "results", results);
  ::mkdir((dir / "disk").c_str(), 0755);
  // 800 lines of about 90 bytes each to keep: more than the journal's disk.
  const std::string script =
      "mount -t tmpfs -o size=32k tmpfs disk || exit 99; "
      "\"$0\" apply --journal=disk/j --rejects=rejects results 2>err; echo $? >status";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl("/usr/bin/unshare", "unshare", "-m", "--propagation", "private", "sh", "-c", script.c_str(), TARNWICK_CLI,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  const std::string err = ReadBytes(dir / "err");
  EXPECT_EQ(ReadBytes(dir / "status"), "1\n") << err;
  // Every line is either in its file or in the rejects, never both, and
  // the summary counts them so.
  int inFiles = 0;
  for (int f = 0; f < 40; ++f) {
    const std::string bytes = ReadBytes(dir / ("f" + std::to_string(f) + ".txt"));
    for (int l = 1; l <= 20; ++l) inFiles += bytes.find("LINE " + std::to_string(l) + "\n") != std::string::npos;
  }
  const std::string rejects = ReadBytes(dir / "rejects");
  const int rejected = static_cast<int>(std::count(rejects.begin(), rejects.end(), '\n'));
  EXPECT_GT(rejected, 0) << err;
  EXPECT_EQ(inFiles + rejected, 800) << err;
  std::smatch m;
  const std::string summary = err.substr(err.rfind("tarnwick: "));
  ASSERT_TRUE(std::regex_search(summary, m, std::regex("^tarnwick: (\\d+) lines? changed, 0 unchanged, (\\d+) not replaced")))
      << summary;
  EXPECT_EQ(std::stoi(m[1]), inFiles) << summary;
  EXPECT_EQ(std::stoi(m[2]), rejected) << summary;
  EXPECT_NE(err.find("◆ Not replaced: the file could not be saved\n"), std::string::npos) << err;
}

// A file too large for the process to write (ulimit -f) is a failed save
// like a full disk: the run goes on, ends with its summary and leaves
// nothing beside the files.
TEST(Accounting, AFileTooLargeToWriteIsAFailedSave) {
  TempDir dir;
  WriteBytes(dir / "big.txt", std::string(3000, 'x') + "\nend\n");
  WriteBytes(dir / "small.txt", "a\n");
  WriteBytes(dir / "r", "big.txt(2): END\nsmall.txt(1): A\n");
  const Outcome run = Shell("ulimit -f 2; $T apply --no-journal --rejects=rej r", dir.path());
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(ReadBytes(dir / "small.txt"), "A\n");
  EXPECT_EQ(ReadBytes(dir / "big.txt"), std::string(3000, 'x') + "\nend\n");
  EXPECT_EQ(ReadBytes(dir / "rej"), "big.txt(2): END\n");
  EXPECT_NE(run.err.find("tarnwick: 1 line changed, 0 unchanged, 1 not replaced (1 save failed); 1 file written, 0 "
                         "unchanged, 1 failed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ListDir(dir.path()), "big.txt r rej small.txt");
}

// A journal that cannot begin its run leaves nothing in the journal, so
// that a plain undo takes back the last good run.
TEST(Accounting, AJournalThatCannotBeginLeavesNoRun) {
  TempDir dir;
  WriteBytes(dir / "s.txt", "a\n");
  WriteBytes(dir / "t.txt", "b\n");
  WriteBytes(dir / "r1", "s.txt(1): A\n");
  WriteBytes(dir / "r2", "t.txt(1): B\n");
  ASSERT_EQ(Tarnwick({"apply", "--journal=j", "r1"}, dir.path()).exit, 0);
  const std::vector<std::string> runs = DirNames(dir / "j");
  ASSERT_EQ(runs.size(), 1u);
  // No room for the new run's header (files of zero blocks at most); what
  // it says goes through a pipe, which the limit does not bound.
  const Outcome refused = Shell("(ulimit -f 0; $T apply --journal=j r2 2>&1; echo \"exit $?\") | cat", dir.path());
  EXPECT_NE(refused.out.find("cannot keep the undo journal"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("exit 2\n"), std::string::npos) << refused.out;
  EXPECT_EQ(ReadBytes(dir / "t.txt"), "b\n");
  EXPECT_EQ(DirNames(dir / "j"), runs);
  const Outcome undo = Tarnwick({"undo", "--journal=j"}, dir.path());
  EXPECT_EQ(undo.exit, 0) << undo.err;
  EXPECT_EQ(ReadBytes(dir / "s.txt"), "a\n");
}

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif

// Memory follows the results: a record with a ":N:" every few bytes costs
// its own bytes, not a copy of its start for each; a result of many
// megabytes a few times its size; and a run that cannot get memory ends
// with a message, never a crash.
TEST(Accounting, MemoryFollowsTheResults) {
#ifdef TARNWICK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
  TempDir dir;
  WriteBytes(dir / "a", "x\n");
  std::string many;
  for (int i = 0; i < 75000; ++i) many += "a:1:";
  WriteBytes(dir / "colons", many + "\n");
  const Outcome colons = Shell("ulimit -v 400000; $T apply --no-journal --format=colon colons", dir.path());
  EXPECT_EQ(colons.exit, 0) << colons.err;
  EXPECT_EQ(ReadBytes(dir / "a"), many.substr(4) + "\n");

  WriteBytes(dir / "a", "x\n");
  WriteBytes(dir / "long", "a:1:" + std::string(40 << 20, 'y') + "\n");
  const Outcome longLine =
      Shell("ulimit -v 1000000; $T apply --no-journal --long-lines=replace long", dir.path());
  EXPECT_EQ(longLine.exit, 0) << longLine.err.substr(0, 2000);
  EXPECT_EQ(ReadBytes(dir / "a").size(), (40u << 20) + 1);

  // Too little for the results: said so, nothing written.
  WriteBytes(dir / "a", "x\n");
  std::string results;
  for (int i = 0; i < 400000; ++i) results += "a:1:x\n";
  WriteBytes(dir / "results", results);
  const Outcome starved = Shell("ulimit -v 60000; $T apply --no-journal results", dir.path());
  EXPECT_EQ(starved.exit, 1) << starved.err;
  EXPECT_NE(starved.err.find("tarnwick: "), std::string::npos) << starved.err;
  EXPECT_EQ(ReadBytes(dir / "a"), "x\n");
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
