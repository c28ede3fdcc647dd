// Reading ahead: while the job works on one document, the next files the
// grep results name are read, their kinds decided and their lines split on
// threads of their own, so that the job finds each document ready when it
// gets there. What was read ahead is used only when it is exactly what the
// job would have read itself at that moment; anything else (a failure, a
// message, a file saved since) is dropped and the job reads the file itself,
// as it would have without reading ahead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detect/kanji_code.h"
#include "document/text_file.h"
#include "job/replace_job.h"

namespace tarnwick {

// A file the run will open, and the grep-result line at which the job opens
// it (each change of file once).
struct ReadAheadEntry {
  std::size_t line;
  std::u16string path;
};

// Documents read ahead hold memory until the job takes them: no file larger
// than this is read ahead, and no more files are wanted while the documents
// waiting hold this much.
inline constexpr std::uint64_t kLargestReadAhead = 8u << 20;
inline constexpr std::uint64_t kReadyBudget = 16u << 20;

class ReadAhead {
 public:
  // entries: the files the run will open, in the order of their lines;
  // threads: how many files are read at the same time.
  ReadAhead(ReplaceJob& job, std::vector<ReadAheadEntry> entries, std::size_t threads = 2);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The job is at this grep-result line (lines only ascend). What was read
  // ahead is found by this position, never by a path: a file the job opens
  // at a line no entry names (a failed file named again) is read by the job.
  void At(std::size_t line) { line_ = line; }
  // Opens a document as OpenAndDecideKind does for the job, with the same
  // result and the same messages. A cancel ends a wait for a read: no
  // document and no message then.
  std::optional<KanjiCode> Open(std::u16string_view path, std::unique_ptr<TextFile>& doc);
  // The job has saved a document: a file read ahead of it is out of date.
  void Saved(const TextFile& doc);

 private:
  enum class State { Wanted, Working, Ready };
  struct Slot {
    std::size_t index;           // in entries_
    State state = State::Wanted;
    // Passed over by the job while being read: it stays where it is, held by
    // its reader, which removes it when done. No one else erases it.
    bool abandoned = false;
    std::unique_ptr<TextFile> doc;
    std::optional<KanjiCode> kind;
    bool clean = false;          // reading it reported nothing
    // Files saved since this one began to be read.
    std::vector<TextFile::Identity> saved;
    bool savedUnknown = false;
  };

  void Run();
  // With mutex_ held: want more files while there is room, and let a slot go.
  void TopUp();
  void Forget(std::list<Slot>::iterator slot);
  // With mutex_ held: every slot before entry `index` is let go.
  void PassOver(std::size_t index);
  static bool Current(const Slot& slot);

  ReplaceJob& job_;
  const std::vector<ReadAheadEntry> entries_;
  std::size_t depth_;                // files read ahead at most
  std::size_t next_ = 0;             // the next entry to want
  std::size_t line_ = 0;             // the job's position (its thread only)

  std::mutex mutex_;
  std::condition_variable wake_, ready_;
  std::list<Slot> slots_;            // in the order of entries_; abandoned ones first
  std::uint64_t readyBytes_ = 0;     // held by the documents waiting ready
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick
