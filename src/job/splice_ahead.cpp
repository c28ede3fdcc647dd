// Splicing ahead: the lines are gathered on the job's thread (a document's
// look-ups are for one thread), spliced on the workers, each with converters
// of its own, and handed to the document.
#include "job/splice_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "document/line_encoders.h"
#include "document/line_splice.h"
#include "job/grep_line.h"

namespace tarnwick {

namespace {

// A thread is woken for every so many items only: waking one costs more
// than a few lines, and on a busy machine it may come late.
constexpr std::size_t kItemsPerHelper = 32;

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : wanted_(threads) {}

void WorkerPool::Start() {
  // Started with the first work: a run that never has any costs no thread
  // (nor the room each reserves).
  started_ = true;
  for (std::size_t i = 0; i < wanted_; ++i) {
    try {
      threads_.emplace_back([this, i] { Serve(i + 1); });
    } catch (const std::system_error&) {
      break;  // fewer workers; none, and the caller does all the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Items taken a few at a time, the lock let go while they are worked on.
void WorkerPool::Take(std::unique_lock<std::mutex>& lock, std::size_t worker) {
  ++busy_;
  while (next_ < items_) {
    const std::size_t first = next_, end = std::min(items_, next_ + chunk_);
    next_ = end;
    lock.unlock();
    for (std::size_t item = first; item < end; ++item) (*work_)(worker, item);
    lock.lock();
  }
  if (--busy_ == 0) done_.notify_all();
}

void WorkerPool::Serve(std::size_t worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    Take(lock, worker);
  }
}

void WorkerPool::Run(std::size_t items, const std::function<void(std::size_t, std::size_t)>& work) {
  if (items == 0) return;
  if (!started_ && items >= kItemsPerHelper) Start();
  std::unique_lock<std::mutex> lock(mutex_);
  work_ = &work;
  items_ = items;
  next_ = 0;
  const std::size_t helpers = std::min(threads_.size(), items / kItemsPerHelper);
  // Each worker takes about a sixteenth of its share at a time: few turns
  // of the lock, and a slow item leaves the others busy.
  chunk_ = std::max<std::size_t>(1, items / (16 * (helpers + 1)));
  ++round_;
  for (std::size_t i = 0; i < helpers; ++i) wake_.notify_one();
  Take(lock, 0);
  // The last items may still be in other workers' hands.
  done_.wait(lock, [&] { return busy_ == 0; });
  // A worker woken late finds nothing left to take.
  work_ = nullptr;
  items_ = 0;
  next_ = 0;
}

struct SpliceAhead::Tools {
  KanjiCode kind = KC_UNKNOWN;
  std::unique_ptr<Converter> encoding, decoding;
  TextEncoder encode;

  // False when the kind's converter cannot be opened (the job then works
  // the lines out itself, and reports it as it does).
  bool For(KanjiCode wanted) {
    if (kind == wanted) return usable;
    kind = wanted;
    encoding = std::make_unique<Converter>();
    decoding = std::make_unique<Converter>();
    encode = EncoderFor(kind, *encoding);
    // Opened as the document opens its own (TextFile::SetKind).
    const char* charset = KanjiCodeCharset(kind);
    usable = *charset == '\0' || std::strcmp(charset, "UTF-16LE") == 0 || encoding->Open(charset, "UTF-16LE");
    return usable;
  }
  bool usable = false;
};

SpliceAhead::SpliceAhead(std::size_t threads) : pool_(threads) {
  for (std::size_t i = 0; i <= threads; ++i) tools_.push_back(std::make_unique<Tools>());
}

SpliceAhead::~SpliceAhead() = default;

void SpliceAhead::Prepare(TextFile& doc, const std::vector<PlannedLine>& plan, std::size_t at) {
  texts_.clear();
  nextText_ = 0;
  // Enough lines to be worth the threads, and no more than a bounded store.
  constexpr std::size_t kFewest = 2, kMost = 1u << 16;
  constexpr std::size_t kMostBytes = 64u << 20;
  std::vector<TextFile::PreparedSplice> lines;
  std::vector<const PlannedLine*> from;  // each line's plan line
  std::vector<char> spliced;
  try {
    std::size_t bytes = 0;
    for (std::size_t i = at; i < plan.size() && lines.size() < kMost && bytes < kMostBytes; ++i) {
      const PlannedLine& planned = plan[i];
      if (planned.action != PlannedAction::Replace) continue;  // the document stays in hand
      if (planned.resolved().empty() || planned.resolved() != doc.path()) break;  // another document
      // A line made by a search is encoded from its edits, as it stood then.
      if (planned.searched || !doc.HasLine(planned.line)) continue;
      TextFile::PreparedSplice& line = lines.emplace_back();
      line.number = planned.line;
      line.kind = doc.kind();
      line.bytes = doc.lineView(planned.line - 1).bytes;
      from.push_back(&planned);
      if (planned.textInUtf8) texts_.push_back({i, std::u16string()});
      bytes += line.bytes.size() + 2 * (planned.textInUtf8 ? planned.utf8Text.size() : planned.text.size());
    }
    if (lines.size() < kFewest) {
      texts_.clear();
      return;
    }
    spliced.assign(lines.size(), 0);
  } catch (const std::bad_alloc&) {
    texts_.clear();
    return;  // the job works every line out itself
  }
  // Each line's slot for its decoded text, in the order of the lines.
  std::vector<std::u16string*> decoded(lines.size(), nullptr);
  for (std::size_t i = 0, t = 0; i < lines.size(); ++i)
    if (from[i]->textInUtf8) decoded[i] = &texts_[t++].second;
  pool_.Run(lines.size(), [&](std::size_t worker, std::size_t item) {
    TextFile::PreparedSplice& line = lines[item];
    const PlannedLine& planned = *from[item];
    try {
      // The text as the job will hand it to the document (see
      // ReplaceInCurrentDocument), decoded here for the job as well.
      if (decoded[item]) {
        *decoded[item] = planned.Text();
        line.text = *decoded[item];
      } else {
        line.text = planned.text;
      }
      TrimLineText(line.kind, line.number, line.bytes, line.text);
      Tools& tools = *tools_[worker];
      if (!tools.For(line.kind)) return;
      line.splice = SpliceLine(line.kind, line.bytes, line.text, tools.encode, tools.decoding.get());
      spliced[item] = 1;
    } catch (...) {
      // Not prepared: the job works this line out itself (and decodes its
      // text, when it finds none here).
      if (decoded[item]) decoded[item]->clear();
    }
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!spliced[i]) continue;
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  lines.resize(kept);
  doc.HoldPrepared(std::move(lines));
}

bool SpliceAhead::TakeText(std::size_t at, std::u16string& text) {
  // Asked in plan order: lines passed over are left behind.
  while (nextText_ < texts_.size() && texts_[nextText_].first < at) ++nextText_;
  if (nextText_ == texts_.size() || texts_[nextText_].first != at) return false;
  text = std::move(texts_[nextText_].second);
  ++nextText_;
  // An empty text is as good as none: the line's own may be empty.
  return !text.empty();
}

}  // namespace tarnwick
