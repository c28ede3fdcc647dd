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
#include "job/job_loop.h"
#include "job/replace_job.h"
#include "results/result_formats.h"
#include "results/result_guards.h"

namespace tarnwick {

// The kind each file (by resolved path) was decided as when it was searched.
using SearchedKinds = std::map<std::u16string, KanjiCode>;

// Judges every record. Files are read (without a word to the log: the run
// reads them again and reports then) only when judging needs them: for
// LF-numbered formats, with originals or searched kinds, or when one line
// is named more than once. A file decided as another kind than it was
// searched as has been re-encoded: its edits are refused as stale.
// lossyMeant: texts with "?" or U+FFFD for characters of the line are
// written as they are (otherwise refused as damaged; a file is read to tell).
std::vector<PlannedLine> PlanResults(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                                     const SearchedKinds* searchedKinds, bool lossyMeant = false);

// The worker's body for results: judged, run, then the final report; after
// it every planned line has its outcome (a line of a file that was not
// saved is NotReplaced).
void PlannedWorker(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                   const SearchedKinds* searchedKinds, PlannedRun& run, bool lossyMeant = false);

}  // namespace tarnwick
