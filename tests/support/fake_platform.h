// A platform for tests: real files through the POSIX side, a scripted user
// interface that records every call, and failures injected into any file
// step so that each message of the core can be reached on purpose.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"

namespace tarnwick::testing {

struct BoxCall {
  BoxOwner owner;
  std::u16string text;
  std::u16string caption;
  BoxStyle style;
};

struct ConfirmCall {
  std::u16string heading, path, currentText, proposedText;
};

struct ConfirmScript {
  ConfirmScript(ConfirmAnswer a = ConfirmAnswer::Replace, bool t = false,
                std::optional<std::u16string> e = std::nullopt)
      : answer(a), tick(t), edited(std::move(e)) {}
  ConfirmAnswer answer;
  bool tick;                             // "以降問い合わせない"
  std::optional<std::u16string> edited;  // the text on Replace (as proposed when absent)
};

// What the progress bar was told: its range (value: the upper end), a step,
// or a position.
struct BarCall {
  enum Kind { Range, Step, Position } kind;
  std::uint32_t value;
};

// The texts of the progress display: the file in hand and the four counters
// as a display shows them.
enum class Field { FileInHand, ProcessedLines, ProcessedFiles, SkippedLines, SkippedFiles };

// File steps whose failure can be injected.
enum class Step {
  OpenForRead, FileSize, CreateMapping, MapView, UnmapView, CloseMapping, CloseFile,
  BeginReplace, Write, CommitReplace, RemoveFile,
  // Completing deferred saves: the flush of a file system, of one file, and
  // putting a new file in its original's place.
  SyncFileSystem, SyncFile, PutInPlace,
};

class FakePlatform : public PosixPlatform {
 public:
  ~FakePlatform() override { StopCommitter(); }
  // Fail the next `count` calls of a step after letting `skip` succeed.
  void FailStep(Step step, int count = 1, int skip = 0) {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    failures_[step] = {skip, count};
  }

  // Make the next `count` calls of a step run out of memory (std::bad_alloc)
  // after letting `skip` succeed.
  void ThrowAtStep(Step step, int count = 1, int skip = 0) {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    throwing_[step] = {skip, count};
  }

  // How many of the failures ThrowAtStep asked for are still to come.
  int ThrowsLeft(Step step) {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    auto it = throwing_.find(step);
    return it == throwing_.end() ? 0 : it->second.second;
  }

  // A gate for one read: the next opening of `path` (on whichever thread)
  // waits in it until it is let go, so that a test can hold a read open
  // while the job goes on.
  void HoldRead(std::u16string path);
  // Whether a read waits in the gate now, after waiting up to `timeout`.
  bool ReadHeld(std::chrono::milliseconds timeout);
  void ReleaseRead();

  bool OpenForRead(std::u16string_view path, NativeHandle& file) override;
  bool FileSize(NativeHandle file, std::uint64_t& size) override;
  bool CreateMapping(NativeHandle file, std::uint64_t size, NativeHandle& mapping) override;
  bool MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) override;
  bool UnmapView(const std::uint8_t* view, std::uint64_t size) override;
  bool CloseMapping(NativeHandle mapping) override;
  bool CloseFile(NativeHandle file) override;
  bool BeginReplace(std::u16string_view path, PendingFile& pending) override;
  bool Write(PendingFile& pending, const void* data, std::size_t size) override;
  bool CommitReplace(PendingFile& pending) override;
  bool RemoveFile(std::u16string_view path) override;
  std::u16string LastErrorText() override;
  std::uint32_t TickCount() override { return tick; }
  void SleepMs(std::uint32_t ms) override { sleeps.push_back(ms); }

  void ShowFileInHand(std::u16string_view name) override;
  void ShowCounter(Counter counter, std::uint32_t value) override;
  void SetProgressRange(std::uint32_t upper) override { bar.push_back({BarCall::Range, upper}); }
  void StepProgress() override { bar.push_back({BarCall::Step, 1}); }
  void SetProgressPosition(std::uint32_t position) override { bar.push_back({BarCall::Position, position}); }
  void CloseProgress() override { ++closes; }
  BoxAnswer ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                    BoxStyle style) override;
  void Confirm(ConfirmExchange& exchange) override;

 protected:
  bool SyncFileSystem(int fd) override;
  bool SyncFile(int fd) override;
  bool PutInPlace(int directory, const std::string& temporary, const std::string& target, bool inPlace,
                  int held, const FileStamp* checked) override;
  void BeforeReplacing(const std::string& target) override {
    if (beforeReplacing) beforeReplacing(target);
  }
  bool ReadStamp(NativeHandle file, const std::uint8_t* content, std::uint64_t size, FileStamp& out) override {
    if (beforeStamp) beforeStamp();
    return PosixPlatform::ReadStamp(file, content, size, out);
  }

 public:
  // What a field of the display shows now ("" when never written).
  std::u16string Control(Field field) const;

  // Scripted answers; boxes answer Yes/OK when the script is empty,
  // confirmations answer Replace.
  std::deque<BoxAnswer> boxAnswers;
  std::deque<ConfirmScript> confirmAnswers;
  // Called after every text of the display is shown, e.g. to press Cancel mid-run.
  std::function<void()> onShowText;
  // Called between a save's read and its replacement, right before the
  // check that the target is still the file read, with the target's path:
  // a test swaps, appends to or links the file here.
  std::function<void(const std::string&)> beforeReplacing;
  // Called when a file's content has been read, before its stamp is taken.
  std::function<void()> beforeStamp;
  // Called after the check, right before a batch's new file takes its
  // target's place, with the target's path.
  std::function<void(const std::string&)> beforePutInPlace;

  std::uint32_t tick = 0;
  std::vector<std::uint32_t> sleeps;
  std::vector<BoxCall> boxes;
  std::vector<ConfirmCall> confirms;
  std::vector<BarCall> bar;
  std::vector<std::pair<Field, std::u16string>> texts;
  int closes = 0;
  std::u16string injectedError = u"injected failure\r\n";

 private:
  bool Inject(Step step);
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  std::optional<std::u16string> gatePath_;
  bool gateHeld_ = false, gateOpen_ = false;
  std::mutex failuresMutex_;
  std::map<Step, std::pair<int, int>> failures_, throwing_;
  void Show(Field field, std::u16string_view text);
  std::map<Field, std::u16string> controls_;
};

}  // namespace tarnwick::testing
