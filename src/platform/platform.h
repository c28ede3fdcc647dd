// The seam between the portable core and the operating system: files, the
// system's error text, time, and the few things the core asks of the user
// interface (progress display, message boxes, the long-line question), in
// words of its own that each host maps to its system's.
// Windows implements it with the Win32 API, Linux with POSIX calls and a
// terminal, and tests with a scripted fake that records every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"

namespace tarnwick {

// An open file or mapping: a file descriptor on POSIX, a HANDLE on Windows.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Who owns a message box: nobody, the host window given to Setup, or the
// progress display of the running job.
enum class BoxOwner { None, Host, Progress };

// What a message box shows beside its text: an icon, and the buttons. A
// question has Yes and No; every other box only OK.
enum class BoxStyle { Plain, Information, Warning, Error, Question };
// How the user left a box: Yes or No for a question, Ok for the others.
enum class BoxAnswer { Ok, Yes, No };
// The answer of a box that nobody can see: No to a question, else Ok.
inline constexpr BoxAnswer UnseenAnswer(BoxStyle style) {
  return style == BoxStyle::Question ? BoxAnswer::No : BoxAnswer::Ok;
}

// The four counters of the progress display.
enum class Counter { ProcessedLines, ProcessedFiles, SkippedLines, SkippedFiles };

// The answers to the long-line question: replace (with the text as the user
// left it), keep the line, cancel the whole run, or the question dismissed
// without an answer (Esc, the close box, Ctrl-C). None: not asked in this run.
enum class ConfirmAnswer { None, Replace, Skip, CancelAll, Dismissed };

// What the long-line question shows and what it leaves behind.
struct ConfirmExchange {
  std::u16string heading;
  std::u16string_view path;
  std::u16string_view currentText;
  std::u16string_view proposedText;
  // Results: the answer, the "do not ask again" choice (left unchanged when
  // dismissed), and on Replace the text as the user left it (none: as proposed).
  ConfirmAnswer lastAnswer = ConfirmAnswer::None;
  bool dontAskAgain = false;
  std::optional<std::u16string> editedText;
  // A dialog that must read its edit field again records the system's text here.
  std::u16string* systemErrorText = nullptr;
};

// A file as it was read: which file it was (its volume and its number
// there), its size and modification time, and where the platform can tell,
// a 128-bit hash of the content read (XXH3-128). Its save may replace it
// only while the name still leads to that file with that content.
struct FileStamp {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the platform's own units
  // Where the platform keeps a time of the last change that no program can
  // set (POSIX ctime): that time, and whether it lay well before the read,
  // so that any later change moves it and the content need not be read
  // again to tell.
  std::int64_t changed = 0;
  bool settled = false;
  bool hashed = false;
  std::array<std::uint8_t, 16> hash{};
};

// The texts a refused replacement is reported with.
inline constexpr std::u16string_view kChangedWhileWorking = u"the file changed while Tarnwick was working on it";
inline constexpr std::u16string_view kAnotherRunReplacing =
    u"another Tarnwick run kept replacing files in its directory; the file was left as it is";

// A file being written beside the one it will replace.
struct PendingFile {
  NativeHandle handle = kNoHandle;
  std::u16string target;     // the file that will be replaced (a link's target)
  std::u16string temporary;  // the new content's file until it is put in place
  bool inPlace = false;      // copy into the original instead of renaming over it
  // What a replacement put off to the end of the run is found again by: the
  // name the save was given (for its report) and, when the target exists,
  // the file's identity, which every name of it shares.
  std::u16string path;
  bool replacing = false;    // the target exists (device and inode are set)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The file as its document read it (none for a file the run makes, such
  // as its log), and the content read, which lives until CommitReplace
  // returns: the replacement is refused when the target is no longer that.
  FileStamp expected;
  const std::uint8_t* asRead = nullptr;
  std::uint64_t asReadSize = 0;
  // The directory the target lies in, as BeginReplace found it: the
  // replacement is made there or not at all.
  std::uint64_t directoryVolume = 0;
  std::uint64_t directoryIndex = 0;
};

// A replacement that could not be completed; the original is as it was.
struct FailedSave {
  std::u16string path;        // the name the (last) save of the file was given
  std::u16string systemText;  // the system's text for the failure
  std::uint32_t saves = 1;    // how many saves of the run the replacement carried
  // The name each of those saves was given, in the order of the saves (a
  // file named two ways was saved under both).
  std::vector<std::u16string> paths;
};

// What must be on disk before saves are put in place: a run's record of how
// to take them back. A platform first has the guard write what waits
// (Stage), then makes it durable: its own flush of a file system carries
// what was staged there, or else the guard flushes it (Settle). Saves are
// put in place only when both succeeded; otherwise they are given up with
// the guard's Problem, their originals left as they were.
class SaveGuard {
 public:
  virtual ~SaveGuard() = default;
  // Writes what waits without flushing it; false when it cannot be written.
  [[nodiscard]] virtual bool Stage() = 0;
  // The directory Stage writes into, so that the platform can tell whether
  // a flush of its own covers it.
  virtual std::u16string StagingDirectory() = 0;
  // What was staged is on disk: `flushed` when the platform's flush of the
  // staging directory's file system came after Stage, else the guard
  // flushes it itself.
  [[nodiscard]] virtual bool Settle(bool flushed) = 0;
  // The reason of the last failure, as the system's text of the saves given up.
  virtual std::u16string Problem() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Files. Every call that fails leaves its reason for LastErrorText().
  // Opens for reading, others may read but nobody may write meanwhile.
  [[nodiscard]] virtual bool OpenForRead(std::u16string_view path, NativeHandle& file) = 0;
  [[nodiscard]] virtual bool FileSize(NativeHandle file, std::uint64_t& size) = 0;
  // Whole-file read by mapping: an unnamed read-only mapping, then one view.
  [[nodiscard]] virtual bool CreateMapping(NativeHandle file, std::uint64_t size, NativeHandle& mapping) = 0;
  [[nodiscard]] virtual bool MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) = 0;
  [[nodiscard]] virtual bool UnmapView(const std::uint8_t* view, std::uint64_t size) = 0;
  // A view that is a buffer of the platform's own, with six bytes of room
  // after the content, may be handed over instead of copied (its UnmapView
  // then only ends the view); false where it cannot.
  [[nodiscard]] virtual bool TakeView(const std::uint8_t*, ByteBuffer&) { return false; }
  [[nodiscard]] virtual bool CloseMapping(NativeHandle mapping) = 0;
  [[nodiscard]] virtual bool CloseFile(NativeHandle file) = 0;
  // The identity of an open file (its volume and its number there), which
  // every name of the file shares; false where the platform cannot tell.
  [[nodiscard]] virtual bool FileIdentity(NativeHandle, std::uint64_t&, std::uint64_t&) { return false; }
  // The identity of the file a path names, links followed; false when
  // there is none or the platform cannot tell.
  [[nodiscard]] virtual bool PathIdentity(std::u16string_view, std::uint64_t&, std::uint64_t&) { return false; }
  // The stamp of an open file whose whole content was just read; false
  // where the platform cannot tell.
  [[nodiscard]] virtual bool ReadStamp(NativeHandle, const std::uint8_t*, std::uint64_t, FileStamp&) { return false; }

  // Safe replacement: BeginReplace refuses a file that may not be written
  // (read-only, locked) and otherwise opens a new file beside it; the content
  // goes there, and CommitReplace flushes it to disk and puts it in the
  // original's place in one step, keeping the original's attributes. On any
  // failure the original stays as it was and no new file is left behind.
  [[nodiscard]] virtual bool BeginReplace(std::u16string_view path, PendingFile& pending) = 0;
  [[nodiscard]] virtual bool Write(PendingFile& pending, const void* data, std::size_t size) = 0;
  [[nodiscard]] virtual bool CommitReplace(PendingFile& pending) = 0;
  virtual void AbortReplace(PendingFile& pending) = 0;
  // A platform may put the durability and the exchange of every file off
  // until the run is done: its CommitReplace then leaves the finished new
  // file pending (later reads of the file see the new content), and this call
  // makes all of them durable and puts each in its original's place. Every
  // replacement that fails is given back, its original left as it was and
  // its new file removed. Platforms that replace at once have nothing pending.
  virtual std::vector<FailedSave> CompleteSaves() { return {}; }

  [[nodiscard]] virtual bool Exists(std::u16string_view path) = 0;
  [[nodiscard]] virtual bool IsDirectory(std::u16string_view path) = 0;
  [[nodiscard]] virtual bool RemoveFile(std::u16string_view path) = 0;

  // --- The system.
  // The system's text for the calling thread's last failure.
  virtual std::u16string LastErrorText() = 0;
  virtual std::uint32_t TickCount() = 0;
  virtual void SleepMs(std::uint32_t milliseconds) = 0;

  // --- The user interface of a run: a progress display, message boxes and
  // the long-line question, which each host shows in its own way.
  // The display: the name of the file in hand, the four counters, and a bar
  // over the range 0 to upper that moves a step of one at a time or is set
  // to a position within it. Setting the range puts the bar at 0.
  virtual void ShowFileInHand(std::u16string_view name) = 0;
  virtual void ShowCounter(Counter counter, std::uint32_t value) = 0;
  virtual void SetProgressRange(std::uint32_t upper) = 0;
  virtual void StepProgress() = 0;
  virtual void SetProgressPosition(std::uint32_t position) = 0;
  virtual void CloseProgress() = 0;
  // A modal message box.
  virtual BoxAnswer ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                            BoxStyle style) = 0;
  // The modal long-line question, owned by the progress display.
  virtual void Confirm(ConfirmExchange& exchange) = 0;
};

}  // namespace tarnwick
