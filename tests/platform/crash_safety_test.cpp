// A run that dies part way: a copy into a file with other hard links never
// leaves a mix of old and new content to read, and what a dead run left
// beside its files is cleared by the next run, while a live run's files are
// never touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_platform.h"
#include "platform/utf.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

// A file's content as the platform reads it; nullopt when it refuses.
std::optional<std::string> ReadThrough(Platform& platform, const std::string& path) {
  NativeHandle fd = kNoHandle;
  if (!platform.OpenForRead(U16(path), fd)) return std::nullopt;
  std::string content;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(static_cast<int>(fd), buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  (void)platform.CloseFile(fd);
  return content;
}

// Lines of a given text up to a size, so that a cut shows where it fell.
std::string Lines(const char* text, std::size_t size) {
  std::string content;
  while (content.size() < size) content += text;
  return content;
}

// Saves `path` with `newContent` in a child process whose files may grow
// only up to `limit`, so that it dies by SIGXFSZ where the limit falls.
::testing::AssertionResult SaveAndDieAt(const std::string& path, const std::string& newContent, rlim_t limit) {
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork";
  if (child == 0) {
    PosixPlatform platform;
    PendingFile pending;
    if (!platform.BeginReplace(U16(path), pending) || !pending.inPlace ||
        !platform.Write(pending, newContent.data(), newContent.size()) || !platform.Write(pending, nullptr, 0)) {
      _exit(10);
    }
    const rlimit noCore{0, 0}, size{limit, limit};
    setrlimit(RLIMIT_CORE, &noCore);
    setrlimit(RLIMIT_FSIZE, &size);
    platform.CommitReplace(pending);
    _exit(11);  // the limit did not cut it
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "waitpid";
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGXFSZ) {
    return ::testing::AssertionFailure() << "the save ended with status " << status;
  }
  return ::testing::AssertionSuccess();
}

// A file with a second name in another directory, saved by a run that dies
// where its files reach a size: up to the old size it dies while keeping the
// old content aside, before the copy begins; past it, in the middle of
// copying the new content into the file.
TEST(CrashSafetyTest, ACopyIntoAHardLinkedFileCutShortIsNeverReadHalfDone) {
  const std::string oldContent = Lines("old line\n", 200 << 10);
  const std::string newContent = Lines("the new line\n", 300 << 10);
  const struct {
    const char* moment;
    rlim_t limit;
    const std::string& expected;
  } cases[] = {
      {"keeping the old content aside", 100 << 10, oldContent},
      {"copying the new content in", 250 << 10, newContent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
    const std::string path = dir / "a.txt", link = dir / "other/b.txt";
    WriteBytes(path, oldContent);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(SaveAndDieAt(path, newContent, c.limit));

    // Through its other name, before anything of the file's own directory
    // was looked at, the file is old, or refused while half done.
    PosixPlatform next;
    const std::optional<std::string> early = ReadThrough(next, link);
    if (early) {
      EXPECT_TRUE(*early == oldContent || *early == newContent) << "a mix of both";
    }
    EXPECT_TRUE(ReadThrough(next, path) == c.expected);
    EXPECT_TRUE(ReadThrough(next, link) == c.expected);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(ListDir(dir.path()), "a.txt other");
  }
}

// In a directory others may write to, a journal is followed only when this
// user's run (or root's) made it: another's could copy anything into a file.
TEST(CrashSafetyTest, AJournalMadeByAnotherUserIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const std::string path = dir / "a.txt";
  WriteBytes(path, Lines("old line\n", 200 << 10));
  ASSERT_EQ(::link(path.c_str(), (dir / "b.txt").c_str()), 0);
  const std::string newContent = Lines("the new line\n", 300 << 10);
  ASSERT_TRUE(SaveAndDieAt(path, newContent, 250 << 10));
  auto giveTo = [&](uid_t owner) {
    for (const std::string& name : DirNames(dir.path())) {
      if (name.rfind(".tarnwick-", 0) == 0) {
        ASSERT_EQ(chown((dir / name).c_str(), owner, owner), 0);
      }
    }
  };
  giveTo(65534);
  std::string journal;
  for (const std::string& name : DirNames(dir.path())) {
    if (name.size() > 5 && name.substr(name.size() - 5) == ".copy") journal = name;
  }
  ASSERT_FALSE(journal.empty()) << ListDir(dir.path());
  {
    PosixPlatform next;
    EXPECT_EQ(ReadThrough(next, path), std::nullopt) << "still closed, not completed";
    EXPECT_TRUE(FileExists(dir / journal));
    EXPECT_TRUE(FileExists(dir / journal.substr(0, journal.size() - 5))) << "the new file it names";
  }
  giveTo(0);
  PosixPlatform next;
  EXPECT_TRUE(ReadThrough(next, path) == newContent);
  EXPECT_EQ(ListDir(dir.path()), "a.txt b.txt");
}

// The new files of a run in another process: left while it lives, also when
// the directory is read and written by this one; removed by the first run
// after it ended. A name with the same process id but another start time
// (the id came round again) or another boot is of a run that has ended;
// names not of this form are nobody's to remove.
TEST(CrashSafetyTest, NewFilesOfARunAreSweptOnlyOnceItHasEnded) {
  TempDir dir;
  WriteBytes(dir / "a.txt", "a\n");
  WriteBytes(dir / "b.txt", "b\n");
  WriteBytes(dir / ".tarnwick-notes", "mine");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixPlatform platform;
    PendingFile pending;
    const bool begun = platform.BeginReplace(U16(dir / "a.txt"), pending);
    // A run goes on and grows: nothing of the process but its identity may
    // tell whether it lives.
    const bool grown = mmap(nullptr, 64 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED;
    const char answer = begun && grown ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(10);
    pause();
    _exit(11);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(answer, 'y');
  std::vector<std::string> names = DirNames(dir.path());
  ASSERT_EQ(names.size(), 4u) << ListDir(dir.path());
  const std::string live = names[0] == ".tarnwick-notes" ? names[1] : names[0];
  // .tarnwick-BOOT-PID-START-XXXXXX
  const std::size_t pidAt = live.find('-', 10), startAt = live.find('-', pidAt + 1),
                    endAt = live.find('-', startAt + 1);
  ASSERT_NE(endAt, std::string::npos) << live;
  const std::string otherStart = live.substr(0, startAt + 1) +
                                 std::to_string(std::stoull(live.substr(startAt + 1, endAt - startAt - 1)) + 1) +
                                 live.substr(endAt);
  std::string otherBoot = live;
  otherBoot[10] = otherBoot[10] == '0' ? '1' : '0';
  WriteBytes(dir / otherStart, "x");
  WriteBytes(dir / otherBoot, "x");

  {
    PosixPlatform reader;
    EXPECT_EQ(ReadThrough(reader, dir / "b.txt"), "b\n");
    EXPECT_TRUE(FileExists(dir / live));
    EXPECT_FALSE(FileExists(dir / otherStart));
    EXPECT_FALSE(FileExists(dir / otherBoot));
  }
  {
    PosixPlatform writer;
    PendingFile pending;
    ASSERT_TRUE(writer.BeginReplace(U16(dir / "b.txt"), pending));
    writer.AbortReplace(pending);
    EXPECT_TRUE(FileExists(dir / live));
  }
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  {
    PosixPlatform writer;
    PendingFile pending;
    ASSERT_TRUE(writer.BeginReplace(U16(dir / "b.txt"), pending));
    writer.AbortReplace(pending);
  }
  EXPECT_EQ(ListDir(dir.path()), ".tarnwick-notes a.txt b.txt");
}

}  // namespace
}  // namespace tarnwick::testing
