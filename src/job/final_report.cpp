// The end of a run: last document, summary box, log file, release.
#include "job/final_report.h"

#include <algorithm>
#include <map>

#include "document/text_file.h"
#include "job/grep_line.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

// The system's text of a failure found by the platform, as CaptureSystemError
// would have taken it.
void TakeSystemText(ReplaceJob& job, const FailedSave& failure) {
  job.systemErrorText = failure.systemText.substr(0, kSystemErrorCapacity - 1);
}

// Saves the platform could not complete were counted as written files when
// they were made; each is logged as a file that could not be closed and
// counted as skipped instead, once for every save it carried, since its
// original is left as it was.
// The lines replaced by those saves never reached the disk: they are taken
// back, each named in the log.
void CompleteDocumentSaves(ReplaceJob& job) {
  const std::vector<FailedSave> failed = job.platform.CompleteSaves();
  for (const FailedSave& failure : failed) {
    TakeSystemText(job, failure);
    AppendMessage(job, u"◆ファイルを閉じるのに失敗しました。\n" + failure.path);
    for (std::uint32_t i = 0; i < failure.saves; ++i) {
      if (job.processedFiles > 0) --job.processedFiles;
      CountSkippedFile(job);
    }
    // The saves the failure carried are the last ones under their names;
    // their lines are named in the order of the saves.
    std::vector<std::u16string> names = failure.paths;
    if (names.empty()) names.assign(failure.saves, failure.path);
    std::map<std::u16string, std::size_t> carried;
    for (const std::u16string& name : names) ++carried[name];
    std::map<std::u16string, std::size_t> left = carried;
    for (const std::u16string& name : names) {
      const auto it = job.linesSaved.find(name);
      if (it == job.linesSaved.end() || it->second.size() < left[name]) continue;
      TakeBackLines(job, name, it->second[it->second.size() - left[name]], Unwritten::SaveFailed);
      --left[name];
    }
    for (const auto& [name, count] : carried) {
      const auto it = job.linesSaved.find(name);
      if (it != job.linesSaved.end()) it->second.resize(it->second.size() - std::min(count, it->second.size()));
    }
  }
  // Everything else is on the disk.
  job.linesSaved.clear();
  if (!failed.empty()) ShowCounter(job, Counter::ProcessedFiles, job.processedFiles);
}

// The log file: the header line, then every message as it was collected.
void WriteLogFile(ReplaceJob& job) {
  TextFile& log = *job.messageLog;
  log.InsertFront(TextLine(log, u"---- Tarnwickで置換しなかったファイルと行番号など ----", u"\r\n", 4));
  const bool saved = log.Save(job.platform, job, SaveWhen::Always) == SaveResult::Written;
  const std::vector<FailedSave> failed = job.platform.CompleteSaves();
  if (saved && !failed.empty()) TakeSystemText(job, failed.front());
  if (!saved || !failed.empty()) ShowError(job, u"ログファイルの保存に失敗しました。");
}

}  // namespace

void FinishReplaceJob(ReplaceJob& job) {
  const bool cancelled = IsCancelRequested(job);

  if (job.currentFile) {
    if (!cancelled) {
      switch (SaveDocument(job, *job.currentFile)) {
        case SaveResult::Written:
          HandOffLines(job, job.currentFile->path());
          ++job.processedFiles;
          ShowCounter(job, Counter::ProcessedFiles, job.processedFiles);
          break;
        case SaveResult::Unchanged:
          CountSkippedFile(job);
          break;
        case SaveResult::Failed:
          AppendMessage(job, u"◆ファイルの保存に失敗しました。" + job.currentFile->path());
          TakeBackLines(job, job.currentFile->path(), job.linesInHand, Unwritten::SaveFailed);
          break;
      }
    }
    // After a cancel the lines replaced in this document are dropped
    // unsaved: they are no longer counted as replaced.
    TakeBackLines(job, job.currentFile->path(), job.linesInHand, Unwritten::Cancelled);
    job.currentFile.reset();
  }
  // Saves the platform put off are completed here, after a cancel too: the
  // documents they hold were finished.
  CompleteDocumentSaves(job);

  // Unsigned 32-bit difference: a wrap of the tick count is harmless.
  const std::uint32_t elapsed = job.platform.TickCount() - job.startTick;
  const std::uint32_t minutes = (elapsed / 1000) / 60;
  const std::uint32_t seconds = (elapsed / 1000) % 60;
  const std::uint32_t milliseconds = elapsed % 1000;

  const bool hasMessages = job.messageLog && job.messageLog->lineCount() > 0;
  std::u16string summary = cancelled ? u"キャンセルしましたが、" : u"";
  summary += Decimal(static_cast<std::int32_t>(job.processedLines)) + u"行置換しました（" +
             Decimal(minutes) + u"分 " + Decimal(seconds) + u"秒 " + Decimal(milliseconds) + u"）。";
  if (hasMessages) summary += u"\n置換しなかった行を表示しますか？";
  const BoxStyle style = hasMessages ? BoxStyle::Question : BoxStyle::Plain;

  if (!cancelled) job.platform.ShowFileInHand(u"");
  const BoxAnswer answer = job.platform.ShowBox(BoxOwner::Progress, summary, kCaption, style);

  if (job.messageLog && (answer == BoxAnswer::Yes || job.logWriting == LogWriting::Always)) {
    WriteLogFile(job);
  }
  job.messageLog.reset();
  job.prepared = false;
}

}  // namespace tarnwick
