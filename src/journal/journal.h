// The undo journal: before a run replaces a file, it records how to take the
// change back. Each entry names the file, its identity and mode, the size and
// hash of the whole file before and after, and for every changed line its
// offset and length in the new content with the original bytes (line end
// included). Only changed lines are kept, so a journal grows with the edits,
// not with the files.
//
// A journal directory holds one directory per run, named so that names sort
// by time. A run directory holds small files, each written whole, flushed and
// renamed into place (so each is either all there or absent), each with a
// version and a checksum:
//   run            the header: when, the base directory, the process
//   batch-NNNNNN   entries, one file per batch made durable
//   closed         the run ended: how many batches, files and lines
//   undone         an undo took the run back (or part of it)
// Anything that does not read back exactly is damage: the run is refused
// whole, never half applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/journal_files.h"
#include "platform/platform.h"

namespace tarnwick {

// A 128-bit hash of a whole file (XXH3-128), the size beside it.
using ContentHash = std::array<std::uint8_t, 16>;
ContentHash HashBytes(const void* data, std::size_t size);

// One changed line: where its new bytes lie in the file the run wrote, and
// the bytes it had before (its line end included).
struct ChangedSpan {
  std::uint64_t newOffset = 0;
  std::uint64_t newLength = 0;
  std::string original;
};

// One file replaced by the run.
struct JournalEntry {
  std::string target;  // the file replaced (a link's target), native
  std::string path;    // the name the run gave it, for messages
  std::uint64_t device = 0, inode = 0;  // the original's identity
  std::uint32_t mode = 0;               // and its permission bits
  std::uint64_t sizeBefore = 0, sizeAfter = 0;
  ContentHash hashBefore{}, hashAfter{};
  std::vector<ChangedSpan> spans;  // in order of offset, none overlapping
};

// Builds the entry of one file while its new content is written: the save
// hands over each piece as it writes it, in order, telling which pieces are
// changed lines (with the bytes they had) and which are kept as they were.
class FileChange {
 public:
  // before: the whole file as it was read.
  // `hashed`: the hash of `before` where the read already took it.
  FileChange(std::string target, std::string path, const void* before, std::size_t size,
             const ContentHash* hashed = nullptr);
  ~FileChange();
  FileChange(const FileChange&) = delete;
  FileChange& operator=(const FileChange&) = delete;
  // Bytes written as they were (a signature, untouched lines).
  void Keep(const void* bytes, std::size_t size);
  // A changed line's new bytes, and the bytes it had before; both with the
  // line end.
  void Replace(const void* bytes, std::size_t size, const void* original, std::size_t originalSize);
  // The entry, once the whole new content has been handed over.
  JournalEntry Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class [[nodiscard]] JournalStatus {
  Ok,
  NotFound,       // no such run (or no run at all)
  Damaged,        // a file of the run does not read back as written
  NewerVersion,   // written by a later version of the format
  SystemError,    // the file system refused (LastError says why)
};

// How far a run has been taken back.
enum class UndoState { None, Partly, Whole };

// A run as the journal holds it.
struct JournalRun {
  std::string id;
  std::string directory;          // the run's own directory
  std::int64_t startMicroseconds = 0;
  std::string base;               // the run's base directory (UTF-8)
  std::uint32_t processId = 0;
  bool closed = false;            // the run ended (a killed run did not)
  UndoState undone = UndoState::None;
  std::int64_t undoneMicroseconds = 0;
  std::vector<JournalEntry> entries;  // in the order they were recorded
  // The lines the run changed (a span each; a run recorded before spans
  // were kept one a line may count side-by-side lines as one), and the
  // files, each once however often the run saved it.
  std::uint64_t Lines() const;
  std::uint64_t Files() const;
};

// Names of runs sort by time; the newest last.
inline constexpr std::size_t kRunsKept = 50;

// A run being recorded. Record and Flush may be called from different
// threads (the job records each file as it saves it; whatever puts the
// saves in place flushes before it does).
class Journal {
 public:
  // Makes the journal directory if needed, removes the oldest runs so that
  // with the new one `keep` remain, and makes the new run's header durable.
  static JournalStatus Open(JournalFiles& files, const std::string& directory, std::string_view base,
                            std::unique_ptr<Journal>& journal, std::string& problem,
                            std::size_t keep = kRunsKept);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& id() const { return id_; }
  const std::string& directory() const { return runDirectory_; }
  // The files recorded in batches so far.
  std::uint64_t files() {
    std::lock_guard<std::mutex> lock(mutex_);
    return filesRecorded_;
  }

  // Keeps an entry until the next Flush; its file must not be replaced
  // before then. Its names are made absolute (an undo may run anywhere),
  // and the original's identity and mode are asked of the file system here
  // when the entry has none.
  void Record(JournalEntry entry);
  // Makes every entry recorded so far durable, as one batch. True when done
  // (or nothing waited); false with the problem when the batch could not be
  // written: its files must not be replaced.
  bool Flush(std::string& problem);
  // Flush in two steps, for whoever flushes a file system anyway: Stage
  // writes the batch without flushing it; Settle makes what was staged
  // durable, by its own flushes unless `flushed` says that a flush of the
  // journal's file system came after the Stage. Either false: the files of
  // the entries must not be replaced.
  bool Stage(std::string& problem);
  bool Settle(bool flushed, std::string& problem);
  // Flushes and marks the run closed.
  bool Close(std::string& problem);

 private:
  Journal(JournalFiles& files, std::string id, std::string runDirectory);
  // The entries recorded so far as the next batch, flushed or staged.
  bool WriteBatch(bool durable, std::string& problem);

  JournalFiles& files_;
  std::string id_, runDirectory_;
  std::mutex mutex_;
  std::vector<JournalEntry> pending_;
  std::vector<std::string> staged_;  // batches written, not yet known durable
  std::uint32_t batches_ = 0;
  std::uint64_t filesRecorded_ = 0, linesRecorded_ = 0;
  bool closed_ = false;
};

// A journal as what must be durable before a platform puts saves in place.
class JournalGuard final : public SaveGuard {
 public:
  explicit JournalGuard(Journal& journal) : journal_(journal) {}
  bool Stage() override;
  std::u16string StagingDirectory() override;
  bool Settle(bool flushed) override;
  std::u16string Problem() override;

 private:
  Journal& journal_;
  std::mutex mutex_;
  std::string problem_;
};

// The runs in a journal directory, oldest first (names only).
JournalStatus ListRunIds(JournalFiles& files, const std::string& directory, std::vector<std::string>& ids,
                         std::string& problem);
// Reads a run whole. Damaged (with the file named in problem) when any file
// of it does not read back exactly, or a batch is missing.
JournalStatus ReadRun(JournalFiles& files, const std::string& directory, const std::string& id, JournalRun& run,
                      std::string& problem);
// Marks a run taken back, durably.
bool MarkUndone(JournalFiles& files, const JournalRun& run, UndoState state, std::string& problem);

// The byte forms of the journal's files, for tests and tools: each record is
// "TWJL", the version, its kind, the payload's length, the payload and an
// XXH3-128 checksum of all that goes before.
enum class RecordKind : std::uint32_t { Header = 1, Batch = 2, Closed = 3, Undone = 4 };
inline constexpr std::uint32_t kJournalVersion = 1;
std::string EncodeRecord(RecordKind kind, std::string_view payload);
JournalStatus DecodeRecord(std::string_view bytes, RecordKind kind, std::string_view& payload);
std::string EncodeEntries(const std::vector<JournalEntry>& entries);

}  // namespace tarnwick
