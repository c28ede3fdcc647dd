// tarnwick undo as a user runs it: the built binary on a journal and files
// on disk, its output, its exit status and every byte of the files after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/posix/journal_files_posix.h"
#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using tool::Outcome;

// Runs the tool with exactly the environment given.
Outcome Tool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> full = {TARNWICK_CLI, "undo"};
  full.insert(full.end(), args.begin(), args.end());
  tool::RunOptions options;
  options.env = env;
  options.envIsWhole = true;
  return tool::RunCommand(full, options);
}

class UndoCliTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir / name; }

  // A run that replaced the second line of each file: "keep\nold\n"
  // becomes "keep\nNEW\n".
  std::string RunOver(const std::vector<std::string>& names) {
    std::unique_ptr<Journal> journal;
    std::string problem;
    EXPECT_EQ(Journal::Open(files, journalDir, dir.path(), journal, problem), JournalStatus::Ok) << problem;
    for (const std::string& name : names) {
      WriteBytes(Path(name), "keep\nold\n");
      FileChange change(Path(name), Path(name), "keep\nold\n", 9);
      change.Keep("keep\n", 5);
      change.Replace("NEW\n", 4, "old\n", 4);
      journal->Record(change.Finish());
    }
    EXPECT_TRUE(journal->Flush(problem)) << problem;
    for (const std::string& name : names) WriteBytes(Path(name), "keep\nNEW\n");
    EXPECT_TRUE(journal->Close(problem)) << problem;
    return journal->id();
  }
  Outcome Undo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--journal", journalDir});
    return Tool(args, {"HOME=" + state.path()});
  }

  TempDir dir, state;
  std::string journalDir = state / "journal";
  PosixJournalFiles files;
};

// A dry run shows and touches nothing; the undo restores; a second undo does
// nothing, even to a file edited since; the list tells which run was undone.
TEST_F(UndoCliTest, UndoesOnceShowingFirstWhatItWillDo) {
  const std::string older = RunOver({"x.txt"});
  const std::string id = RunOver({"a.txt", "b.txt"});

  Outcome o = Undo({"--dry-run"});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("would restore " + Path("a.txt") + " (1 line)\n  - NEW\n  + old\n"), std::string::npos)
      << o.out;
  EXPECT_EQ(ReadBytes(Path("a.txt")), "keep\nNEW\n");

  o = Undo({});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("restored " + Path("b.txt")), std::string::npos) << o.out;
  EXPECT_EQ(ReadBytes(Path("a.txt")), "keep\nold\n");
  EXPECT_EQ(ReadBytes(Path("b.txt")), "keep\nold\n");
  EXPECT_EQ(ReadBytes(Path("x.txt")), "keep\nNEW\n");  // an older run is not taken back

  WriteBytes(Path("a.txt"), "keep\nNEW\n");
  o = Undo({});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("nothing to do"), std::string::npos) << o.out;
  EXPECT_EQ(ReadBytes(Path("a.txt")), "keep\nNEW\n");

  o = Undo({"--list"});
  EXPECT_EQ(o.exit, 0) << o.err;
  const auto lineOf = [&](const std::string& run) { return o.out.substr(o.out.find(run), o.out.find('\n', o.out.find(run)) - o.out.find(run)); };
  EXPECT_NE(lineOf(id).find("2 files  2 lines  undone  " + dir.path()), std::string::npos) << o.out;
  EXPECT_NE(lineOf(older).find("1 file  1 line  -  "), std::string::npos) << o.out;

  // The older run, named by the start of its name.
  o = Undo({older.substr(0, 22)});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(ReadBytes(Path("x.txt")), "keep\nold\n");
}

// 1 when a file was refused (named), the others restored, and a later undo
// tries the refused file again; 2 for a damaged journal, which touches no
// file, and for usage errors.
TEST_F(UndoCliTest, ExitStatusTellsRefusedFilesFromJournalErrors) {
  RunOver({"a.txt", "b.txt"});
  WriteBytes(Path("b.txt"), "mine\n");
  Outcome o = Undo({});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("not restored: " + Path("b.txt") + ": changed since the run"), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(Path("a.txt")), "keep\nold\n");
  EXPECT_EQ(ReadBytes(Path("b.txt")), "mine\n");
  EXPECT_NE(Undo({"--list"}).out.find("partly undone"), std::string::npos);
  WriteBytes(Path("b.txt"), "keep\nNEW\n");
  o = Undo({});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(ReadBytes(Path("b.txt")), "keep\nold\n");

  const std::string id = RunOver({"c.txt", "d.txt"});
  const std::string batch = journalDir + "/" + id + "/batch-000001";
  std::string bytes = ReadBytes(batch);
  bytes[bytes.size() / 2] ^= 0x40;
  WriteBytes(batch, bytes);
  o = Undo({});
  EXPECT_EQ(o.exit, 2);
  EXPECT_NE(o.err.find("damaged (" + batch), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(Path("c.txt")), "keep\nNEW\n");
  EXPECT_EQ(ReadBytes(Path("d.txt")), "keep\nNEW\n");

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--bogus"}, {"one", "two"}, {"--list", "--dry-run"}, {"19990101"}}) {
    EXPECT_EQ(Undo(wrong).exit, 2) << wrong.front();
  }
}

// The journal's place: $XDG_STATE_HOME when it is absolute, else the home's
// .local/state; with neither, a usage error.
TEST_F(UndoCliTest, FindsTheJournalWhereTheSystemKeepsState) {
  struct Case {
    std::vector<std::string> env;
    int exit;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"XDG_STATE_HOME=/xdg/state", "HOME=/home/u"}, 0, "no runs in /xdg/state/tarnwick/journal\n"},
      {{"XDG_STATE_HOME=relative", "HOME=/home/u"}, 0, "no runs in /home/u/.local/state/tarnwick/journal\n"},
      {{"HOME=/home/u"}, 0, "no runs in /home/u/.local/state/tarnwick/journal\n"},
      {{}, 2, ""},
  };
  for (const Case& c : cases) {
    const Outcome o = Tool({"--list"}, c.env);
    EXPECT_EQ(o.exit, c.exit) << o.err;
    EXPECT_EQ(o.out, c.shown);
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
