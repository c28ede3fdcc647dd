// The message log and the small job-wide operations every part of a run uses.
#include "job/replace_job.h"

#include <new>

#include "document/text_file.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

constexpr char16_t kCrLf[] = u"\r\n";

// The pending text lives in a buffer of 4096 units: 4095 and a terminator.
std::u16string Bounded(std::u16string text, std::size_t capacity) {
  if (text.size() > capacity - 1) text.resize(capacity - 1);
  return text;
}

}  // namespace

ReplaceJob::ReplaceJob(Platform& p) : platform(p) {}
ReplaceJob::~ReplaceJob() = default;

void ReplaceJob::CaptureSystemError() { tarnwick::CaptureSystemError(*this); }
void ReplaceJob::Message(std::u16string_view text) { AppendMessage(*this, text); }
void ReplaceJob::SkippedFile() { CountSkippedFile(*this); }
void ReplaceJob::UndecodableLine(std::u16string_view message) {
  platform.ShowBox(BoxOwner::None, message, u"変換失敗", BoxStyle::Plain);
}

bool ReplaceJob::Committing(const TextFile& document, const PendingFile& pending) {
  if (!journal || &document == messageLog.get()) return true;
  try {
    journal->Record(document, pending.target);
    return true;
  } catch (const std::bad_alloc&) {
    // Without its entry the file could not be taken back: it is not saved.
    AppendMessage(*this, u"◆元に戻すための記録を残せないので保存しませんでした。\n" + document.path());
    return false;
  }
}

void AppendMessage(ReplaceJob& job, std::u16string_view text) {
  if (!job.messageLog) return;  // nothing to collect into outside a prepared run
  // The text crosses as a zero-terminated string: it ends at its first U+0000.
  text = text.substr(0, text.find(u'\0'));
  job.messageLog->AppendLine(TextLine(*job.messageLog, text, kCrLf, 4));
  job.messageLog->AppendLine(TextLine(*job.messageLog, job.systemErrorText, kCrLf, 4));
  job.systemErrorText.clear();
}

void CaptureSystemError(ReplaceJob& job) {
  job.systemErrorText = Bounded(job.platform.LastErrorText(), kSystemErrorCapacity);
}

void ShowPendingError(ReplaceJob& job) {
  job.platform.ShowBox(BoxOwner::None, job.systemErrorText, kCaption, BoxStyle::Error);
  job.systemErrorText.clear();
}

void ShowError(ReplaceJob& job, std::u16string_view message) {
  // A combined text that would not fit is cut at the buffer's end.
  job.systemErrorText = Bounded(job.systemErrorText + std::u16string(message), kSystemErrorCapacity);
  ShowPendingError(job);
}

bool IsCancelRequested(ReplaceJob& job) {
  std::int32_t expected = 1;
  // A compare-exchange of 1 against 1: an atomic read that changes nothing.
  job.cancelRequested.compare_exchange_strong(expected, 1);
  return expected != 0;
}

void RequestCancel(ReplaceJob& job) {
  std::int32_t expected = 0;
  job.cancelRequested.compare_exchange_strong(expected, 1);
}

void ShowCounter(ReplaceJob& job, Counter counter, std::uint32_t value) {
  job.platform.ShowCounter(counter, value);
}

void CountSkippedFile(ReplaceJob& job) {
  ++job.skippedFiles;
  ShowCounter(job, Counter::SkippedFiles, job.skippedFiles);
}

std::u16string LogFilePath(const ReplaceJob& job) {
  return job.logPath.empty() ? job.moduleDirectory + kLogFileName : job.logPath;
}

}  // namespace tarnwick
