// tarnwick apply end to end: the built binary, run as a separate process on
// real files, with every byte of every file and of the log file checked
// afterwards: every kind, every refusal, the input, special files and the
// long-line policies.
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

// ------------------------------------------------------------ every kind

TEST(CliApply, EveryKindKeepsEveryByteItDoesNotReplace) {
  TempDir base, other;
  const auto files = EveryKind(other.path());
  for (const auto& f : files) Put(Resolve(base, f.path), f.Bytes(false));
  // A save keeps the file's permissions and owner.
  const std::string restricted = Resolve(base, files[0].path);
  ASSERT_EQ(chmod(restricted.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(restricted.c_str(), 1234, 5678), 0);
  }

  // The grep results separate their lines by CR LF, LF, CR and runs of them.
  const std::string separators[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n\n", "\r\r"};
  std::string results;
  int edits = 0;
  for (const auto& f : files) {
    for (const auto& e : f.edits) {
      results += f.path + "(" + e.number + "): " + e.text + separators[edits % 6];
      ++edits;
    }
  }
  WriteBytes(base / "results.txt", results);

  const Outcome run = RunTool({"apply", "--base", base.path(), "--log-format=plugin", "--log", base / "Tarnwick.log", base / "results.txt"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(edits, 0, "0", static_cast<int>(files.size()), 0, 0)) << run.err;
  EXPECT_EQ(run.err.find("◆"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(base / "Tarnwick.log"), LogBytes({})) << "--log is written also without messages";
  for (const auto& f : files) {
    const std::string path = Resolve(base, f.path);
    EXPECT_EQ(Hex(ReadBytes(path)), Hex(f.Bytes(true))) << f.path << " (" << f.detected << ")";
  }
  struct stat st;
  ASSERT_EQ(stat(restricted.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_TRUE(st.st_uid == 1234 && st.st_gid == 5678) << st.st_uid << ":" << st.st_gid;
  }
  // Nothing is left beside the files (a save goes through a file of its own).
  EXPECT_EQ(ListDir(base / "legacy"), "euc.txt jis.txt sjis.txt");
  EXPECT_EQ(ListDir(other.path()), "utf7.txt");
}

// ------------------------------------------------------------ refusals

TEST(CliApply, EveryRefusalIsLoggedAndCountedAndTouchesNothing) {
  TempDir base;
  const std::string ok = "first\nsecond\r\nthird";
  const std::string sjis = Encode("一行目\r\n二行目\r\n", "CP932");
  const std::string binary = "\x00\x00\x01\x02 binary\n"s;
  WriteBytes(base / "ok.txt", ok);
  WriteBytes(base / "sjis.txt", sjis);
  WriteBytes(base / "bin.dat", binary);
  WriteBytes(base / "ro.txt", "read\nonly\n");
  WriteBytes(base / "next.txt", "n1\nn2\n");
  Put(base / "dir (x86)/a.txt", "in a folder with a parenthesis\n");
  ASSERT_EQ(chmod((base / "ro.txt").c_str(), 0444), 0);

  const std::string ro = base / "ro.txt";
  const std::vector<std::string> lines = {
      "nothing here",
      "ok.txt(0): x",
      "ok.txt(): x",
      "ok.txt(1 ): x",
      "ok.txt(+1): x",
      "ok.txt(１): x",
      "ok.txt(12):x",
      "   ",
      "dir (x86)/a.txt(1): x",
      "C:\\Program Files (x86)\\a.txt(1): x",
      "bin.dat(1): a",
      "bin.dat(2): b",
      "bin.dat(1): c",
      "missing.txt(2): b",
      "ok.txt(0099): past the end",
      "ok.txt(2): replaced",
      "sjis.txt(1): café",
      "sjis.txt(2): 正常な置換",
      "ro.txt(1): x",
      "next.txt(1): handled: the failed save before it is ro.txt's alone",
      "next.txt(2): z",
      "ro.txt(2): w",
  };
  std::string results;
  for (const auto& l : lines) results += l + "\n";
  WriteBytes(base / "results.txt", results);

  const Outcome run = RunTool({"apply", "--base", base.path(), "--log-format=plugin", "--log", base / "out.log", base / "results.txt"});
  EXPECT_EQ(run.exit, 1);
  const std::string counters =
      Counters(5, 0,
               "17 (8 unreadable, 1 no such line, 2 file not opened, 3 binary file, 1 not encodable, 2 save failed)", 4,
               1, 3);
  EXPECT_EQ(LastLine(run.err), counters) << run.err;

  // A path holding "(" is taken where the split names an existing file;
  // with none, the first split is opened and reported missing.
  std::vector<Message> expected;
  for (std::size_t i = 0; i < 8; ++i) expected.push_back({"◆フォーマットが不正です。\n" + lines[i], ""});
  expected.push_back({"◆ファイルを開けませんでした。\n" + base / "C:\\Program Files (x86)\\a.txt", "No such file or directory"});
  for (int i = 0; i < 3; ++i) expected.push_back({"◆バイナリファイルっぽいので置換しませんでした。\n" + base / "bin.dat", ""});
  expected.push_back({"◆ファイルを開けませんでした。\n" + base / "missing.txt", "No such file or directory"});
  expected.push_back({"◆指定された行は存在しません。\n" + base / "ok.txt" + "(99): past the end", ""});
  expected.push_back({"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" + base / "sjis.txt" + "(1): café\n", ""});
  expected.push_back({"◆置換に失敗しました（このファイルの内容を見直してください）。\n" + base / "sjis.txt" + "(1): café", ""});
  expected.push_back({"◆保存先のファイルが開けませんでした。\n" + ro, "Permission denied"});
  expected.push_back({"◆ファイルの保存に失敗しました。\n" + ro, ""});
  // Each line the failed save did not write is named.
  expected.push_back({"◆ファイルを保存できなかったので置換しませんでした。\n" + ro + "(1): x", ""});
  expected.push_back({"◆保存先のファイルが開けませんでした。\n" + ro, "Permission denied"});
  expected.push_back({"◆ファイルの保存に失敗しました。" + ro, ""});  // at the end: no line break
  expected.push_back({"◆ファイルを保存できなかったので置換しませんでした。\n" + ro + "(2): w", ""});
  const std::string log = ReadBytes(base / "out.log");
  EXPECT_EQ(log, LogBytes(expected)) << U8(std::u16string(reinterpret_cast<const char16_t*>(log.data() + 2),
                                                          (log.size() - 2) / 2));

  // The messages are also printed, in English and once each, before the
  // counters, with no summary of the plug-in's beside them.
  EXPECT_EQ(run.err.find("行置換しました"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("◆ Character 4, 'é' (U+00E9), cannot be written in Shift_JIS (CP932)\n" + base / "sjis.txt" +
                         "(1): café\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(ro + "(2): w\n" + counters), std::string::npos) << run.err;

  EXPECT_EQ(ReadBytes(base / "ok.txt"), "first\nreplaced\r\nthird");
  EXPECT_EQ(Hex(ReadBytes(base / "sjis.txt")), Hex(Encode("一行目\r\n正常な置換\r\n", "CP932")));
  EXPECT_EQ(ReadBytes(base / "bin.dat"), binary);
  EXPECT_EQ(ReadBytes(ro), "read\nonly\n");
  EXPECT_EQ(ReadBytes(base / "next.txt"), "handled: the failed save before it is ro.txt's alone\nz\n");
  EXPECT_EQ(ReadBytes(base / "dir (x86)/a.txt"), "x\n");
  EXPECT_EQ(ListDir(base.path()), "bin.dat dir (x86) next.txt ok.txt out.log results.txt ro.txt sjis.txt");
}

// Where the grep results name a file, and which documents that makes.
TEST(CliApply, PathsAndDocumentSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> results;  // "{base}" stands for the base directory
    std::map<std::string, std::string> after;
    std::string counters;
  };
  const Case cases[] = {
      // A, B, A: A is saved when B comes, read again with its first change and saved at the end.
      {"A/B/A", {"a.txt(1): A1", "b.txt(1): B1", "a.txt(2): A2"},
       {{"a.txt", "A1\nA2\n"}, {"b.txt", "B1\nb2\n"}}, Counters(3, 0, "0", 2, 0, 0)},
      // Two spellings of one file are two documents, saved one after the
      // other; the summary counts the file once.
      {"case only", {"a.txt(1): x", "A.txt(2): y"}, {{"a.txt", "x\ny\n"}}, Counters(2, 0, "0", 1, 0, 0)},
      // One file by three spellings is one file: two edits of its line 1 conflict.
      {"absolute then ./", {"{base}/a.txt(1): x", "./a.txt(2): y", "a.txt(1): z"},
       {{"a.txt", "a1\ny\n"}}, Counters(1, 0, "2 (2 conflicting)", 1, 0, 0)},
      // Absolute and relative spellings that resolve to the same text: one document.
      {"same resolved path", {"{base}/a.txt(1): x", "a.txt(2): y"}, {{"a.txt", "x\ny\n"}}, Counters(2, 0, "0", 1, 0, 0)},
      {"text with ): and leading blanks", {"a.txt(2):   f(1): g(2): h"},
       {{"a.txt", "a1\n  f(1): g(2): h\n"}}, Counters(1, 0, "0", 1, 0, 0)},
      {"empty text", {"b.txt(1): "}, {{"b.txt", "\nb2\n"}}, Counters(1, 0, "0", 1, 0, 0)},
      // A document in which nothing was replaced is not written and counts as skipped.
      {"nothing replaced", {"a.txt(3): the empty last line", "a.txt(4): x"},
       {{"a.txt", "a1\na2\nthe empty last line"}}, Counters(1, 0, "1 (1 no such line)", 1, 0, 0)},
      {"no line replaced", {"a.txt(9): x"}, {{"a.txt", "a1\na2\n"}}, Counters(0, 0, "1 (1 no such line)", 0, 1, 0)},
  };
  for (const auto& c : cases) {
    TempDir base;
    WriteBytes(base / "a.txt", "a1\na2\n");
    WriteBytes(base / "b.txt", "b1\nb2\n");
    // "A.txt" is another name of a.txt.
    ASSERT_EQ(symlink("a.txt", (base / "A.txt").c_str()), 0);
    std::string results;
    for (std::string line : c.results) {
      const auto at = line.find("{base}");
      if (at != std::string::npos) line.replace(at, 6, base.path());
      results += line + "\n";
    }
    WriteBytes(base / "results.txt", results);
    const Outcome run = RunTool({"apply", "--base", base.path(), base / "results.txt"});
    EXPECT_EQ(LastLine(run.err), c.counters) << c.name << "\n" << run.err;
    for (const auto& [file, bytes] : c.after) EXPECT_EQ(ReadBytes(base / file), bytes) << c.name << ": " << file;
    struct stat st;
    EXPECT_TRUE(lstat((base / "A.txt").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << c.name << ": the link stays";
  }
}

// The reference in a message carries the resolved path: base and path joined
// by one "/", "." components and repeated slashes left out, nothing else
// normalised.
TEST(CliApply, MessagesCarryTheResolvedPath) {
  TempDir base;
  const struct {
    std::string baseArg, line, expected;
  } cases[] = {
      {base.path(), "missing.txt(1): x", base / "missing.txt"},
      {base.path() + "/", "missing.txt(1): x", base / "missing.txt"},
      {base.path(), "sub/../missing.txt(1): x", base / "sub/../missing.txt"},
      {base.path(), "./sub/.//missing.txt(1): x", base / "sub/missing.txt"},
      {base.path() + "/.", "missing.txt(1): x", base / "missing.txt"},
      {base.path(), "\\missing.txt(1): x", base / "\\missing.txt"},
      {base.path(), "/nonexistent-tarnwick/missing.txt(1): x", "/nonexistent-tarnwick/missing.txt"},
  };
  for (const auto& c : cases) {
    WriteBytes(base / "results.txt", c.line + "\n");
    const Outcome run = RunTool({"apply", "--base", c.baseArg, base / "results.txt"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("◆ Cannot open the file\n" + c.expected + "\nNo such file or directory\n"),
              std::string::npos)
        << c.line << "\n" << run.err;
  }
}

// ------------------------------------------------------------ the input

TEST(CliApply, ReadsTheResultsFromAFileStdinOrTheCurrentDirectory) {
  TempDir base;
  WriteBytes(base / "a.txt", "one\ntwo\n");
  // A leading byte-order mark is no part of the first path.
  WriteBytes(base / "results.txt", "\xEF\xBB\xBF" "a.txt(1): ONE\r\n");
  Outcome run = RunTool({"apply", base / "results.txt"}, InDirectory(base.path()));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\ntwo\n");

  WriteBytes(base / "results.txt", "a.txt(2): TWO\n");
  run = RunTool({"apply", "--base=" + base.path(), "-"}, FromStdin(base / "results.txt"));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\nTWO\n");

  // The same line again changes nothing: unchanged, and the file not written.
  run = RunTool({"apply", "--base", base.path()}, FromStdin(base / "results.txt"));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(0, 1, "0", 0, 1, 0));

  // An empty input replaces nothing and is no failure.
  run = RunTool({"apply", "--base", base.path()});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(0, 0, "0", 0, 0, 0));
}

// The results are checked whole before anything is written: bytes that are
// no UTF-8 and NUL bytes (which must not end the text there and drop every
// later line unseen) are refused with the number of their line.
TEST(CliApply, ResultsThatAreNoTextAreRefusedWithTheirLineAndNothingIsWritten) {
  const std::string sjisText = Encode("置換", "CP932");
  const struct {
    const char* name;
    std::string results;
    bool fromStdin;
    std::string problem;  // after "tarnwick: NAME:"
  } cases[] = {
      // Named as what it reads as, with the way to convert it.
      {"CP932 on line 2", "a.txt(1): ONE\nb.txt(1): " + sjisText + "\n", false,
       "2: the grep results are not UTF-8 but read as Shift_JIS (CP932); convert them first: iconv -f CP932 -t "
       "UTF-8 {results} > {results}.utf8"},
      {"NUL on line 3", "a.txt(1): ONE\nb.txt(1): x\na.txt(2): T\0WO\nb.txt(2): y\n"s, false,
       "3: the grep results hold a NUL byte"},
      {"NUL at the very end", "a.txt(1): ONE\r\nb.txt(1): x\r\n\0"s, false, "3: the grep results hold a NUL byte"},
      {"lines ended by CR, LF and CR LF", "a.txt(1): ONE\rb.txt(1): x\r\na.txt(2): y\nb.txt(2): \xFF\n", false,
       "4: the grep results are not valid UTF-8"},
      {"NUL from standard input", "a.txt(1): ONE\nb.txt(1): \0\n"s, true, "2: the grep results hold a NUL byte"},
  };
  for (const auto& c : cases) {
    TempDir base;
    const std::string sjis = Encode("一行目\n二行目\n", "CP932");
    WriteBytes(base / "a.txt", "one\ntwo\n");
    WriteBytes(base / "b.txt", sjis);
    WriteBytes(base / "results.txt", c.results);
    WriteBytes(base / "log", "an earlier run's log");
    const Outcome run =
        c.fromStdin ? RunTool({"apply", "--base", base.path(), "--log-format=plugin", "--log", base / "log"}, FromStdin(base / "results.txt"))
                    : RunTool({"apply", "--base", base.path(), "--log-format=plugin", "--log", base / "log", base / "results.txt"});
    EXPECT_EQ(run.exit, 2) << c.name;
    const std::string name = c.fromStdin ? "(standard input)" : base / "results.txt";
    std::string problem = c.problem;
    for (std::size_t at; (at = problem.find("{results}")) != std::string::npos;) problem.replace(at, 9, base / "results.txt");
    EXPECT_EQ(run.err, "tarnwick: " + name + ":" + problem + "; nothing was written\n") << c.name;
    EXPECT_EQ(ReadBytes(base / "a.txt"), "one\ntwo\n") << c.name;
    EXPECT_EQ(ReadBytes(base / "b.txt"), sjis) << c.name;
    EXPECT_EQ(ReadBytes(base / "log"), "an earlier run's log") << c.name << ": nothing at all is written";
    EXPECT_EQ(ListDir(base.path()), "a.txt b.txt log results.txt") << c.name;
  }
}

// ------------------------------------------------------------ special files

// Only regular files are edited: a grep line naming a device must not turn
// the device node into a regular file, and one naming a FIFO without a
// writer must not stall the run. Both are refused when opened.
TEST(CliApply, DevicesAndFifosAreRefused) {
  TempDir base;
  // Making a device node takes root; the FIFO is checked either way.
  const bool device = mknod((base / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0644), 0);
  WriteBytes(base / "results.txt", device ? "null(1): x\nfifo(1): y\n" : "fifo(1): y\n");
  RunOptions options;
  options.timeoutSeconds = 10;
  const Outcome run = RunTool({"apply", "--base", base.path(), base / "results.txt"}, options);
  EXPECT_EQ(run.exit, 1) << run.err;
  struct stat st;
  if (device) {
    ASSERT_EQ(lstat((base / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
    EXPECT_NE(run.err.find("◆ Cannot open the file\n" + base / "null"), std::string::npos) << run.err;
  }
  ASSERT_EQ(lstat((base / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(run.err.find("◆ Cannot open the file\n" + base / "fifo"), std::string::npos) << run.err;
}

// A save keeps the file's identity: another hard link to it sees the new
// content. A name of the longest length a directory allows is saved too (the
// save's own file beside it must not need a longer one).
TEST(CliApply, SavesKeepHardLinksAndLongNames) {
  TempDir base;
  WriteBytes(base / "a.txt", "one\ntwo\n");
  ASSERT_EQ(link((base / "a.txt").c_str(), (base / "b.txt").c_str()), 0);
  const std::string longName = std::string(245, 'x') + ".txt";
  WriteBytes(base / longName, "one\n");
  WriteBytes(base / "results.txt", "a.txt(1): ONE\n" + longName + "(1): ONE\n");
  const Outcome run = RunTool({"apply", "--base", base.path(), base / "results.txt"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\ntwo\n");
  EXPECT_EQ(ReadBytes(base / "b.txt"), "ONE\ntwo\n") << "the other link to the same file";
  EXPECT_EQ(ReadBytes(base / longName), "ONE\n");
}

// A disk that fills while a file is saved: the file stays as it was, the
// failure names a line of it, and the file counts as failed. The small disk
// is a tmpfs mounted in a mount namespace of the run's own, so nothing of it
// outlives the run.
TEST(CliApply, AFullDiskLeavesTheFileAsItWas) {
  TempDir dir;
  std::string original;
  for (int i = 0; i < 1000; ++i) original += "line " + std::to_string(100000 + i) + " xxxxxxxxxxxxxxxxxxxxxxxx\r\n";
  WriteBytes(dir / "big.txt", original);  // 36 KB on a disk of 64 KB: no room for a second copy
  WriteBytes(dir / "results.txt", "big.txt(500): CHANGED\n");
  ::mkdir((dir / "disk").c_str(), 0755);
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs disk || exit 99; cp big.txt disk/; "
      "\"$0\" apply --base \"$PWD/disk\" --log-format=plugin --log log results.txt 2>err; echo $? >status; "
      "cp disk/big.txt after.txt; ls -a disk >listing";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl("/usr/bin/unshare", "unshare", "-m", "--propagation", "private", "sh", "-c", script.c_str(),
          TARNWICK_CLI, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(ReadBytes(dir / "status"), "1\n");
  EXPECT_EQ(ReadBytes(dir / "after.txt"), original);
  EXPECT_EQ(ReadBytes(dir / "listing"), ".\n..\nbig.txt\n") << "nothing is left beside it";
  const std::string path = dir / "disk/big.txt";
  const std::string err = ReadBytes(dir / "err");
  EXPECT_EQ(LastLine(err), Counters(0, 0, "1 (1 save failed)", 0, 0, 1)) << err;
  const std::string log = ReadBytes(dir / "log");
  const std::string expectedStart = LogBytes({{"◆行の書き込みに失敗しました。\n" + path + "(", ""}});
  // The header and the message up to the line number, which names a line at
  // or after the one where the disk filled.
  const std::string prefix = expectedStart.substr(0, expectedStart.size() - Utf16Le(u"\r\n\r\n").size());
  EXPECT_EQ(log.substr(0, prefix.size()), prefix) << err;
  EXPECT_NE(err.find("No space left on device\n◆ Cannot save the file\n" + path + "\n"), std::string::npos) << err;
}

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif

// A file that needs more memory than the process may have is that file's
// failure: it is left as it was, the others are written, the run ends with
// its summary and log.
TEST(CliApply, AFileThatDoesNotFitInMemoryIsSkipped) {
#ifdef TARNWICK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  // 200 MB of zero bytes, sparse: no disk is used, but its content does not
  // fit in the 160 MB the tool is given.
  WriteBytes(dir / "big.txt", "");
  ASSERT_EQ(::truncate((dir / "big.txt").c_str(), 200 << 20), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "big.txt").c_str(), &before), 0);
  WriteBytes(dir / "a.txt", "a\n");
  WriteBytes(dir / "z.txt", "z\n");
  WriteBytes(dir / "results.txt", "a.txt(1): A\nbig.txt(1): B\nz.txt(1): Z\n");
  RunOptions options;
  options.addressSpace = 160u << 20;
  const Outcome run = RunTool({"apply", "--base", dir.path(), "--log-format=plugin", "--log", dir / "log", dir / "results.txt"}, options);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(2, 0, "1 (1 file not opened)", 2, 0, 1)) << run.err;
  EXPECT_NE(run.err.find("◆ Cannot open the file: out of memory\n" + (dir / "big.txt")), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "A\n");
  EXPECT_EQ(ReadBytes(dir / "z.txt"), "Z\n");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "big.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(ReadBytes(dir / "log").empty());
}

// The memory a file takes follows its size, not its number of lines: 12 MB
// of one-byte lines (six million lines) are edited, at the start, in the
// middle, on the last line and on the empty line after it, within 160 MB.
TEST(CliApply, ManyShortLinesFitTheMemoryTheirBytesNeed) {
#ifdef TARNWICK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  constexpr int kLines = 6000000;
  std::string big;
  big.reserve(2 * kLines);
  for (int i = 0; i < kLines; ++i) big += "a\n";
  WriteBytes(dir / "big.txt", big);
  WriteBytes(dir / "results.txt", "big.txt(1): first\nbig.txt(3000000): middle\nbig.txt(6000000): last\n"
                                  "big.txt(6000001): after\n");
  RunOptions options;
  options.addressSpace = 160u << 20;
  const Outcome run = RunTool({"apply", "--base", dir.path(), dir / "results.txt"}, options);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(4, 0, "0", 1, 0, 0)) << run.err;
  big.replace(2 * (kLines - 1), 1, "last");
  big.replace(2 * (3000000 - 1), 1, "middle");
  big.replace(0, 1, "first");
  big += "after";
  EXPECT_TRUE(ReadBytes(dir / "big.txt") == big);
}

// ------------------------------------------------------------ long lines

TEST(CliApply, LongLinesFollowTheChosenPolicy) {
  const std::string k2047(2047, 'a'), k2048(2048, 'a');
  std::string kanji1023, kanji1024;  // UTF-8: 3 bytes each, weighed 2 each
  for (int i = 0; i < 1023; ++i) kanji1023 += "漢";
  kanji1024 = kanji1023 + "漢";
  const struct {
    const char* name;
    std::string line;  // line 2 of a UTF-8 file as it stands
    std::vector<std::string> flags;
    bool replaced;
  } cases[] = {
      {"2047 bytes, no flag", k2047, {}, true},
      {"2048 bytes, no flag and no terminal: skipped", k2048, {}, false},
      {"2048 bytes, skip", k2048, {"--long-lines=skip"}, false},
      {"2048 bytes, replace", k2048, {"--long-lines=replace"}, true},
      {"2048 bytes, ask without a terminal: skipped", k2048, {"--long-lines=ask"}, false},
      {"UTF-8, 1023 kanji", kanji1023, {}, true},
      {"UTF-8, 1024 kanji", kanji1024, {}, false},
      {"UTF-8, 1024 kanji, replace", kanji1024, {"--long-lines=replace"}, true},
  };
  for (const auto& c : cases) {
    TempDir base;
    // The rule is asked of the line as it stands, whatever the new text
    // (here a short one, as a tool that cuts long lines would print it).
    const std::string before = "短い\r\n" + c.line + "\r\nafter";
    WriteBytes(base / "f.txt", before);
    WriteBytes(base / "results.txt", "f.txt(2): NEW\nf.txt(3): AFTER\n");
    std::vector<std::string> args = {"apply", "--base", base.path(), "--log-format=plugin", "--log", base / "log"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(base / "results.txt");
    const Outcome run = RunTool(args);
    if (c.replaced) {
      EXPECT_EQ(run.exit, 0) << c.name << "\n" << run.err;
      EXPECT_EQ(ReadBytes(base / "f.txt"), "短い\r\nNEW\r\nAFTER") << c.name;
      EXPECT_EQ(ReadBytes(base / "log"), LogBytes({})) << c.name;
    } else {
      EXPECT_EQ(run.exit, 1) << c.name;
      EXPECT_EQ(ReadBytes(base / "f.txt"), "短い\r\n" + c.line + "\r\nAFTER") << c.name;
      EXPECT_EQ(ReadBytes(base / "log"),
                LogBytes({{"◆対象行が長いので置換しませんでした。\n" + base / "f.txt" + "(2): NEW", ""}}))
          << c.name;
      EXPECT_EQ(LastLine(run.err), Counters(1, 0, "1 (1 long line kept)", 1, 0, 0)) << c.name;
    }
  }
  // A long line given its own text is neither asked about nor written.
  TempDir base;
  WriteBytes(base / "f.txt", "a\n" + k2048 + "\n");
  WriteBytes(base / "results.txt", "f.txt(2): " + k2048 + "\n");
  const Outcome run = RunTool({"apply", "--base", base.path(), "--long-lines=skip", base / "results.txt"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(0, 1, "0", 0, 1, 0));
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
