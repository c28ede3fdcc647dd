// Taking a run back: each file the run replaced gets its original lines
// again, only when it still holds exactly what the run wrote, through the
// same safe save as the run's own (a new file beside it, flushed, put in its
// place, its permissions kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "platform/platform.h"

namespace tarnwick {

enum class UndoOutcome {
  Restored,         // the original content is back
  WouldRestore,     // a dry run: it would be
  AlreadyOriginal,  // the file holds its content from before the run (never replaced, or taken back)
  ChangedSince,     // refused: the file is not what the run wrote
  Missing,          // refused: the file is gone
  Failed,           // could not be read or saved; left as it was
};

// One file of the run and what became of it.
struct UndoFile {
  std::string path;    // as the run named it
  std::string target;  // the file itself
  UndoOutcome outcome = UndoOutcome::Failed;
  std::uint64_t lines = 0;  // changed lines put back (or that would be)
  std::string detail;       // why it was refused or failed
  // Each stretch put back: the bytes the run wrote, then the bytes they had
  // before (line ends included), in order of the file.
  std::vector<std::pair<std::string, std::string>> changes;
};

// Takes back every file of a run; a dry run only tells what it would do.
// Files are handled in the order the run first saved them, each file once
// however often the run saved it.
// A platform that defers its saves has them completed before this returns
// (a save that then fails is that file's failure); `progress`, when given,
// hears after each file how many of how many are done.
std::vector<UndoFile> TakeBack(Platform& platform, const JournalRun& run, bool dryRun,
                               const std::function<void(std::size_t done, std::size_t total)>& progress = {});

// The content before an entry, made from the content after it; false when
// the content is not what the entry describes or the result does not hash
// to what the entry recorded.
bool ContentBefore(const JournalEntry& entry, const std::string& after, std::string& before);

// Whether an outcome leaves the file as it was before the run.
inline bool IsTakenBack(UndoOutcome o) {
  return o == UndoOutcome::Restored || o == UndoOutcome::AlreadyOriginal || o == UndoOutcome::WouldRestore;
}

}  // namespace tarnwick
