// The one job loop both hosts run: lines planned before the run (the
// editor's grep text parsed, or the command line's results judged), then
// handed to the job in order, with the counters, the progress bar and the
// cancel check; and the worker's body around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "job/replace_job.h"

namespace tarnwick {

enum class PlannedAction {
  Replace,     // replace the document's `line` with `text`
  NotWritten,  // equals its original, or gives way to another result of its line
  Refused,     // not replaced: `message` (if any) goes to the log
};

struct PlannedLine {
  std::size_t record = 0;  // index into the records (or text lines) read
  PlannedAction action = PlannedAction::Refused;
  std::u16string path;      // as written: its display name, and the message when it cannot be resolved
  std::u16string resolved;  // the path the job opens; empty when it cannot be resolved
  std::uint32_t line = 0;   // the document's line number
  std::u16string text;
  std::u16string message;   // Refused: empty for the later edits of one conflict
};

enum class PlannedOutcome {
  NotReached,   // the run was cancelled first
  Replaced,     // replaced and its file written (or shown by a dry run)
  NotWritten,   // nothing to write
  NotReplaced,  // refused, failed, or its file could not be saved
};

struct PlannedRun {
  std::vector<PlannedLine> plan;
  std::vector<PlannedOutcome> outcomes;  // one per planned line
  // Lines replaced in documents not yet saved, by resolved path.
  std::map<std::u16string, std::vector<std::size_t>> pending;
};

// The editor's grep text as planned lines: split at CR and LF (runs of them
// count as one, so no line is empty), each line parsed and its path
// resolved; a line that does not follow the grammar is refused with the
// format message.
std::vector<PlannedLine> PlanGrepText(const ReplaceJob& job, std::u16string_view text);

// The job loop over a plan: refused lines are logged and counted as skipped
// lines, lines to replace go through the job's line handler, nothing else
// is counted.
void RunPlannedLoop(ReplaceJob& job, PlannedRun& run);

// The editor's text planned and run by the loop; gives processedLines.
std::uint32_t RunReplaceLoop(ReplaceJob& job, std::u16string_view text);

// The worker's body: the lines planned (by `plan`, on the worker's thread),
// run, then the final report; after it every planned line has its outcome
// (a line of a file that was not saved is NotReplaced).
void PlannedWorker(ReplaceJob& job, PlannedRun& run, const std::function<std::vector<PlannedLine>()>& plan);
// The worker thread's body for the editor's text: the loop, the final
// report, then the display is closed. A job that no successful Setup
// prepared shows an error box and runs nothing.
void ReplaceWorker(ReplaceJob& job, std::u16string_view text);

}  // namespace tarnwick
