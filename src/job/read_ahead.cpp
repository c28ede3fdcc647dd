#include "job/read_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "document/open.h"

namespace tarnwick {
namespace {

// What reading a file ahead reports is only noted: any of it means the job
// must read the file itself in its turn, and so report it. Nothing is shown
// and the job's log, counters and pending system text are not touched.
class Recorder final : public DocumentReporter {
 public:
  void CaptureSystemError() override { reported = true; }
  void Message(std::u16string_view) override { reported = true; }
  void SkippedFile() override { reported = true; }
  void UndecodableLine(std::u16string_view) override { reported = true; }
  bool reported = false;
};

}  // namespace

ReadAhead::ReadAhead(ReplaceJob& job, std::vector<std::u16string> paths, std::size_t threads)
    : job_(job),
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

    // A large file is left to the job: reading it ahead would hold it twice
    // more in memory (the reader's and the job's documents).
    Recorder recorder;
    std::unique_ptr<TextFile> doc;
    const std::optional<KanjiCode> kind =
        OpenAndDecideKind(job_.platform, recorder, path, doc, job_.guess, kLargestReadAhead);
    const bool clean = kind && doc && !recorder.reported;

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

std::optional<KanjiCode> ReadAhead::Open(std::u16string_view path, std::unique_ptr<TextFile>& doc) {
  doc.reset();
  std::unique_lock<std::mutex> lock(mutex_);
  auto match = slots_.begin();
  while (match != slots_.end() && paths_[match->index] != path) ++match;
  std::optional<KanjiCode> kind;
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
  return OpenAndDecideKind(job_.platform, job_, path, doc, job_.guess);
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
