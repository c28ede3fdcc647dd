// A save replaces its file only while the name still leads to the file it
// read, with the content it read: whatever another program did in between
// (a link put in its place, a line appended, another file renamed over it, a
// hard link to another file) is refused, named, and loses nothing, whether
// the save is put in place at once or with its batch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <thread>

#include "job/final_report.h"
#include "job/job_loop.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

class ReplacementCheckTest : public JobTest {};

// A run of its own for each case, as JobTest prepares one.
struct FreshRun {
  FreshRun() {
    job.pathStyle = PathStyle::Posix;
    job.moduleDirectory = U16(module.path() + "/");
    const std::u16string base = U16(dir.path());
    EXPECT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
  }
  // The log file the run wrote when asked to, as text.
  std::u16string Log() { return FromUtf16Le(ReadBytes(module / "Tarnwick.log")); }
  TempDir dir, module;
  FakePlatform platform;
  ReplaceJob job{platform};
};

TEST_F(ReplacementCheckTest, AFileChangedBeforeItsReplacementIsRefused) {
  const struct {
    const char* what;
    std::function<void(const std::string& target, const std::string& elsewhere)> change;
    const char* expectedAfter;  // a.txt after the run ("" when it is the link)
  } cases[] = {
      {"swapped for a symbolic link",
       [](const std::string& t, const std::string& e) {
         unlink(t.c_str());
         ASSERT_EQ(symlink(e.c_str(), t.c_str()), 0);
       },
       nullptr},
      {"a line appended", [](const std::string& t, const std::string&) { WriteBytes(t, "one\ntwo\nappended\n"); },
       "one\ntwo\nappended\n"},
      {"another file renamed over it",
       [](const std::string& t, const std::string&) {
         WriteBytes(t + ".new", "one\ntwo\n");
         ASSERT_EQ(rename((t + ".new").c_str(), t.c_str()), 0);
       },
       "one\ntwo\n"},
      {"a hard link to another file in its place",
       [](const std::string& t, const std::string& e) {
         unlink(t.c_str());
         ASSERT_EQ(link(e.c_str(), t.c_str()), 0);
       },
       "root's\n"},
      {"the same bytes written again", [](const std::string& t, const std::string&) { WriteBytes(t, "ONE\ntwo\n"); },
       "ONE\ntwo\n"},
  };
  for (bool deferred : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (deferred ? ", with its batch" : ", at once"));
      FreshRun fresh;
      TempDir other;
      const std::string target = fresh.dir / "a.txt", elsewhere = other / "root.txt";
      WriteBytes(target, "one\ntwo\n");
      WriteBytes(elsewhere, "root's\n");
      fresh.platform.SetDeferredSaves(deferred);
      bool changed = false;
      fresh.platform.beforeReplacing = [&](const std::string& t) {
        if (changed || t != target) return;
        changed = true;
        c.change(t, elsewhere);
      };
      RunReplaceLoop(fresh.job, u"a.txt(1): ONE\n");
      fresh.platform.boxAnswers = {BoxAnswer::Yes};
      FinishReplaceJob(fresh.job);
      EXPECT_TRUE(changed);
      EXPECT_EQ(ReadBytes(elsewhere), "root's\n") << "nothing written through the link";
      if (c.expectedAfter) {
        EXPECT_EQ(ReadBytes(target), c.expectedAfter);
      }
      const std::u16string log = fresh.Log();
      EXPECT_NE(log.find(u"\n" + U16(target) + u"\r\nthe file changed while Tarnwick was working on it\r\n"),
                std::u16string::npos)
          << U8(log);
      EXPECT_EQ(fresh.job.processedFiles, 0u);
      EXPECT_EQ(ListDir(fresh.dir.path()), "a.txt") << "no new file left beside it";
    }
  }
}

// A file written to in the moments the check cannot see, while its content
// is read or between the check and the replacement, is refused as well,
// and keeps what was written.
TEST_F(ReplacementCheckTest, AWriteWhileTheFileIsReadOrPutInPlaceIsRefused) {
  for (const bool whileRead : {true, false}) {
    SCOPED_TRACE(whileRead ? "while read" : "between the check and the replacement");
    FreshRun fresh;
    const std::string target = fresh.dir / "a.txt";
    WriteBytes(target, "one\ntwo\n");
    fresh.platform.SetDeferredSaves(true);
    bool appended = false;
    auto append = [&] {
      if (appended) return;
      appended = true;
      const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "appended\n", 9), 9);
      ::close(fd);
    };
    if (whileRead) {
      fresh.platform.beforeStamp = append;
    } else {
      fresh.platform.beforePutInPlace = [&](const std::string& t) {
        if (t == target) append();
      };
    }
    RunReplaceLoop(fresh.job, u"a.txt(1): ONE\n");
    fresh.platform.boxAnswers = {BoxAnswer::Yes};
    FinishReplaceJob(fresh.job);
    EXPECT_TRUE(appended);
    EXPECT_EQ(ReadBytes(target), "one\ntwo\nappended\n");
    EXPECT_NE(fresh.Log().find(u"the file changed while Tarnwick was working on it"), std::u16string::npos)
        << U8(fresh.Log());
    EXPECT_EQ(fresh.job.processedFiles, 0u);
    EXPECT_EQ(ListDir(fresh.dir.path()), "a.txt") << "no new file left beside it";
  }
}

// A file read from a pending save of itself, and a file with other hard
// links copied into, are still the files read: nothing is refused.
TEST_F(ReplacementCheckTest, ASaveOfAFileSavedBeforeIsNotRefused) {
  WriteBytes(dir / "a.txt", "1\n2\n");
  WriteBytes(dir / "d.txt", "1\n2\n");
  ASSERT_EQ(link((dir / "d.txt").c_str(), (dir / "hard.txt").c_str()), 0);
  platform.SetDeferredSaves(true, 1, 1u << 30);
  RunReplaceLoop(job, u"a.txt(1): x\nd.txt(1): x\na.txt(2): y\nhard.txt(2): y\nd.txt(1): z\n");
  FinishReplaceJob(job);
  EXPECT_TRUE(LogLines().empty()) << U8(LogLines().empty() ? u"" : LogLines().back());
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "x\ny\n");
  EXPECT_EQ(ReadBytes(dir / "hard.txt"), "z\ny\n");
}

// A file last changed well before its read is told by its change time,
// which no program can set: a rewrite of the same size with its
// modification time put back is still refused.
TEST_F(ReplacementCheckTest, ASettledFileIsToldByItsChangeTime) {
  const std::string target = dir / "a.txt";
  WriteBytes(target, "one\ntwo\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // settled on any file system
  platform.SetDeferredSaves(true);
  platform.beforeReplacing = [&](const std::string& t) {
    struct stat st {};
    ASSERT_EQ(stat(t.c_str(), &st), 0);
    WriteBytes(t, "ONE\ntwo\n");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, t.c_str(), times, 0), 0);
  };
  RunReplaceLoop(job, u"a.txt(1): XYZ\n");
  platform.boxAnswers = {BoxAnswer::No};
  FinishReplaceJob(job);
  EXPECT_EQ(ReadBytes(target), "ONE\ntwo\n");
  EXPECT_EQ(job.processedFiles, 0u);
}

}  // namespace
}  // namespace tarnwick::testing
