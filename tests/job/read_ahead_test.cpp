// Reading ahead and putting saves in place in batches are invisible: a run
// gives the same files, messages, counters and display with them as without,
// also where one file is reached by several names in a row, is saved and read
// again, cannot be opened, or the run is cancelled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job/final_report.h"
#include "job/read_ahead.h"
#include "job/job_loop.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

struct Outcome {
  std::map<std::string, std::string> files;  // name -> bytes, every file of the tree
  std::vector<std::u16string> log;
  std::uint32_t counters[4] = {};
  std::vector<std::pair<Field, std::u16string>> texts;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << o.files.size() << " files, " << o.log.size() << " log lines, lines " << o.counters[0] << "/"
       << o.counters[1] << ", files " << o.counters[2] << "/" << o.counters[3];
}

struct Mode {
  const char* name;
  bool readAhead;
  bool deferred;
  std::size_t batchFiles;  // with deferred saves: put in place after this many
};

// The tree: files in several charsets and line ends, a symbolic link and a
// hard link to two of them, a binary file, one that cannot be read.
void MakeTree(const TempDir& dir) {
  WriteBytes(dir / "a.txt", "a1\na2\na3\n");
  WriteBytes(dir / "b.txt", Encode("い1\r\nい2\r\n", "CP932"));
  WriteBytes(dir / "c.txt", "\xFF\xFE"s + Encode("う1\r\nう2\r\n", "UTF-16LE"));
  WriteBytes(dir / "d.txt", Encode("え1\nえ2\nえ3\n", "EUC-JP"));
  WriteBytes(dir / "bin.dat", "\x00\x00\x01\x02"s);
  WriteBytes(dir / "locked.txt", "x\n");
  chmod((dir / "locked.txt").c_str(), 0000);
  symlink("a.txt", (dir / "alias.txt").c_str());
  link((dir / "d.txt").c_str(), (dir / "same.txt").c_str());
  for (int i = 0; i < 12; ++i) WriteBytes(dir / ("n" + std::to_string(i) + ".txt"), "n\nn\n");
}

// Consecutive documents that are one file, saves read again later, failures
// of every kind and files enough to fill several batches.
std::string Results() {
  std::string r =
      "a.txt(1): A1\n"
      "alias.txt(2): A2\n"        // the file in hand, by another name
      "b.txt(1): B1\n"
      "missing.txt(1): gone\n"
      "a.txt(3): A3\n"            // saved twice already
      "bin.dat(1): no\n"
      "c.txt(2): C2\n"
      "d.txt(1): D1\n"
      "same.txt(3): D3\n"         // a hard link to the file in hand
      "locked.txt(1): no\n"
      "bin.dat(2): no\n"
      "b.txt(9): past the end\n"
      "no format\n"
      "b.txt(2): B2\n";
  for (int i = 0; i < 12; ++i) r += "n" + std::to_string(i) + ".txt(" + std::to_string(1 + i % 2) + "): N\n";
  return r + "alias.txt(1): last\n";
}

class ReadAheadTest : public ::testing::Test {
 protected:
  Outcome Run(const Mode& mode, int cancelAfterLine) {
    TempDir dir, module;
    MakeTree(dir);
    FakePlatform platform;
    if (mode.deferred) platform.SetDeferredSaves(true, mode.batchFiles, 1u << 30);
    ReplaceJob job(platform);
    job.pathStyle = PathStyle::Posix;
    job.moduleDirectory = U16(module.path() + "/");
    job.readAhead = mode.readAhead;
    const std::u16string base = U16(dir.path());
    EXPECT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
    if (cancelAfterLine > 0) {
      platform.onShowText = [&] {
        if (job.processedLines + job.skippedLines == static_cast<std::uint32_t>(cancelAfterLine))
          RequestCancel(job);
      };
    }
    RunReplaceLoop(job, U16(Results()));
    Outcome o;
    for (std::size_t i = 0; job.messageLog && i < job.messageLog->lineCount(); ++i) {
      // Paths name the run's own directory; the rest must match exactly.
      std::u16string line = job.messageLog->line(i).Text(job);
      for (std::size_t at; (at = line.find(base)) != std::u16string::npos;) line.replace(at, base.size(), u"<dir>");
      o.log.push_back(line);
    }
    platform.boxAnswers = {BoxAnswer::No};
    platform.onShowText = nullptr;
    FinishReplaceJob(job);
    o.counters[0] = job.processedLines;
    o.counters[1] = job.skippedLines;
    o.counters[2] = job.processedFiles;
    o.counters[3] = job.skippedFiles;
    o.texts = platform.texts;
    for (auto& [id, text] : o.texts)
      for (std::size_t at; (at = text.find(base)) != std::u16string::npos;) text.replace(at, base.size(), u"<dir>");
    chmod((dir / "locked.txt").c_str(), 0600);
    for (const std::string& name : DirNames(dir.path())) o.files[name] = ReadBytes(dir / name);
    return o;
  }
};

TEST_F(ReadAheadTest, ARunIsTheSameWithOrWithoutIt) {
  const Mode plain{"one file at a time", false, false, 0};
  const Mode modes[] = {
      {"reading ahead", true, false, 0},
      {"saves put in place at the end", false, true, 0},
      {"reading ahead, saves put in place one at a time meanwhile", true, true, 1},
      {"reading ahead, saves put in place three at a time meanwhile", true, true, 3},
  };
  for (int cancelAfter : {0, 3, 9}) {
    SCOPED_TRACE("cancelled after line " + std::to_string(cancelAfter));
    const Outcome expected = Run(plain, cancelAfter);
    if (cancelAfter == 0) {
      // The sequential run itself is right: both names of a file carry every edit.
      EXPECT_EQ(expected.files.at("a.txt"), "last\nA2\nA3\n");
      EXPECT_EQ(expected.files.at("d.txt"), Encode("D1\nえ2\nD3\n", "EUC-JP"));
      EXPECT_EQ(expected.files.at("same.txt"), expected.files.at("d.txt"));
      EXPECT_EQ(expected.counters[0], 21u);
      EXPECT_EQ(expected.log.size(), 2u * 6) << "missing, locked, binary twice, past the end, format";
    }
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.name);
      // Several times, as the threads may meet in another order each time.
      for (int round = 0; round < 5; ++round) EXPECT_EQ(Run(mode, cancelAfter), expected);
    }
  }
}

// A file too large to be read ahead is read by the job itself, in its turn.
TEST(ReadAheadLimits, ALargeFileIsLeftToTheJob) {
  TempDir dir, module;
  std::string big(kLargestReadAhead + 1 - 6, 'x');
  big += "\nlast\n";
  WriteBytes(dir / "big.txt", big);
  WriteBytes(dir / "small.txt", "s\n");
  FakePlatform platform;
  ReplaceJob job(platform);
  job.pathStyle = PathStyle::Posix;
  job.moduleDirectory = U16(module.path() + "/");
  job.readAhead = true;
  const std::u16string base = U16(dir.path());
  ASSERT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
  RunReplaceLoop(job, u"small.txt(1): S\nbig.txt(2): LAST\nsmall.txt(1): S2\n");
  FinishReplaceJob(job);
  EXPECT_EQ(job.processedLines, 3u);
  EXPECT_EQ(job.skippedFiles, 0u);
  const std::string after = ReadBytes(dir / "big.txt");
  EXPECT_EQ(after.size(), big.size());
  EXPECT_EQ(after.substr(after.size() - 6), "\nLAST\n");
  EXPECT_EQ(ReadBytes(dir / "small.txt"), "S2\n");
}

// A run whose reader is held in the fake platform's gate: the job runs on a
// thread of its own so that the test can watch it go on, or not.
class HeldReadTest : public ::testing::Test {
 protected:
  using Ms = std::chrono::milliseconds;

  // Set once on the job's thread, waited for on the test's.
  struct Signal {
    void Set() {
      std::lock_guard<std::mutex> lock(mutex);
      set = true;
      changed.notify_all();
    }
    bool Wait(Ms timeout) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, timeout, [&] { return set; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
  };

  HeldReadTest() {
    job.pathStyle = PathStyle::Posix;
    job.moduleDirectory = U16(module.path() + "/");
    job.readAhead = true;
    platform.SetDeferredSaves(true, 1000, 1u << 30);
    platform.boxAnswers = {BoxAnswer::No};
  }
  ~HeldReadTest() override {
    platform.ReleaseRead();
    if (worker.joinable()) worker.join();
  }

  void Start(std::string results) {
    ASSERT_EQ(SetupJob(job, U16(dir.path()).c_str()), SetupResult::Ready);
    worker = std::thread([this, results = std::move(results)] {
      RunReplaceLoop(job, U16(results));
      FinishReplaceJob(job);
      finished.set_value();
    });
  }
  // Lines handled so far, as the job's thread counts them.
  void SignalAfterLines(std::uint32_t lines, Signal& signal) {
    platform.onShowText = [this, lines, &signal] {
      if (job.processedLines + job.skippedLines == lines) signal.Set();
    };
  }
  // A job that does not end is a job that would hang for ever: the test
  // program cannot go on with its thread stuck, so it ends here.
  void Finish() {
    platform.ReleaseRead();
    if (finished.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::cerr << "the job did not end after the held read was let go\n";
      std::_Exit(1);
    }
    worker.join();
  }
  std::string Path(const char* name) const { return dir / name; }

  TempDir dir, module;
  FakePlatform platform;
  ReplaceJob job{platform};
  std::thread worker;
  std::promise<void> finished;
};

// The file that failed to open is named again later; between its namings a
// file is being read when the job gets past it. The job opens the failed file
// again itself (another reading of it is further ahead) and then takes the
// held file once its read ends.
TEST_F(HeldReadTest, AFailedFileNamedAgainLaterLeavesTheNextReadToBeTaken) {
  WriteBytes(Path("a.txt"), "first\n");
  WriteBytes(Path("locked.txt"), "l1\nl2\nl3\nl4\nl5\n");
  chmod(Path("locked.txt").c_str(), 0000);
  std::string x;
  for (int i = 0; i < 5000; ++i) x += "line of text\n";
  WriteBytes(Path("x.txt"), x);
  platform.HoldRead(U16(Path("x.txt")));
  Signal passed;
  SignalAfterLines(3, passed);
  Start("a.txt(1): FIRST\nlocked.txt(1): A\nlocked.txt(5): B\nx.txt(1): X\nlocked.txt(2): C\n");
  EXPECT_TRUE(platform.ReadHeld(Ms(5000)));
  EXPECT_TRUE(passed.Wait(Ms(5000))) << "the job waited for x.txt before it got there";
  Finish();
  chmod(Path("locked.txt").c_str(), 0600);

  EXPECT_EQ(job.processedLines, 2u);
  EXPECT_EQ(job.skippedLines, 3u);
  EXPECT_EQ(job.processedFiles, 2u);
  EXPECT_EQ(job.skippedFiles, 3u) << "locked.txt, each time it is opened";
  EXPECT_EQ(ReadBytes(Path("a.txt")), "FIRST\n");
  EXPECT_EQ(ReadBytes(Path("x.txt")), "X\n" + x.substr(13));
  EXPECT_EQ(ReadBytes(Path("locked.txt")), "l1\nl2\nl3\nl4\nl5\n");
}

// Cancel while the job waits for a read: the wait ends at once, the line is
// not replaced, and the document finished before it is saved and put in place.
TEST_F(HeldReadTest, CancelEndsAWaitForARead) {
  WriteBytes(Path("a.txt"), "first\n");
  WriteBytes(Path("x.txt"), "x1\n");
  platform.HoldRead(U16(Path("x.txt")));
  Signal waiting, moved;
  platform.onShowText = [&] {
    if (platform.Control(Field::FileInHand) == u"x.txt") waiting.Set();
    if (job.processedLines + job.skippedLines == 2) moved.Set();
  };
  Start("a.txt(1): FIRST\nx.txt(1): X\n");
  ASSERT_TRUE(platform.ReadHeld(Ms(5000)));
  ASSERT_TRUE(waiting.Wait(Ms(5000)));
  std::this_thread::sleep_for(Ms(50));  // into the wait
  RequestCancel(job);
  EXPECT_TRUE(moved.Wait(Ms(5000))) << "the wait for x.txt did not end on cancel";
  Finish();

  EXPECT_EQ(job.processedLines, 1u);
  EXPECT_EQ(job.skippedLines, 1u);
  EXPECT_EQ(ReadBytes(Path("a.txt")), "FIRST\n");
  EXPECT_EQ(ReadBytes(Path("x.txt")), "x1\n");
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"a.txt", "x.txt"})) << "no new file left beside them";
}

}  // namespace
}  // namespace tarnwick::testing
