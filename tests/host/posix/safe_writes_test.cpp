// Writes only where the user meant, with the built tool and the peers whose
// results it reads: a file name holding a line feed cannot steer a record
// into another file, one file named twice keeps its edit, a name that is not
// UTF-8 is written as itself, and the files of a run are not its log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "journal/journal.h"
#include "platform/posix/journal_files_posix.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using tool::RunCommand;

bool Have(const char* program) {
  return RunCommand({"sh", "-c", "command -v "s + program}, "").exit == 0;
}

// The producers print "repo/x\n<victim dir>/rc" as two lines: the second
// reads as a result naming the victim. Whatever tool printed it, the victim
// keeps its text and the refusal names both lines.
TEST(SafeWrites, NewlineInADirectoryNameCannotRedirectTheWrite) {
  TempDir dir;
  const std::string victim = dir / "victim";
  mkdir(victim.c_str(), 0755);
  WriteBytes(victim + "/rc", "a\nb\nsafe\n");
  mkdir((dir / "repo").c_str(), 0755);
  const std::string trap = dir / "repo/x\n" + victim;
  ASSERT_TRUE(std::filesystem::create_directories(trap));
  WriteBytes(trap + "/rc", "a\nb\nevil # TODO\n");
  const struct {
    const char* producer;
    std::string command;
  } cases[] = {
      {"rg", "rg -n TODO repo | sed s/TODO/DONE/"},
      {"rg", "rg --vimgrep TODO repo | sed s/TODO/DONE/"},
      {"grep", "grep -rn TODO repo | sed s/TODO/DONE/"},
      {"rg", "rg -0 -n TODO repo | sed s/TODO/DONE/"},
      {"grep", "grep -rnZ TODO repo | sed s/TODO/DONE/"},
  };
  for (const auto& c : cases) {
    if (!Have(c.producer)) continue;
    const std::string rejects = dir / "rejects";
    const tool::Outcome run =
        RunCommand({"sh", "-c", c.command + " | '" TARNWICK_CLI "' apply --rejects '" + rejects + "'"}, dir.path());
    EXPECT_EQ(ReadBytes(victim + "/rc"), "a\nb\nsafe\n") << c.command << "\n" << run.err;
    const bool nullFormat = c.command.find("-0") != std::string::npos || c.command.find("Z") != std::string::npos;
    if (nullFormat) {
      // The name runs to its NUL: the file meant is the one written.
      EXPECT_EQ(run.exit, 0) << c.command << "\n" << run.err;
      EXPECT_EQ(ReadBytes(trap + "/rc"), "a\nb\nevil # DONE\n") << c.command;
      WriteBytes(trap + "/rc", "a\nb\nevil # TODO\n");
    } else {
      EXPECT_NE(run.exit, 0) << c.command;
      EXPECT_NE(run.err.find("may continue the line before it"), std::string::npos) << c.command << "\n" << run.err;
      EXPECT_NE(run.err.find("repo/x\n"), std::string::npos) << run.err;
      EXPECT_EQ(ReadBytes(trap + "/rc"), "a\nb\nevil # TODO\n") << c.command;
      EXPECT_NE(ReadBytes(rejects).find("victim/rc:3"), std::string::npos) << c.command;
    }
  }
}

// A name that is not UTF-8 reaches apply as its bytes (rg -0, rg --json's
// "bytes") and is written as itself; the file its lenient reading would
// name (x and U+FFFD) is left alone.
TEST(SafeWrites, ANameThatIsNotUtf8IsWrittenAsItself) {
  if (!Have("rg")) GTEST_SKIP() << "rg is not installed";
  for (const char* command : {"rg -0 -n TODO . | sed s/TODO/DONE/", "rg --json TODO . | sed s/TODO/DONE/"}) {
    TempDir dir;
    const std::string named = dir / "x\xff", decoy = dir / "x\xef\xbf\xbd";
    WriteBytes(named, "a # TODO\n");
    WriteBytes(decoy, "a # TODO\n");
    const tool::Outcome run = RunCommand(
        {"sh", "-c", std::string(command) + " | grep -av 'x\xef\xbf\xbd' | '" TARNWICK_CLI "' apply"}, dir.path());
    EXPECT_EQ(run.exit, 0) << command << "\n" << run.err;
    EXPECT_EQ(ReadBytes(named), "a # DONE\n") << command;
    EXPECT_EQ(ReadBytes(decoy), "a # TODO\n") << command;
  }
}

// One file under two names (a symbolic link to its directory, as rg -L and
// tarnwick grep -L walk it, or a hard link): an unedited copy of a line gives
// way to the edit, and two different edits of it are refused together.
TEST(SafeWrites, OneFileUnderTwoNamesIsJudgedAsOne) {
  const struct {
    const char* what;
    std::string results;
    const char* after;
    int exit;
  } cases[] = {
      {"edited, then unedited through the linked directory", "d/a.txt:2:NEW\nlinked/a.txt:2:two\n", "one\nNEW\n", 0},
      {"unedited, then edited through the hard link", "hard.txt:2:two\nd/a.txt:2:NEW\n", "one\nNEW\n", 0},
      {"two different edits", "d/a.txt:2:NEW\nhard.txt:2:OTHER\n", "one\ntwo\n", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    mkdir((dir / "d").c_str(), 0755);
    WriteBytes(dir / "d/a.txt", "one\ntwo\n");
    ASSERT_EQ(symlink("d", (dir / "linked").c_str()), 0);
    ASSERT_EQ(link((dir / "d/a.txt").c_str(), (dir / "hard.txt").c_str()), 0);
    WriteBytes(dir / "results", c.results);
    const tool::Outcome run = RunCommand({TARNWICK_CLI, "apply", "--format=colon", "results"}, dir.path());
    EXPECT_EQ(run.exit, c.exit) << c.what << "\n" << run.err;
    EXPECT_EQ(ReadBytes(dir / "d/a.txt"), c.after) << c.what << "\n" << run.err;
  }
}

// --log and --rejects are emptied before the run and not journaled: naming a
// file the run reads or edits with either is a usage error, and nothing at
// all is written.
TEST(SafeWrites, ALogOrRejectsFileThatIsAFileOfTheRunIsRefused) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool fromStdin;
  } cases[] = {
      {"--log naming an edited file", {"--log", "a.txt", "results"}, false},
      {"--log naming it through a link", {"--log", "link.txt", "results"}, false},
      {"--rejects naming an edited file by another spelling", {"--rejects", "./sub/../a.txt", "results"}, false},
      {"--rejects naming the results", {"--rejects", "results", "results"}, false},
      {"--log naming the results read from standard input", {"--log", "results"}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    mkdir((dir / "sub").c_str(), 0755);
    WriteBytes(dir / "a.txt", "one\ntwo\n");
    ASSERT_EQ(symlink("a.txt", (dir / "link.txt").c_str()), 0);
    WriteBytes(dir / "results", "a.txt:2:TWO\n");
    std::string command = "'" TARNWICK_CLI "' apply";
    for (const std::string& a : c.args) command += " '" + a + "'";
    if (c.fromStdin) command += " < results";
    const tool::Outcome run = RunCommand({"sh", "-c", command}, dir.path());
    EXPECT_EQ(run.exit, 2) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find("names a file this run reads or edits"), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "one\ntwo\n") << c.what;
    EXPECT_EQ(ReadBytes(dir / "results"), "a.txt:2:TWO\n") << c.what;
  }
}

// A run still at work cannot be undone: it would go on replacing files after
// they were taken back. Once it has ended, it is.
TEST(SafeWrites, ARunStillInProgressIsNotUndone) {
  TempDir dir, state;
  const std::string file = dir / "a.txt", journalDir = state / "journal";
  ASSERT_EQ(mkdir(journalDir.c_str(), 0700), 0);
  PosixJournalFiles files;
  std::unique_ptr<Journal> journal;
  std::string problem;
  // Recorded by this process, which is alive and began before the run.
  ASSERT_EQ(Journal::Open(files, journalDir, dir.path(), journal, problem), JournalStatus::Ok) << problem;
  const std::string before = "old\n", after = "new\n";
  FileChange change(file, file, before.data(), before.size());
  change.Replace(after.data(), after.size(), before.data(), before.size());
  journal->Record(change.Finish());
  ASSERT_TRUE(journal->Flush(problem)) << problem;
  WriteBytes(file, after);

  const tool::Outcome early = RunCommand({TARNWICK_CLI, "undo", "--journal", journalDir}, dir.path());
  EXPECT_EQ(early.exit, 2) << early.out << early.err;
  EXPECT_NE(early.err.find("still in progress"), std::string::npos) << early.err;
  EXPECT_EQ(ReadBytes(file), after);

  ASSERT_TRUE(journal->Close(problem)) << problem;
  const tool::Outcome done = RunCommand({TARNWICK_CLI, "undo", "--journal", journalDir}, dir.path());
  EXPECT_EQ(done.exit, 0) << done.out << done.err;
  EXPECT_EQ(ReadBytes(file), before);
}

}  // namespace
}  // namespace tarnwick::testing

#endif
