// The job loop on the worker thread.
#include "job/replace_loop.h"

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

  // The files the run will open, each change of file once, for reading ahead.
  std::optional<ReadAhead> reader;
  if (job.readAhead) {
    std::vector<std::u16string> paths;
    bool again = true;  // a path nothing can open closes the document in hand
    for (std::u16string_view line : lines) {
      GrepLine parsed;
      std::u16string resolved;
      if (!ParseGrepLine(line, parsed)) continue;
      if (!ResolveGrepPath(job, parsed.path, resolved)) {
        again = true;
        continue;
      }
      if (again || paths.back() != resolved) paths.push_back(std::move(resolved));
      again = false;
    }
    reader.emplace(job, std::move(paths));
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
    if (HandleGrepLine(job, lines[i]) == LineOutcome::Replaced) {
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

void ReplaceWorker(ReplaceJob& job, std::u16string_view text) {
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
  RunReplaceLoop(job, text);
  FinishReplaceJob(job);
  job.platform.CloseProgress();
}

}  // namespace tarnwick
