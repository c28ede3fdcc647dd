// The scripted fake platform.
#include "support/fake_platform.h"

#include <new>

#include "platform/utf.h"

namespace tarnwick::testing {

namespace {
// Like errno, whether the calling thread's last step was an injected failure:
// the job's thread and the threads of a run's reading ahead and saving each
// have their own.
thread_local bool lastWasInjected = false;
}  // namespace

// Uses up one scripted outcome for a call of this step; true means the caller must report failure.
// Scripts are {skip, count} pairs, with throws looked at before failures: ThrowAtStep(step, 1, 2)
// lets two calls by and throws on the third. A call that the throw script lets by is still counted
// against the failure script.
bool FakePlatform::Inject(Step step) {
  std::lock_guard<std::mutex> lock(failuresMutex_);
  if (auto it = throwing_.find(step); it != throwing_.end()) {
    auto& [skip, count] = it->second;
    if (skip > 0) {
      --skip;
    } else if (count > 0) {
      --count;
      // The count is lowered before the throw, so ThrowsLeft already leaves this one out, and
      // unwinding releases the mutex.
      throw std::bad_alloc();
    }
  }
  auto it = failures_.find(step);
  if (it == failures_.end()) return false;
  auto& [skip, count] = it->second;
  if (skip > 0) {
    --skip;
    return false;
  }
  // A used-up script stays in the map with count 0 and injects nothing until FailStep overwrites
  // it.
  if (count <= 0) return false;
  --count;
  lastWasInjected = true;
  return true;
}

// Forms the rest of a method's body, returns included. The real call is evaluated only when
// nothing is injected, so an injected failure leaves the file untouched. The flag is cleared first
// so that a real failure gets its text from PosixPlatform.
#define TARNWICK_FAKE_STEP(step, call) \
  if (Inject(step)) return false;      \
  lastWasInjected = false;            \
  return call;

void FakePlatform::HoldRead(std::u16string path) {
  std::lock_guard<std::mutex> lock(gateMutex_);
  gatePath_ = std::move(path);
  // gateOpen_ stays true after ReleaseRead, so without this reset a second gate would let its read
  // straight through.
  gateHeld_ = gateOpen_ = false;
}

bool FakePlatform::ReadHeld(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(gateMutex_);
  return gateChanged_.wait_for(lock, timeout, [&] { return gateHeld_; });
}

// The open state is remembered: released before the read arrives, the gate lets that read pass
// without waiting.
void FakePlatform::ReleaseRead() {
  std::lock_guard<std::mutex> lock(gateMutex_);
  gateOpen_ = true;
  gateChanged_.notify_all();
}

bool FakePlatform::OpenForRead(std::u16string_view path, NativeHandle& file) {
  {
    std::unique_lock<std::mutex> lock(gateMutex_);
    if (gatePath_ && *gatePath_ == path) {
      // Forgetting the path at the first match makes the gate catch one opening; later openings of
      // the same path go by.
      gatePath_.reset();
      gateHeld_ = true;
      gateChanged_.notify_all();
      // Waiting gives up gateMutex_, which ReadHeld and ReleaseRead need. Scripted failures of the
      // opening take effect only after the release.
      gateChanged_.wait(lock, [&] { return gateOpen_; });
      gateHeld_ = false;
    }
  }
  TARNWICK_FAKE_STEP(Step::OpenForRead, PosixPlatform::OpenForRead(path, file))
}
bool FakePlatform::FileSize(NativeHandle file, std::uint64_t& size) {
  TARNWICK_FAKE_STEP(Step::FileSize, PosixPlatform::FileSize(file, size))
}
bool FakePlatform::CreateMapping(NativeHandle file, std::uint64_t size, NativeHandle& mapping) {
  TARNWICK_FAKE_STEP(Step::CreateMapping, PosixPlatform::CreateMapping(file, size, mapping))
}
bool FakePlatform::MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) {
  TARNWICK_FAKE_STEP(Step::MapView, PosixPlatform::MapView(mapping, size, view))
}
bool FakePlatform::UnmapView(const std::uint8_t* view, std::uint64_t size) {
  // The view is released even when the failure is reported, so nothing leaks.
  const bool ok = PosixPlatform::UnmapView(view, size);
  if (Inject(Step::UnmapView)) return false;
  lastWasInjected = false;
  return ok;
}
bool FakePlatform::CloseMapping(NativeHandle mapping) {
  // Closed before the injection, as in UnmapView, so that neither a reported failure nor a
  // scripted bad_alloc keeps the handle open.
  const bool ok = PosixPlatform::CloseMapping(mapping);
  if (Inject(Step::CloseMapping)) return false;
  lastWasInjected = false;
  return ok;
}
bool FakePlatform::CloseFile(NativeHandle file) {
  const bool ok = PosixPlatform::CloseFile(file);
  if (Inject(Step::CloseFile)) return false;
  lastWasInjected = false;
  return ok;
}
bool FakePlatform::BeginReplace(std::u16string_view path, PendingFile& pending) {
  TARNWICK_FAKE_STEP(Step::BeginReplace, PosixPlatform::BeginReplace(path, pending))
}
bool FakePlatform::Write(PendingFile& pending, const void* data, std::size_t size) {
  TARNWICK_FAKE_STEP(Step::Write, PosixPlatform::Write(pending, data, size))
}
bool FakePlatform::CommitReplace(PendingFile& pending) {
  if (Inject(Step::CommitReplace)) {
    // The injected failure gives up the pending file instead of committing it.
    PosixPlatform::AbortReplace(pending);
    return false;
  }
  lastWasInjected = false;
  return PosixPlatform::CommitReplace(pending);
}
bool FakePlatform::RemoveFile(std::u16string_view path) {
  TARNWICK_FAKE_STEP(Step::RemoveFile, PosixPlatform::RemoveFile(path))
}

bool FakePlatform::SyncFileSystem(int fd) {
  TARNWICK_FAKE_STEP(Step::SyncFileSystem, PosixPlatform::SyncFileSystem(fd))
}
bool FakePlatform::SyncFile(int fd) { TARNWICK_FAKE_STEP(Step::SyncFile, PosixPlatform::SyncFile(fd)) }
bool FakePlatform::PutInPlace(int directory, const std::string& temporary, const std::string& target, bool inPlace,
                              int held, const FileStamp* checked) {
  // Runs ahead of the injection, so the hook is called even when this step is about to fail.
  if (beforePutInPlace) beforePutInPlace(target);
  TARNWICK_FAKE_STEP(Step::PutInPlace, PosixPlatform::PutInPlace(directory, temporary, target, inPlace, held, checked))
}

#undef TARNWICK_FAKE_STEP

std::u16string FakePlatform::LastErrorText() {
  // The flag is per thread, so ask on the thread whose step failed.
  return lastWasInjected ? injectedError : PosixPlatform::LastErrorText();
}

void FakePlatform::Show(Field field, std::u16string_view text) {
  // controls_ keeps the latest text for Control, texts the whole history; both are written before
  // the hook, which can therefore inspect the new text.
  controls_[field] = std::u16string(text);
  texts.emplace_back(field, std::u16string(text));
  if (onShowText) onShowText();
}

void FakePlatform::ShowFileInHand(std::u16string_view name) { Show(Field::FileInHand, name); }

// Values from 2^31 up turn negative in the cast: 4294967295 is shown as -1.
void FakePlatform::ShowCounter(Counter counter, std::uint32_t value) {
  Field field = Field::FileInHand;
  switch (counter) {
    case Counter::ProcessedLines: field = Field::ProcessedLines; break;
    case Counter::ProcessedFiles: field = Field::ProcessedFiles; break;
    case Counter::SkippedLines: field = Field::SkippedLines; break;
    case Counter::SkippedFiles: field = Field::SkippedFiles; break;
  }
  // As the dialog shows it ("%d").
  Show(field, Decimal(static_cast<std::int32_t>(value)));
}

BoxAnswer FakePlatform::ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                                BoxStyle style) {
  boxes.push_back({owner, std::u16string(text), std::u16string(caption), style});
  if (!boxAnswers.empty()) {
    const BoxAnswer answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
  }
  return style == BoxStyle::Question ? BoxAnswer::Yes : BoxAnswer::Ok;
}

void FakePlatform::Confirm(ConfirmExchange& exchange) {
  confirms.push_back({exchange.heading, std::u16string(exchange.path),
                      std::u16string(exchange.currentText), std::u16string(exchange.proposedText)});
  // With no script left, the default stands: Replace, box unticked, proposed text taken as it is.
  ConfirmScript script;
  if (!confirmAnswers.empty()) {
    script = confirmAnswers.front();
    confirmAnswers.pop_front();
  }
  exchange.lastAnswer = script.answer;
  // Esc and the close box leave the check box's earlier answer as it was.
  if (script.answer != ConfirmAnswer::Dismissed) exchange.dontAskAgain = script.tick;
  // Other answers leave editedText as the caller set it. A scripted empty string counts as an
  // edit; only an absent one falls back to the proposal.
  if (script.answer == ConfirmAnswer::Replace) {
    exchange.editedText = script.edited ? *script.edited : std::u16string(exchange.proposedText);
  }
}

std::u16string FakePlatform::Control(Field field) const {
  // Looks up without inserting, so asking for a field never shown gives an empty text and leaves
  // the map unchanged.
  auto it = controls_.find(field);
  return it == controls_.end() ? std::u16string() : it->second;
}

}  // namespace tarnwick::testing
