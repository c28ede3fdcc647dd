// The job loop on the worker thread.
#include "job/replace_loop.h"

#include <new>
#include <optional>
#include <vector>

#include "document/text_file.h"
#include "job/final_report.h"
#include "job/grep_line.h"
#include "job/read_ahead.h"

namespace tarnwick {

std::uint32_t RunReplaceLoop(ReplaceJob& job, std::u16string_view text) {
  job.processedFiles = 0;
  job.skippedFiles = 0;
  job.skippedLines = 0;

  // Every CR and LF separates; runs of them count as one, so no line is empty.
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
      if (i > start) lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::size_t n = lines.size();

  // The files the run will open, each change of file once with the line
  // that opens it, for reading ahead.
  std::optional<ReadAhead> reader;
  if (job.readAhead) {
    std::vector<ReadAheadEntry> entries;
    bool again = true;  // a path nothing can open closes the document in hand
    for (std::size_t i = 0; i < n; ++i) {
      GrepLine parsed;
      std::u16string resolved;
      if (!ParseGrepLine(lines[i], parsed)) continue;
      if (!ResolveGrepPath(job, parsed.path, resolved)) {
        again = true;
        continue;
      }
      if (again || entries.back().path != resolved) entries.push_back({i, std::move(resolved)});
      again = false;
    }
    reader.emplace(job, std::move(entries));
    job.reader = &*reader;
  }
  struct Detach {
    ReplaceJob& job;
    ~Detach() { job.reader = nullptr; }
  } detach{job};

  // The bar's range is 16-bit: above 65535 lines it moves by position.
  const bool stepMode = n <= 0xFFFF;
  job.platform.SetProgressRange(stepMode ? static_cast<std::uint32_t>(n) : 0xFFFF);

  std::size_t done = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (IsCancelRequested(job)) break;
    if (reader) reader->At(i);
    if (HandleGrepLine(job, lines[i], i) == LineOutcome::Replaced) {
      ++job.processedLines;
      ShowCounter(job, Counter::ProcessedLines, job.processedLines);
    } else {
      ++job.skippedLines;
      ShowCounter(job, Counter::SkippedLines, job.skippedLines);
    }
    if (stepMode) {
      job.platform.StepProgress();
    } else {
      ++done;
      const double position = static_cast<double>(done) / static_cast<double>(n) * 65535.0 + 0.5;
      job.platform.SetProgressPosition(static_cast<std::uint32_t>(position));
    }
  }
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

}  // namespace

void ReplaceWorker(ReplaceJob& job, std::u16string_view text) {
  RunJobWorker(job, [&] { RunReplaceLoop(job, text); });
}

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

}  // namespace tarnwick
