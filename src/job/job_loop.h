// The one job loop both hosts run: lines planned before the run (the
// editor's grep text parsed, or the command line's results judged), then
// handed to the job in order, with the counters, the progress bar and the
// cancel check; and the worker's body around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "job/grep_line.h"
#include "job/replace_job.h"

namespace tarnwick {

enum class PlannedAction {
  Replace,     // replace the document's `line` with `text`
  NotWritten,  // equals its original
  GivesWay,    // another result of its line stands for it
  Refused,     // not replaced: `message` (if any) goes to the log
};

// Why a line was not replaced, before the run or in it.
enum class NotReplacedReason {
  None,
  BadRecord,     // the line or record could not be read
  NotUtf8,       // its text is no UTF-8
  NoSuchLine,    // its file has no such line
  CrLineEnds,    // its LF-numbered line holds lines ended by CR alone
  Stale,         // the line no longer holds its original
  Conflict,      // different edits of one line
  Damaged,       // its text lost characters on its way ("?" or U+FFFD for the line's)
  NotOpened,     // its file could not be opened
  Binary,        // its file is no text
  NotEncodable,  // the text has a character the file's charset lacks
  LongLineKept,  // a long line the user kept
  SaveFailed,    // its file's save failed, at once or when put in place
  Cancelled,     // the run stopped before its file was saved
};

// A file's names as a result gives them, held once for all the lines that
// name the file so.
struct PlannedNames {
  std::u16string path;      // as written: its display name, and the message when it cannot be resolved
  std::u16string resolved;  // the path the job opens; empty when it cannot be resolved
};

struct PlannedLine {
  std::size_t record = 0;  // index into the records (or text lines) read
  PlannedAction action = PlannedAction::Refused;
  NotReplacedReason reason = NotReplacedReason::None;  // Refused: why
  std::shared_ptr<const PlannedNames> names;  // none: no path at all
  const std::u16string& path() const { return names ? names->path : kNoName; }
  const std::u16string& resolved() const { return names ? names->resolved : kNoName; }
  std::uint32_t line = 0;   // the document's line number
  // The new text: `text`, or, when textInUtf8, `utf8Text` (valid UTF-8, in
  // the results the run keeps), decoded only when the line is handled.
  std::u16string text;
  std::string_view utf8Text;
  bool textInUtf8 = false;
  std::u16string Text() const;
  std::u16string message;   // Refused: empty for the later edits of one conflict
  std::shared_ptr<const SearchedLine> searched;  // how `text` was made, when the run searched itself

 private:
  static inline const std::u16string kNoName;
};

// The names of a path as written, resolved by the job's rules; `previous`
// (may be null) is shared when it holds the same path.
std::shared_ptr<const PlannedNames> NamesOf(const ReplaceJob& job, std::u16string path,
                                            const std::shared_ptr<const PlannedNames>& previous = nullptr);

enum class PlannedOutcome {
  NotReached,   // the run was cancelled first
  Replaced,     // replaced and its file written (or shown by a dry run)
  Unchanged,    // its line already held the text: nothing written
  NotWritten,   // equals its original: nothing to write
  GaveWay,      // another result of its line stood for it
  NotReplaced,  // refused, failed, or its file could not be saved
};

struct PlannedRun {
  std::vector<PlannedLine> plan;
  std::vector<PlannedOutcome> outcomes;     // one per planned line
  std::vector<NotReplacedReason> reasons;   // one per planned line: NotReplaced's why
};

// The editor's grep text as planned lines: split at CR and LF (runs of them
// count as one, so no line is empty), each line parsed and its path
// resolved; a line that does not follow the grammar is refused with the
// format message.
std::vector<PlannedLine> PlanGrepText(const ReplaceJob& job, std::u16string_view text);

// The job loop over a plan: refused lines are logged and counted as skipped
// lines, lines to replace go through the job's line handler; a line given
// its own text is not replaced (nothing is written) and counts as skipped.
// A replaced line whose file does not reach the disk is counted again as
// not replaced.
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
