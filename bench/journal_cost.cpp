// What the undo journal costs a run: the shape of bench/apply-vs-copy.sh
// (1,000 files of about 150 KB, ten edited lines each: 10,000 edits), each
// file's entry built as its save is written (both hashes included), recorded,
// and made durable in batches of 64 files as the run's saves are put in
// place, then the run closed and read back whole as undo reads it.
//
// usage: journal_cost [DIR] [FILES] [EDITS] [KB] [BATCH] [MODE]
//   DIR    where the journal goes (default: a new directory in $TMPDIR or
//          /tmp; give one on the disk the journal will live on)
//   MODE   staged (default, as apply does): each batch written without a
//          flush of its own, made durable by the flush of the file system
//          that the batch of saves does anyway (timed apart); durable:
//          each batch flushed on its own (file and directory)
// Prints the time of each step, per 10,000 edits, and the journal's size.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/posix/journal_files_posix.h"

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::uint64_t SizeOfTree(const std::string& dir, PosixJournalFiles& files) {
  std::vector<std::string> names;
  std::uint64_t total = 0;
  if (!files.List(dir, names)) return 0;
  for (const std::string& name : names) {
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  const std::size_t fileCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  const std::size_t edits = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10;
  const std::size_t kb = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 150;
  const std::size_t batch = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 64;
  const bool staged = argc <= 6 || std::string(argv[6]) != "durable";
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-journal-cost-XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    dir = pattern;
  }

  // Lines of 40 to 120 bytes, every file a little different.
  std::mt19937 random(15);
  std::string base;
  while (base.size() < kb * 1024) {
    std::string line(40 + random() % 80, 'a');
    for (char& c : line) c = static_cast<char>('a' + random() % 26);
    base += line + "\n";
  }
  std::vector<std::size_t> lineStarts;
  for (std::size_t i = 0; i < base.size(); i = base.find('\n', i) + 1) lineStarts.push_back(i);
  const std::string edited = "an edited line of about the same length as the ones around it, in place";

  PosixJournalFiles files;
  auto t0 = Clock::now();
  std::unique_ptr<Journal> journal;
  std::string problem;
  if (Journal::Open(files, dir + "/journal", "/bench", journal, problem, kRunsKept) != JournalStatus::Ok) {
    std::fprintf(stderr, "journal_cost: %s\n", problem.c_str());
    return 2;
  }
  auto t1 = Clock::now();
  Clock::duration building{}, flushing{}, saveFlushes{};
  std::string content = base;
  for (std::size_t f = 0; f < fileCount; ++f) {
    content[0] = static_cast<char>('a' + f % 26);
    content[1] = static_cast<char>('a' + f / 26 % 26);
    const auto b0 = Clock::now();
    const std::string path = "/bench/tree/" + std::to_string(f) + ".txt";
    FileChange change(path, path, content.data(), content.size());
    // Ten lines spread over the file; the stretches between go out whole.
    std::size_t kept = 0;
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t line = (e + 1) * (lineStarts.size() - 1) / (edits + 1);
      const std::size_t start = lineStarts[line], end = lineStarts[line + 1];
      change.Keep(content.data() + kept, start - kept);
      const std::string bytes = edited + "\n";
      change.Replace(bytes.data(), bytes.size(), content.data() + start, end - start);
      kept = end;
    }
    change.Keep(content.data() + kept, content.size() - kept);
    JournalEntry entry = change.Finish();
    entry.mode = 0100644;  // the run asks the file system; here there is no file
    journal->Record(std::move(entry));
    const auto b1 = Clock::now();
    building += b1 - b0;
    if ((f + 1) % batch == 0 || f + 1 == fileCount) {
      if (staged) {
        // The batch of saves flushes the file system anyway: only the
        // staged write is the journal's own.
        if (!journal->Stage(problem)) {
          std::fprintf(stderr, "journal_cost: %s\n", problem.c_str());
          return 2;
        }
        const auto s0 = Clock::now();
        flushing += s0 - b1;
        const int fd = ::open(journal->directory().c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || syncfs(fd) != 0 || !journal->Settle(true, problem)) return 2;
        ::close(fd);
        saveFlushes += Clock::now() - s0;
      } else {
        if (!journal->Flush(problem)) {
          std::fprintf(stderr, "journal_cost: %s\n", problem.c_str());
          return 2;
        }
        flushing += Clock::now() - b1;
      }
    }
  }
  auto t2 = Clock::now();
  const std::string runDir = journal->directory();
  const std::string id = journal->id();
  if (!journal->Close(problem)) {
    std::fprintf(stderr, "journal_cost: %s\n", problem.c_str());
    return 2;
  }
  auto t3 = Clock::now();
  JournalRun run;
  if (ReadRun(files, dir + "/journal", id, run, problem) != JournalStatus::Ok) {
    std::fprintf(stderr, "journal_cost: %s\n", problem.c_str());
    return 2;
  }
  auto t4 = Clock::now();

  // The hash alone, over the same bytes, for its throughput.
  const auto h0 = Clock::now();
  ContentHash sink{};
  for (int i = 0; i < 200; ++i) sink[0] ^= HashBytes(content.data(), content.size())[0];
  const double hashSeconds = Seconds(Clock::now() - h0);

  const double editCount = static_cast<double>(fileCount * edits);
  const double per10k = 10000.0 / editCount;
  const std::uint64_t size = SizeOfTree(runDir, files);
  struct statfs fs;
  const bool haveFs = statfs(runDir.c_str(), &fs) == 0;
  std::printf("journal in %s (file system type 0x%lx)\n", runDir.c_str(),
              haveFs ? static_cast<unsigned long>(fs.f_type) : 0ul);
  std::printf("%zu files of %zu KB, %zu edits each, batches of %zu: %.0f edits\n", fileCount,
              content.size() / 1024, edits, batch, editCount);
  std::printf("open (prune, header durable)   %8.2f ms\n", Seconds(t1 - t0) * 1e3);
  std::printf("entries (both hashes, spans)   %8.2f ms\n", Seconds(building) * 1e3);
  std::printf("batches %-22s %8.2f ms  (%zu batches)\n", staged ? "staged" : "made durable", Seconds(flushing) * 1e3,
              (fileCount + batch - 1) / batch);
  if (staged) {
    std::printf("  (flushes of the file system the saves do anyway: %.2f ms, not counted)\n",
                Seconds(saveFlushes) * 1e3);
  }
  std::printf("close                          %8.2f ms\n", Seconds(t3 - t2) * 1e3);
  const double whole = Seconds(t3 - t0 - saveFlushes);
  std::printf("whole run                      %8.2f ms  = %.2f ms per 10,000 edits\n", whole * 1e3, whole * 1e3 * per10k);
  std::printf("read back whole (undo)         %8.2f ms\n", Seconds(t4 - t3) * 1e3);
  std::printf("journal size                   %8.1f KiB = %.1f KiB per 10,000 edits, %.0f bytes per edit\n",
              static_cast<double>(size) / 1024, static_cast<double>(size) / 1024 * per10k,
              static_cast<double>(size) / editCount);
  std::printf("XXH3-128 alone                 %8.2f GB/s\n",
              200.0 * static_cast<double>(content.size()) / hashSeconds / 1e9 + (sink[0] & 0) * 0.0);
  return 0;
}
