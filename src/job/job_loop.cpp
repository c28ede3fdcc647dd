// The job loop on the worker thread, and the editor's text planned for it.
#include "job/job_loop.h"

#include <new>
#include <optional>
#include <utility>

#include "document/text_file.h"
#include "job/final_report.h"
#include "job/grep_line.h"
#include "job/read_ahead.h"
#include "job/splice_ahead.h"
#include "platform/utf.h"

namespace tarnwick {

std::u16string PlannedLine::Text() const {
  if (!textInUtf8) return text;
  std::u16string decoded;
  if (!FromUtf8(utf8Text, decoded)) decoded = FromUtf8Lenient(utf8Text);  // not reached: told valid when planned
  return decoded;
}

std::shared_ptr<const PlannedNames> NamesOf(const ReplaceJob& job, std::u16string path,
                                            const std::shared_ptr<const PlannedNames>& previous) {
  if (previous && previous->path == path) return previous;
  auto names = std::make_shared<PlannedNames>();
  names->path = std::move(path);
  if (!ResolveGrepPath(job, names->path, names->resolved)) names->resolved.clear();
  return names;
}

std::vector<PlannedLine> PlanGrepText(const ReplaceJob& job, std::u16string_view text) {
  std::vector<PlannedLine> plan;
  std::shared_ptr<const PlannedNames> previous;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
    if (i > start) {
      const std::u16string_view line = text.substr(start, i - start);
      PlannedLine& planned = plan.emplace_back();
      planned.record = plan.size() - 1;
      GrepLine parsed;
      if (!ParseGrepLine(line, parsed)) {
        planned.message = u"◆フォーマットが不正です。\n" + std::u16string(line);
        planned.reason = NotReplacedReason::BadRecord;
      } else {
        planned.action = PlannedAction::Replace;
        planned.names = previous = NamesOf(job, std::u16string(parsed.path), previous);
        planned.line = parsed.number;
        planned.text = parsed.text;
      }
    }
    start = i + 1;
  }
  return plan;
}

namespace {

NotReplacedReason ReasonOf(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::OpenFailed: return NotReplacedReason::NotOpened;
    case LineOutcome::BadFormat: return NotReplacedReason::BadRecord;
    case LineOutcome::SaveFailed: return NotReplacedReason::SaveFailed;
    case LineOutcome::BinaryFile: return NotReplacedReason::Binary;
    case LineOutcome::NoSuchLine: return NotReplacedReason::NoSuchLine;
    case LineOutcome::ConvertFailed: return NotReplacedReason::NotEncodable;
    case LineOutcome::LongLineKept: return NotReplacedReason::LongLineKept;
    case LineOutcome::Stale: return NotReplacedReason::Stale;
    case LineOutcome::Replaced:
    case LineOutcome::Unchanged: break;
  }
  return NotReplacedReason::None;
}

}  // namespace

void RunPlannedLoop(ReplaceJob& job, PlannedRun& run) {
  job.processedFiles = 0;
  job.skippedFiles = 0;
  job.skippedLines = 0;
  const std::vector<PlannedLine>& plan = run.plan;
  std::vector<PlannedOutcome>& outcomes = run.outcomes;
  outcomes.assign(plan.size(), PlannedOutcome::NotReached);
  run.reasons.assign(plan.size(), NotReplacedReason::None);
  const std::size_t n = plan.size();

  // A replaced line's text is its result's, for as long as the plan is
  // at hand.
  job.resultText = [&plan](std::size_t result) {
    return result < plan.size() ? plan[result].Text() : std::u16string();
  };
  // A replaced line whose file did not reach the disk after all.
  job.lineUnwritten = [&run](const ReplacedLine& line, Unwritten why) {
    if (line.result >= run.outcomes.size()) return;
    run.outcomes[line.result] = PlannedOutcome::NotReplaced;
    run.reasons[line.result] =
        why == Unwritten::SaveFailed ? NotReplacedReason::SaveFailed : NotReplacedReason::Cancelled;
  };

  // The files the run will open, each change of file once with the line
  // that opens it, for reading ahead.
  std::optional<ReadAhead> reader;
  if (job.readAhead) {
    std::vector<ReadAheadEntry> entries;
    bool again = true;  // a path nothing can open closes the document in hand
    for (std::size_t i = 0; i < n; ++i) {
      if (plan[i].action != PlannedAction::Replace) continue;
      const std::u16string& resolved = plan[i].resolved();
      if (resolved.empty()) {
        again = true;
        continue;
      }
      if (again || entries.back().path != resolved) entries.push_back({i, resolved});
      again = false;
    }
    reader.emplace(job, std::move(entries));
    job.reader = &*reader;
  }
  // Each document's lines worked out on several threads once it is opened.
  std::optional<SpliceAhead> splicer;
  std::size_t at = 0;  // the plan line in hand
  if (job.spliceThreads > 0) {
    splicer.emplace(job.spliceThreads);
    job.documentOpened = [&](TextFile& doc) { splicer->Prepare(doc, plan, at); };
  }
  struct Detach {
    ReplaceJob& job;
    ~Detach() {
      job.reader = nullptr;
      job.documentOpened = nullptr;
    }
  } detach{job};

  // The bar's range is 16-bit: above 65535 lines it moves by position.
  const bool stepMode = n <= 0xFFFF;
  job.platform.SetProgressRange(stepMode ? static_cast<std::uint32_t>(n) : 0xFFFF);
  for (std::size_t i = 0; i < n; ++i) {
    if (IsCancelRequested(job)) break;
    if (reader) reader->At(i);
    at = i;
    const PlannedLine& planned = plan[i];
    switch (planned.action) {
      case PlannedAction::NotWritten:
        outcomes[i] = PlannedOutcome::NotWritten;
        break;
      case PlannedAction::GivesWay:
        outcomes[i] = PlannedOutcome::GaveWay;
        break;
      case PlannedAction::Refused:
        if (!planned.message.empty()) AppendMessage(job, planned.message);
        outcomes[i] = PlannedOutcome::NotReplaced;
        run.reasons[i] = planned.reason;
        ++job.skippedLines;
        ShowCounter(job, Counter::SkippedLines, job.skippedLines);
        break;
      case PlannedAction::Replace: {
        // A text kept as UTF-8 is decoded now, by the splicing threads
        // when they worked the line out ahead.
        std::u16string decoded;
        if (planned.textInUtf8 && !(splicer && splicer->TakeText(i, decoded))) decoded = planned.Text();
        const std::u16string_view text = planned.textInUtf8 ? std::u16string_view(decoded) : planned.text;
        const GrepLine result{planned.path(), planned.line, text, i, planned.searched.get()};
        const LineOutcome outcome = HandleResult(job, result, planned.resolved());
        if (outcome == LineOutcome::Replaced) {
          outcomes[i] = PlannedOutcome::Replaced;
          ++job.processedLines;
          ShowCounter(job, Counter::ProcessedLines, job.processedLines);
        } else {
          // A line given its own text is not replaced: nothing is written.
          outcomes[i] = outcome == LineOutcome::Unchanged ? PlannedOutcome::Unchanged : PlannedOutcome::NotReplaced;
          run.reasons[i] = ReasonOf(outcome);
          ++job.skippedLines;
          ShowCounter(job, Counter::SkippedLines, job.skippedLines);
        }
        break;
      }
    }
    if (stepMode) {
      job.platform.StepProgress();
    } else {
      const double position = static_cast<double>(i + 1) / static_cast<double>(n) * 65535.0 + 0.5;
      job.platform.SetProgressPosition(static_cast<std::uint32_t>(position));
    }
  }
}

namespace {

void KeepLineTexts(ReplaceJob& job, const std::vector<PlannedLine>& plan) {
  job.resultText = nullptr;
  auto keep = [&](std::vector<ReplacedLine>& lines) {
    for (ReplacedLine& line : lines)
      if (line.text.empty() && line.result < plan.size()) line.text = plan[line.result].Text();
  };
  keep(job.linesInHand);
  for (auto& [path, saves] : job.linesSaved)
    for (auto& lines : saves) keep(lines);
}

}  // namespace

std::uint32_t RunReplaceLoop(ReplaceJob& job, std::u16string_view text) {
  PlannedRun run;
  run.plan = PlanGrepText(job, text);
  RunPlannedLoop(job, run);
  job.lineUnwritten = nullptr;  // the run's outcomes end here
  // The plan ends here too: the lines whose saves are still to be completed
  // keep their texts for the messages that may name them.
  KeepLineTexts(job, run.plan);
  return job.processedLines;
}

namespace {

// A failure nothing below could make a file's own (memory, most likely)
// stops the run as a cancel does: the document in hand is dropped unsaved,
// the documents finished before it are saved, and the log says where the
// run stopped.
void StopAfterFailure(ReplaceJob& job, bool outOfMemory) {
  RequestCancel(job);
  try {
    std::u16string text = outOfMemory ? u"◆メモリが足りないので置換を中断しました。\n"
                                      : u"◆エラーが発生したので置換を中断しました。\n";
    if (job.currentFile) text += job.currentFile->path();
    AppendMessage(job, text);
  } catch (...) {
    // The summary still says the run was cancelled.
  }
}

// The loop, then the final report; a failure the loop cannot make a file's
// own stops the run as a cancel.
void RunJobWorker(ReplaceJob& job, const std::function<void()>& loop) {
  if (!job.prepared || !job.messageLog) {
    // Each run consumes what its Setup prepared; without one there is no
    // message log and perhaps no conversion library, so nothing may run.
    // What a failed Setup collected is shown here, as no log will hold it.
    std::u16string message = u"置換の準備ができていません。Setupが成功してからReplaceを呼び出してください。";
    for (std::size_t i = 0; job.messageLog && i < job.messageLog->lineCount(); ++i) {
      const std::u16string& line = job.messageLog->line(i).Text(job);
      if (!line.empty()) message += u"\n\n" + line;
    }
    job.messageLog.reset();
    job.platform.ShowBox(BoxOwner::Progress, message, kCaption, BoxStyle::Error);
    job.platform.CloseProgress();
    return;
  }
  try {
    loop();
  } catch (const std::bad_alloc&) {
    StopAfterFailure(job, true);
  } catch (...) {
    StopAfterFailure(job, false);
  }
  try {
    FinishReplaceJob(job);
  } catch (...) {
    // No summary could be made; the saves already made are completed all
    // the same, and the run is over: nothing of it stays prepared.
    RequestCancel(job);
    job.currentFile.reset();
    try {
      (void)job.platform.CompleteSaves();
    } catch (...) {
    }
    job.messageLog.reset();
    job.prepared = false;
  }
  job.platform.CloseProgress();
}

}  // namespace

void PlannedWorker(ReplaceJob& job, PlannedRun& run, const std::function<std::vector<PlannedLine>()>& plan) {
  RunJobWorker(job, [&] {
    run.plan = plan();
    RunPlannedLoop(job, run);
  });
  // A run whose end could not be reported leaves lines of which nothing is
  // known to be on the disk: they are not counted as replaced.
  auto drop = [&](const std::vector<ReplacedLine>& lines) {
    for (const ReplacedLine& line : lines)
      if (job.lineUnwritten) job.lineUnwritten(line, Unwritten::Cancelled);
  };
  drop(job.linesInHand);
  for (const auto& [path, saves] : job.linesSaved)
    for (const auto& lines : saves) drop(lines);
  job.linesInHand.clear();
  job.linesSaved.clear();
  job.lineUnwritten = nullptr;
  job.resultText = nullptr;
}

void ReplaceWorker(ReplaceJob& job, std::u16string_view text) {
  PlannedRun run;
  PlannedWorker(job, run, [&] { return PlanGrepText(job, text); });
}

}  // namespace tarnwick
