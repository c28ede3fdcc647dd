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
  bool FileSize(NativeHandle file, std::uint64_t& size) override { return files_.FileSize(file, size); }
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
  void ShowText(int, std::u16string_view) override {}
  void ProgressBar(unsigned, std::uintptr_t, std::intptr_t) override {}
  void CloseProgress() override {}
  int ShowBox(BoxOwner, std::u16string_view, std::u16string_view, unsigned type) override {
    return (type & 0x0F) == box::kYesNo ? box::kIdNo : box::kIdOk;
  }
  void Confirm(ConfirmExchange& exchange) override { exchange.lastAnswer = control::kConfirmSkip; }

 private:
  Platform& files_;
};

}  // namespace

ReadAhead::ReadAhead(ReplaceJob& job, std::vector<std::u16string> paths)
    : job_(job),
      quiet_(std::make_unique<QuietPlatform>(job.platform)),
      shadow_(*quiet_),
      paths_(std::move(paths)),
      wanted_(paths_.empty() ? paths_.size() : 0),
      working_(paths_.size()),
      readyIndex_(paths_.size()) {
  shadow_.guess = job.guess;
  if (paths_.empty()) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    wanted_ = paths_.size();  // without the thread the job reads every file itself
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || wanted_ < paths_.size(); });
    if (stop_) return;
    const std::size_t index = wanted_;
    wanted_ = paths_.size();
    working_ = index;
    readyIndex_ = paths_.size();
    readyDoc_.reset();
    saved_.clear();
    savedUnknown_ = false;
    lock.unlock();

    // What reading the file would report goes to a log of its own; any of
    // it means the job must read the file itself, and so report it.
    shadow_.messageLog = std::make_unique<TextFile>(shadow_, std::u16string(), nullptr, 0);
    shadow_.systemErrorText.clear();
    shadow_.skippedFiles = 0;
    std::unique_ptr<TextFile> doc;
    const int kind = OpenAndDecideKind(shadow_, paths_[index], doc, shadow_.guess);
    const bool clean = kind != kOpenAndDecideFailed && doc && shadow_.messageLog->lineCount() == 0 &&
                       shadow_.systemErrorText.empty() && shadow_.skippedFiles == 0;
    shadow_.messageLog.reset();

    lock.lock();
    working_ = paths_.size();
    readyIndex_ = index;
    readyDoc_ = std::move(doc);
    readyKind_ = kind;
    readyClean_ = clean;
    ready_.notify_all();
  }
}

bool ReadAhead::Current(const TextFile& doc) const {
  if (savedUnknown_) return false;
  if (saved_.empty()) return true;
  return doc.identity() && std::find(saved_.begin(), saved_.end(), *doc.identity()) == saved_.end();
}

int ReadAhead::Open(std::u16string_view path, std::unique_ptr<TextFile>& doc) {
  doc.reset();
  std::unique_lock<std::mutex> lock(mutex_);
  const std::size_t none = paths_.size();
  std::size_t index = none;
  if (working_ != none && paths_[working_] == path) index = working_;
  if (readyIndex_ != none && paths_[readyIndex_] == path) index = readyIndex_;
  if (wanted_ != none && paths_[wanted_] == path) index = wanted_;
  int kind = kOpenAndDecideFailed;
  bool taken = false;
  if (index != none) {
    ready_.wait(lock, [&] { return readyIndex_ == index; });
    if (readyClean_ && Current(*readyDoc_)) {
      doc = std::move(readyDoc_);
      kind = readyKind_;
      taken = true;
    }
    readyDoc_.reset();
    readyIndex_ = none;
    // The file after this one is read while the job works on this one.
    if (index + 1 < paths_.size() && thread_.joinable()) {
      wanted_ = index + 1;
      wake_.notify_one();
    }
  }
  lock.unlock();
  if (taken) {
    doc->AttachTo(job_);
    return kind;
  }
  return OpenAndDecideKind(job_, path, doc, job_.guess);
}

void ReadAhead::Saved(const TextFile& doc) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (doc.identity()) {
    saved_.push_back(*doc.identity());
  } else {
    savedUnknown_ = true;
  }
}

}  // namespace tarnwick
