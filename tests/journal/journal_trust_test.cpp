// The journal trusts only what this user made: a journal directory another
// user owns or may write to is refused for keeping and for reading a run,
// nothing inside it is followed through a symbolic link, and pruning
// removes only the journal's own regular files inside real run directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "journal/journal.h"
#include "platform/posix/journal_files_posix.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

TEST(JournalTrust, ADirectoryOthersMayWriteOrOwnIsRefused) {
  struct Case {
    const char* what;
    mode_t mode;
    bool otherOwner;
  };
  std::vector<Case> cases = {{"group-writable", 0770, false}, {"world-writable", 0777, false}};
  if (geteuid() == 0) cases.push_back({"owned by another user", 0700, true});
  for (const Case& c : cases) {
    TempDir home;
    const std::string journalDir = home / "journal";
    ASSERT_EQ(mkdir(journalDir.c_str(), 0700), 0);
    PosixJournalFiles files;
    std::unique_ptr<Journal> journal;
    std::string problem;
    ASSERT_EQ(Journal::Open(files, journalDir, "/base", journal, problem), JournalStatus::Ok) << problem;
    journal.reset();
    ASSERT_EQ(chmod(journalDir.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(chown(journalDir.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(Journal::Open(files, journalDir, "/base", journal, problem), JournalStatus::SystemError) << c.what;
    EXPECT_NE(problem.find("journal directory"), std::string::npos) << c.what << ": " << problem;
    std::vector<std::string> ids;
    EXPECT_EQ(ListRunIds(files, journalDir, ids, problem), JournalStatus::SystemError) << c.what;
  }
}

TEST(JournalTrust, PruningFollowsNoLinkAndRemovesOnlyItsOwnFiles) {
  TempDir home, victim;
  const std::string journalDir = home / "journal";
  ASSERT_EQ(mkdir(journalDir.c_str(), 0700), 0);
  // Files named as a run's, where a link named like the oldest run points.
  WriteBytes(victim / "run", "precious");
  WriteBytes(victim / "batch-000001", "precious");
  ASSERT_EQ(symlink(victim.path().c_str(), (journalDir + "/20000101-000000-000000-1").c_str()), 0);
  // A real old run holding a link named like its header, and a file the
  // journal never makes.
  const std::string oldRun = journalDir + "/20000101-000000-000001-1";
  ASSERT_EQ(mkdir(oldRun.c_str(), 0700), 0);
  ASSERT_EQ(symlink((victim / "run").c_str(), (oldRun + "/run").c_str()), 0);
  WriteBytes(oldRun + "/notes", "mine");
  PosixJournalFiles files;
  std::unique_ptr<Journal> journal;
  std::string problem;
  ASSERT_EQ(Journal::Open(files, journalDir, "/base", journal, problem, 1), JournalStatus::Ok) << problem;
  EXPECT_EQ(ReadBytes(victim / "run"), "precious");
  EXPECT_EQ(ReadBytes(victim / "batch-000001"), "precious");
  EXPECT_EQ(ReadBytes(oldRun + "/notes"), "mine");
  // A run read through a link is no run of the journal.
  JournalRun run;
  EXPECT_NE(ReadRun(files, journalDir, "20000101-000000-000000-1", run, problem), JournalStatus::Ok);
}

}  // namespace
}  // namespace tarnwick::testing
