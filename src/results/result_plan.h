// A run over grep results of any format: every record judged before
// anything is written (its file's line found, copies and conflicting edits
// of one line, lines changed since the search), then the lines to replace
// handed to the job in input order, as the editor's results are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "detect/kanji_code.h"
#include "job/replace_job.h"
#include "results/result_formats.h"
#include "results/result_guards.h"

namespace tarnwick {

enum class PlannedAction {
  Replace,     // replace the document's `line` with `text`
  NotWritten,  // equals its original
  GivesWay,    // another result of its line stands for it
  Refused,     // not replaced: `message` (if any) goes to the log
};

struct PlannedLine {
  std::size_t record = 0;  // index into the records read
  PlannedAction action = PlannedAction::Refused;
  Refusal refusal = Refusal::None;  // Refused: why
  std::u16string path;     // as written (resolved by the job)
  std::uint32_t line = 0;  // the document's line number
  std::u16string text;
  std::u16string message;  // Refused: empty for the later edits of one conflict
};

// The kind each file (by resolved path) was decided as when it was searched.
using SearchedKinds = std::map<std::u16string, KanjiCode>;

// Judges every record. Files are read (without a word to the log: the run
// reads them again and reports then) only when judging needs them: for
// LF-numbered formats, with originals or searched kinds, or when one line
// is named more than once. A file decided as another kind than it was
// searched as has been re-encoded: its edits are refused as stale.
std::vector<PlannedLine> PlanResults(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                                     const SearchedKinds* searchedKinds);

enum class PlannedOutcome {
  NotReached,   // the run was cancelled first
  Replaced,     // replaced and its file written (or shown by a dry run)
  Unchanged,    // its line already held the text: nothing written
  NotWritten,   // equals its original: nothing to write
  GaveWay,      // another result of its line stood for it
  NotReplaced,  // refused, failed, or its file could not be saved
};

// Why a result was not replaced, before the run or in it.
enum class NotReplacedReason {
  None,
  BadRecord,
  NotUtf8,
  NoSuchLine,
  CrLineEnds,
  Stale,
  Conflict,
  NotOpened,
  Binary,
  NotEncodable,
  LongLineKept,
  SaveFailed,
  Cancelled,
};

struct PlannedRun {
  std::vector<PlannedLine> plan;
  std::vector<PlannedOutcome> outcomes;     // one per planned line
  std::vector<NotReplacedReason> reasons;   // one per planned line: NotReplaced's why
};

// The job loop over a plan: refused lines are logged and counted as skipped
// lines, lines to replace go through the job's line handler, nothing else
// is counted.
void RunPlannedLoop(ReplaceJob& job, PlannedRun& run);

// The worker's body for results: judged, run, then the final report; after
// it every planned line has its outcome (a line of a file that was not
// saved is NotReplaced).
void PlannedWorker(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                   const SearchedKinds* searchedKinds, PlannedRun& run);

}  // namespace tarnwick
