#include "job/read_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "detect/decide.h"

namespace tarnwick {
namespace {

// The job's files, with nothing shown: reading ahead must not touch the
// progress display or ask anything.
class QuietPlatform final : public Platform {
 public:
  explicit QuietPlatform(Platform& files) : files_(files) {}

  bool OpenForRead(std::u16string_view path, NativeHandle& file) override { return files_.OpenForRead(path, file); }
  // A large file is left to the job: reading it ahead would hold it twice
  // more in memory (the reader's and the job's documents).
  bool FileSize(NativeHandle file, std::uint64_t& size) override {
    if (!files_.FileSize(file, size)) return false;
    return size <= kLargestReadAhead;
  }
  bool CreateMapping(NativeHandle file, std::uint64_t size, NativeHandle& mapping) override {
    return files_.CreateMapping(file, size, mapping);
  }
  bool MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) override {
    return files_.MapView(mapping, size, view);
  }
  bool UnmapView(const std::uint8_t* view, std::uint64_t size) override { return files_.UnmapView(view, size); }
  bool CloseMapping(NativeHandle mapping) override { return files_.CloseMapping(mapping); }
  bool CloseFile(NativeHandle file) override { return files_.CloseFile(file); }
  bool FileIdentity(NativeHandle file, std::uint64_t& volume, std::uint64_t& index) override {
    return files_.FileIdentity(file, volume, index);
  }
  // Reading ahead never writes.
  bool BeginReplace(std::u16string_view, PendingFile&) override { return false; }
  bool Write(PendingFile&, const void*, std::size_t) override { return false; }
  bool CommitReplace(PendingFile&) override { return false; }
  void AbortReplace(PendingFile&) override {}
  bool Exists(std::u16string_view path) override { return files_.Exists(path); }
  bool IsDirectory(std::u16string_view path) override { return files_.IsDirectory(path); }
  bool RemoveFile(std::u16string_view) override { return false; }
  std::u16string LastErrorText() override { return files_.LastErrorText(); }
  std::uint32_t TickCount() override { return files_.TickCount(); }
  void SleepMs(std::uint32_t milliseconds) override { files_.SleepMs(milliseconds); }
  void ShowFileInHand(std::u16string_view) override {}
  void ShowCounter(Counter, std::uint32_t) override {}
  void SetProgressRange(std::uint32_t) override {}
  void StepProgress() override {}
  void SetProgressPosition(std::uint32_t) override {}
  void CloseProgress() override {}
  BoxAnswer ShowBox(BoxOwner, std::u16string_view, std::u16string_view, BoxStyle style) override {
    return UnseenAnswer(style);
  }
  void Confirm(ConfirmExchange& exchange) override { exchange.lastAnswer = ConfirmAnswer::Skip; }

 private:
  Platform& files_;
};

}  // namespace

ReadAhead::ReadAhead(ReplaceJob& job, std::vector<std::u16string> paths, std::size_t threads)
    : job_(job),
      quiet_(std::make_unique<QuietPlatform>(job.platform)),
      paths_(std::move(paths)),
      depth_(threads) {
  if (paths_.empty()) return;
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads read fewer files ahead; none, and the job reads them all
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A few documents more than threads wait ready, so that a file that takes
  // longer to read does not leave the other threads idle.
  depth_ = threads_.empty() ? 0 : threads_.size() + 4;
  TopUp();
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::TopUp() {
  bool added = false;
  while (slots_.size() < depth_ && next_ < paths_.size() && readyBytes_ < kReadyBudget) {
    slots_.emplace_back();
    slots_.back().index = next_++;
    added = true;
  }
  if (added) wake_.notify_all();
}

void ReadAhead::Run() {
  // What reading a file would report goes to a log of its own; any of it
  // means the job must read the file itself, and so report it.
  ReplaceJob shadow(*quiet_);
  shadow.guess = job_.guess;
  auto wanted = [this] {
    for (auto it = slots_.begin(); it != slots_.end(); ++it)
      if (it->state == State::Wanted) return it;
    return slots_.end();
  };
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || wanted() != slots_.end(); });
    if (stop_) return;
    const auto slot = wanted();
    slot->state = State::Working;
    slot->saved.clear();
    slot->savedUnknown = false;
    const std::u16string& path = paths_[slot->index];
    lock.unlock();

    shadow.messageLog = std::make_unique<TextFile>(shadow, std::u16string(), nullptr, 0);
    shadow.systemErrorText.clear();
    shadow.skippedFiles = 0;
    std::unique_ptr<TextFile> doc;
    const int kind = OpenAndDecideKind(shadow, path, doc, shadow.guess);
    const bool clean = kind != kOpenAndDecideFailed && doc && shadow.messageLog->lineCount() == 0 &&
                       shadow.systemErrorText.empty() && shadow.skippedFiles == 0;
    shadow.messageLog.reset();
    if (doc) doc->AttachTo(job_);

    lock.lock();
    if (slot->abandoned) {
      slots_.erase(slot);
      TopUp();
      continue;
    }
    slot->state = State::Ready;
    if (doc) readyBytes_ += doc->size();
    slot->doc = std::move(doc);
    slot->kind = kind;
    slot->clean = clean;
    ready_.notify_all();
  }
}

void ReadAhead::Forget(std::list<Slot>::iterator slot) {
  if (slot->doc) readyBytes_ -= slot->doc->size();
  slots_.erase(slot);
}

bool ReadAhead::Current(const Slot& slot) {
  if (slot.savedUnknown) return false;
  if (slot.saved.empty()) return true;
  const auto& identity = slot.doc->identity();
  return identity && std::find(slot.saved.begin(), slot.saved.end(), *identity) == slot.saved.end();
}

int ReadAhead::Open(std::u16string_view path, std::unique_ptr<TextFile>& doc) {
  doc.reset();
  std::unique_lock<std::mutex> lock(mutex_);
  auto match = slots_.begin();
  while (match != slots_.end() && paths_[match->index] != path) ++match;
  int kind = kOpenAndDecideFailed;
  bool taken = false;
  if (match != slots_.end()) {
    // The files before it were passed over: nothing of them is wanted now.
    while (slots_.begin() != match) {
      if (slots_.front().state == State::Working) {
        slots_.front().abandoned = true;
        slots_.splice(slots_.end(), slots_, slots_.begin());  // out of the way; its reader removes it
        continue;
      }
      Forget(slots_.begin());
    }
    ready_.wait(lock, [&] { return match->state == State::Ready; });
    if (match->clean && Current(*match)) {
      readyBytes_ -= match->doc->size();
      doc = std::move(match->doc);
      kind = match->kind;
      taken = true;
    }
    Forget(match);
    // The files after this one are read while the job works on it.
    TopUp();
  }
  lock.unlock();
  if (taken) return kind;
  return OpenAndDecideKind(job_, path, doc, job_.guess);
}

void ReadAhead::Saved(const TextFile& doc) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    if (doc.identity()) {
      slot.saved.push_back(*doc.identity());
    } else {
      slot.savedUnknown = true;
    }
  }
}

}  // namespace tarnwick
