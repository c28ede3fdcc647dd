// The state one replace run shares: the job record that Setup prepares and
// Replace consumes, the message log of everything not done, and the
// operations that show progress through the platform's display.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/kind_hint.h"
#include "document/document_reporter.h"
#include "document/text_file.h"  // SaveResult, whose values must not be dropped unread
#include "platform/platform.h"

namespace tarnwick {

class ReadAhead;

// Told of each document a run saves once its new content is complete, before
// it takes its file's place: the run's undo journal. May throw
// std::bad_alloc, which gives the save up.
class SaveRecorder {
 public:
  virtual ~SaveRecorder() = default;
  // target: the file the save replaces (a link's target).
  virtual void Record(const TextFile& document, std::u16string_view target) = 0;
};

// A line replaced in a document in memory, until its file is known to be on
// the disk; its text is the result's, for the message that names it, kept
// here only when the job's resultText cannot give it.
struct ReplacedLine {
  std::uint32_t number = 0;
  std::u16string text;
  std::size_t result = 0;  // which result of the run's input it came from
};

// Why a replaced line never reached the disk.
enum class Unwritten {
  SaveFailed,  // its file's save failed, at once or when put in place
  Cancelled,   // the run stopped before its document was saved
};

// How the grep results' relative paths are joined to the base directory.
enum class PathStyle { Windows, Posix };

// When the log file is written.
enum class LogWriting {
  // Setup removes the log of an earlier run; a Yes at the summary writes it
  // (the plug-in, with "Tarnwick.log" beside the module).
  ClearedThenOnYes,
  // A Yes at the summary writes it; Setup leaves any earlier one alone.
  OnYes,
  // Written at the end of every run, only the header when nothing is logged;
  // the host has made sure before the run that it can be written.
  Always,
};

// The job is what its documents report to: messages go to the message log
// (with the pending system text), skipped files to the counter on display,
// and a line that cannot be decoded to an immediate box.
struct ReplaceJob final : DocumentReporter {
  explicit ReplaceJob(Platform& platform);
  ~ReplaceJob() override;
  ReplaceJob(const ReplaceJob&) = delete;
  ReplaceJob& operator=(const ReplaceJob&) = delete;

  Platform& platform;
  PathStyle pathStyle = PathStyle::Windows;
  // Where the log file and the conversion library live; ends in a separator.
  std::u16string moduleDirectory;
  // The log file's path when the host names one (otherwise "Tarnwick.log"
  // in the module directory), and when it is written.
  std::u16string logPath;
  LogWriting logWriting = LogWriting::ClearedThenOnYes;

  std::u16string baseDirectory;      // at most 260 units; empty until a Setup stored one
  std::u16string systemErrorText;    // pending system text, at most 4095 units
  std::uint32_t startTick = 0;
  std::unique_ptr<TextFile> currentFile;
  std::unique_ptr<TextFile> messageLog;
  std::uint32_t processedLines = 0;
  std::uint32_t skippedLines = 0;
  std::uint32_t processedFiles = 0;
  std::uint32_t skippedFiles = 0;
  std::atomic<std::int32_t> cancelRequested{0};
  bool dontAskAgain = false;
  ConfirmAnswer lastAnswer = ConfirmAnswer::None;
  std::optional<std::u16string> editedText;
  // True from a successful SetupJob until the run it prepared has ended;
  // a Replace without it runs nothing.
  bool prepared = false;
  // Read the next file on a thread of its own while the job works on one
  // (off by default; the command-line tool switches it on), and the reader
  // of the run in progress.
  bool readAhead = false;
  ReadAhead* reader = nullptr;
  // Threads beside the job's that work out the new bytes of a document's
  // lines ahead of the job, once it opens the document (0: the job works
  // every line out itself, as the plug-in does), and the hook through which
  // the run in progress is told of each text document the job opens.
  std::size_t spliceThreads = 0;
  std::function<void(TextFile& doc)> documentOpened;
  // A dry run: a changed document is handed here instead of being saved.
  std::function<void(TextFile& doc)> showInsteadOfSave;
  // Whether the texts the lines were planned with were cut since (a mapped
  // input another program truncated: they read as zeros); a document is
  // then not saved, its save failed (null: they cannot be cut).
  std::function<bool()> textsCut;
  // The lines replaced in currentFile, and those of every save handed to
  // the platform whose completion is not yet known: by the path saved,
  // one list per save, in the order of the saves.
  std::vector<ReplacedLine> linesInHand;
  std::map<std::u16string, std::vector<std::vector<ReplacedLine>>> linesSaved;
  // The text of a result of the run's input, by its index, while the run
  // that holds the results is in progress: a replaced line then keeps no
  // copy of its text (null: each keeps its own).
  std::function<std::u16string(std::size_t result)> resultText;
  // Told of every replaced line that did not reach the disk after all; the
  // job has counted it as not replaced.
  std::function<void(const ReplacedLine& line, Unwritten why)> lineUnwritten;
  // The run's undo journal (null: none is kept): every file the run saves,
  // but the log, is recorded in it once its new content is complete and
  // before it takes the file's place. Whoever puts saves in place must make
  // the journal durable first (the platform's save guard).
  SaveRecorder* journal = nullptr;
  // The nkf-style guess used on open; null for the built-in one (tests fake it).
  const char* (*guess)(const std::uint8_t* data, std::size_t size) = nullptr;
  // The charsets the user named for files (null: none), asked on every open,
  // by the job and its readers alike, so that both decide a file the same.
  const HintSource* hints = nullptr;

  // DocumentReporter.
  void CaptureSystemError() override;
  void Message(std::u16string_view text) override;
  void SkippedFile() override;
  void UndecodableLine(std::u16string_view message) override;
  bool Committing(const TextFile& document, const PendingFile& pending) override;
};

inline constexpr std::size_t kBaseDirectoryCapacity = 261;   // 260 and the terminator
inline constexpr std::size_t kSystemErrorCapacity = 4096;    // 4095 and the terminator
inline constexpr char16_t kCaption[] = u"Tarnwick";
inline constexpr char16_t kLogFileName[] = u"Tarnwick.log";

// Adds the message and, below it, the pending system text (or an empty
// line), each ending in CR LF; empties the pending text.
void AppendMessage(ReplaceJob& job, std::u16string_view text);
// Replaces the pending text with the system's text for the last failure.
void CaptureSystemError(ReplaceJob& job);
// Shows the pending text in an error box with no owner, then empties it.
void ShowPendingError(ReplaceJob& job);
// Shows the pending text (if any) directly followed by message, cut to fit.
void ShowError(ReplaceJob& job, std::u16string_view message);

// The cancel flag: set once from 0 to 1, read without changing it.
bool IsCancelRequested(ReplaceJob& job);
void RequestCancel(ReplaceJob& job);

// Progress display helpers.
void ShowCounter(ReplaceJob& job, Counter counter, std::uint32_t value);
// skippedFiles + 1, shown.
void CountSkippedFile(ReplaceJob& job);

// The log file's path: logPath when given, else module directory + "Tarnwick.log".
std::u16string LogFilePath(const ReplaceJob& job);

}  // namespace tarnwick
