// A run's undo journal rides on the deferred saves: each batch's entries are
// written before the batch's flush and on disk before any file of the batch
// takes its place; a journal that cannot be written gives the batch up,
// its originals kept and reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "document/text_file.h"
#include "journal/journal.h"
#include "journal/journal_document.h"
#include "job/job_loop.h"
#include "job/setup.h"
#include "platform/posix/journal_files_posix.h"
#include "support/fake_platform.h"
#include "support/files.h"
#include "platform/utf.h"

namespace tarnwick::testing {
namespace {

// What happened, in order, on whichever thread: the journal's staged
// writes and its own flushes, the platform's flushes and renames.
struct Events {
  std::mutex mutex;
  std::vector<std::string> list;
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(std::move(e));
  }
  std::string Joined() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string out;
    for (const std::string& e : list) out += (out.empty() ? "" : " ") + e;
    return out;
  }
};

class WatchedFiles : public PosixJournalFiles {
 public:
  explicit WatchedFiles(Events& events) : events_(events) {}
  bool WriteStaged(const std::string& dir, const std::string& name, std::string_view bytes) override {
    if (failStaged > 0 && --failStaged == 0) {
      errno = ENOSPC;
      return false;
    }
    events_.Add("stage");
    return PosixJournalFiles::WriteStaged(dir, name, bytes);
  }
  bool SyncStaged(const std::string& dir, const std::vector<std::string>& names) override {
    events_.Add("sync-journal");
    return PosixJournalFiles::SyncStaged(dir, names);
  }
  int failStaged = 0;  // the staged write that fails, counting from 1 (0: none)

 private:
  Events& events_;
};

class WatchedPlatform : public FakePlatform {
 public:
  explicit WatchedPlatform(Events& events) : events_(events) {}
  ~WatchedPlatform() override { StopCommitter(); }

 protected:
  bool SyncFileSystem(int fd) override {
    const bool ok = FakePlatform::SyncFileSystem(fd);
    events_.Add(ok ? "syncfs" : "syncfs-failed");
    return ok;
  }
  bool PutInPlace(int directory, const std::string& temporary, const std::string& target, bool inPlace,
                  int held, const FileStamp* checked) override {
    events_.Add("put " + target.substr(target.rfind('/') + 1));
    return FakePlatform::PutInPlace(directory, temporary, target, inPlace, held, checked);
  }

 private:
  Events& events_;
};

struct Case {
  const char* what;
  bool failFlush;      // the platform's flush of the file system fails
  int failStaged;      // the journal's staged write that fails, from 1 (0: none)
  const char* events;  // what happens, in order
  const char* after;   // the files' first lines after the run
};

// The saves of a run wait for its end, so that they make one batch.
TEST(JournalGuardTest, TheBatchIsJournaledBeforeItsFilesTakeTheirPlaces) {
  const Case cases[] = {
      // The journal lies on the files' file system: the batch's own flush
      // carries its entries, and the journal adds no flush of its own.
      {"one flush for both", false, 0, "stage syncfs put a.txt put b.txt put c.txt", "A B C"},
      // Without the flush of the whole file system the journal flushes its
      // batch itself, before any rename.
      {"the file system's flush fails", true, 0, "stage syncfs-failed sync-journal put a.txt put b.txt put c.txt",
       "A B C"},
      // The batch cannot be journaled: its files stay as they were.
      {"the journal cannot write", false, 1, "syncfs", "a b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Events events;
    TempDir dir, module, state;
    WatchedPlatform platform(events);
    platform.SetDeferredSaves(true, 0, 0);
    ReplaceJob job(platform);
    job.pathStyle = PathStyle::Posix;
    job.moduleDirectory = U16(module.path() + "/");
    ASSERT_EQ(SetupJob(job, U16(dir.path()).c_str()), SetupResult::Ready);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteBytes(dir / name, std::string(1, name[0]) + "\n2\n");

    WatchedFiles files(events);
    files.failStaged = c.failStaged;
    std::unique_ptr<Journal> journal;
    std::string problem;
    ASSERT_EQ(Journal::Open(files, state / "journal", dir.path(), journal, problem), JournalStatus::Ok);
    JournalGuard guard(*journal);
    platform.SetSaveGuard(&guard);
    JournalRecorder recorder(*journal);
    job.journal = &recorder;
    if (c.failFlush) platform.FailStep(Step::SyncFileSystem);

    RunReplaceLoop(job, u"a.txt(1): A\nb.txt(1): B\nc.txt(1): C\n");
    ASSERT_EQ(job.currentFile->Save(platform, job), SaveResult::Written);
    job.currentFile.reset();
    const std::vector<FailedSave> failed = platform.CompleteSaves();
    ASSERT_TRUE(journal->Close(problem)) << problem;

    EXPECT_EQ(events.Joined(), c.events);
    std::string firsts;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      const std::string bytes = ReadBytes(dir / name);
      firsts += (firsts.empty() ? "" : " ") + bytes.substr(0, bytes.find('\n'));
    }
    EXPECT_EQ(firsts, c.after);

    // Every file has its entry in the journal (those given up too, which an
    // undo finds as they were).
    std::vector<std::string> ids;
    ASSERT_EQ(ListRunIds(files, state / "journal", ids, problem), JournalStatus::Ok);
    ASSERT_EQ(ids.size(), 1u);
    JournalRun run;
    ASSERT_EQ(ReadRun(files, state / "journal", ids[0], run, problem), JournalStatus::Ok) << problem;
    std::string recorded;
    for (const JournalEntry& e : run.entries) recorded += e.path.substr(e.path.rfind('/') + 1) + " ";
    EXPECT_EQ(recorded, "a.txt b.txt c.txt ");
    // The files given up are reported with the journal's reason.
    ASSERT_EQ(failed.size(), c.failStaged != 0 ? 3u : 0u);
    for (const FailedSave& f : failed) {
      EXPECT_EQ(f.systemText.rfind(u"the undo journal cannot be written: " + U16(journal->directory()), 0), 0u)
          << U8(f.systemText);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

TEST(JournalPaths, AreAbsoluteWithoutDotComponentsOrRepeatedSlashes) {
  PosixJournalFiles files;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = std::string(cwd) == "/" ? "" : std::string(cwd);
  const struct {
    std::string given, expected;
  } cases[] = {
      {"/base/./dir/file.txt", "/base/dir/file.txt"},
      {"/base//dir/./././file.txt", "/base/dir/file.txt"},
      {"/base/../dir/file.txt", "/base/../dir/file.txt"},  // ".." is left: it may cross a link
      {"./dir/file.txt", here + "/dir/file.txt"},
      {"file.txt", here + "/file.txt"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(files.Absolute(c.given), c.expected) << c.given;
}

}  // namespace
}  // namespace tarnwick::testing
