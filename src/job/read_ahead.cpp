// Reading ahead: reader threads take the files wanted next, read and split
// them with a reporter that only notes whether anything was reported, and
// hand the job a document only when nothing happened to it since.
#include "job/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>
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

// How often a job waiting for a read looks at the cancel flag, which a
// signal handler sets and so cannot wake anyone.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

}  // namespace

ReadAhead::ReadAhead(ReplaceJob& job, std::vector<ReadAheadEntry> entries, std::size_t threads)
    : job_(job),
      entries_(std::move(entries)),
      depth_(threads) {
  if (entries_.empty()) return;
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
  try {
    while (slots_.size() < depth_ && next_ < entries_.size() && readyBytes_ < kReadyBudget) {
      slots_.emplace_back();
      slots_.back().index = next_++;
      added = true;
    }
  } catch (const std::bad_alloc&) {
    // No room for one more: fewer files are read ahead, the job reads the rest.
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
    // This slot is the reader's until it is Ready: the job may mark it
    // abandoned, but only the reader erases it then.
    const auto slot = wanted();
    slot->state = State::Working;
    slot->saved.clear();
    slot->savedUnknown = false;
    const std::u16string& path = entries_[slot->index].path;
    lock.unlock();

    // A large file is left to the job: reading it ahead would hold it twice
    // more in memory (the reader's and the job's documents). Any failure,
    // memory included, leaves the file to the job, which reports it.
    Recorder recorder;
    std::unique_ptr<TextFile> doc;
    std::optional<KanjiCode> kind;
    try {
      kind = OpenAndDecideKind(job_.platform, recorder, path, doc, job_.guess, kLargestReadAhead, job_.hints);
    } catch (...) {
      recorder.reported = true;
      doc.reset();
    }
    const bool clean = kind && doc && !recorder.reported;

    lock.lock();
    if (slot->abandoned) {
      slots_.erase(slot);
      doc.reset();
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

void ReadAhead::PassOver(std::size_t index) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    const auto slot = it++;
    if (slot->abandoned || slot->index >= index) continue;
    if (slot->state == State::Working) {
      slot->abandoned = true;  // its reader removes it
    } else {
      Forget(slot);
    }
  }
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
  // The entry at the job's position, if one starts at this line.
  const auto entry = std::lower_bound(entries_.begin(), entries_.end(), line_,
                                      [](const ReadAheadEntry& e, std::size_t line) { return e.line < line; });
  const auto index = static_cast<std::size_t>(entry - entries_.begin());
  const bool named = entry != entries_.end() && entry->line == line_ && entry->path == path;
  // Every file before this position is behind the job: nothing of it is wanted.
  PassOver(index);
  auto match = slots_.end();
  if (named) {
    match = std::find_if(slots_.begin(), slots_.end(),
                         [&](const Slot& slot) { return !slot.abandoned && slot.index == index; });
  }
  // What was not yet wanted is read by the job itself; reading ahead goes on after it.
  next_ = std::max(next_, named ? index + 1 : index);

  std::optional<KanjiCode> kind;
  bool taken = false;
  if (match != slots_.end()) {
    while (match->state != State::Ready) {
      if (IsCancelRequested(job_)) {
        // The run ends after this line: the document is not waited for.
        if (match->state == State::Working) {
          match->abandoned = true;
        } else {
          slots_.erase(match);
        }
        return std::nullopt;
      }
      ready_.wait_for(lock, kCancelPoll);
    }
    if (match->clean && Current(*match)) {
      readyBytes_ -= match->doc->size();
      doc = std::move(match->doc);
      kind = match->kind;
      taken = true;
    }
    Forget(match);
  }
  // The files after this one are read while the job works on it.
  TopUp();
  lock.unlock();
  if (taken) return kind;
  return OpenAndDecideKind(job_.platform, job_, path, doc, job_.guess, kLargestDocument, job_.hints);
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
