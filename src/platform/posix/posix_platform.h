// POSIX side of the seam: files through open/mmap/rename, errors through
// strerror. The user-interface calls do nothing here; the command-line tool
// and the tests' fake derive from this class and supply their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/posix/crash_safety.h"
#include "platform/posix/deferred_saves.h"

namespace tarnwick {

class PosixPlatform : public Platform {
 public:
  PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;
  // Replacements never completed are dropped: their originals stay as they were.
  ~PosixPlatform() override;

  // Deferred saves (off by default): a commit closes the new file without
  // flushing it and leaves it beside its original. Once enough of them wait
  // (batchFiles files or batchBytes bytes), a thread of the platform flushes
  // the file system once and puts each of them in place while the run goes
  // on; CompleteSaves does the same for the rest and waits for all of it. A
  // run of many files pays for a flush per batch instead of two per file,
  // and the disk's work overlaps the run's own. Switch it before the first
  // save of a run; a batch limit of 0 leaves every save to CompleteSaves.
  static constexpr std::size_t kBatchFiles = 64;
  static constexpr std::uint64_t kBatchBytes = 16u << 20;
  void SetDeferredSaves(bool on, std::size_t batchFiles = kBatchFiles,
                        std::uint64_t batchBytes = kBatchBytes) {
    deferSaves_ = on;
    deferred_.SetBatch(batchFiles, batchBytes);
  }
  std::vector<FailedSave> CompleteSaves() override;
  // What must be durable before any save is put in place (none by default);
  // set before the first save of a run, it must outlive the saves.
  void SetSaveGuard(SaveGuard* guard) { guard_ = guard; }
  SaveGuard* saveGuard() const { return guard_; }

  bool OpenForRead(std::u16string_view path, NativeHandle& file) override;
  bool FileSize(NativeHandle file, std::uint64_t& size) override;
  bool CreateMapping(NativeHandle file, std::uint64_t size, NativeHandle& mapping) override;
  bool MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) override;
  bool UnmapView(const std::uint8_t* view, std::uint64_t size) override;
  bool TakeView(const std::uint8_t* view, ByteBuffer& out) override;
  bool CloseMapping(NativeHandle mapping) override;
  bool CloseFile(NativeHandle file) override;
  bool FileIdentity(NativeHandle file, std::uint64_t& volume, std::uint64_t& index) override;
  bool PathIdentity(std::u16string_view path, std::uint64_t& volume, std::uint64_t& index) override;
  bool ReadStamp(NativeHandle file, const std::uint8_t* content, std::uint64_t size, FileStamp& out) override;

  bool BeginReplace(std::u16string_view path, PendingFile& pending) override;
  bool Write(PendingFile& pending, const void* data, std::size_t size) override;
  bool CommitReplace(PendingFile& pending) override;
  void AbortReplace(PendingFile& pending) override;

  bool Exists(std::u16string_view path) override;
  bool IsDirectory(std::u16string_view path) override;
  bool RemoveFile(std::u16string_view path) override;

  std::u16string LastErrorText() override;
  std::uint32_t TickCount() override;
  void SleepMs(std::uint32_t milliseconds) override;

  void ShowFileInHand(std::u16string_view) override {}
  void ShowCounter(Counter, std::uint32_t) override {}
  void SetProgressRange(std::uint32_t) override {}
  void StepProgress() override {}
  void SetProgressPosition(std::uint32_t) override {}
  void CloseProgress() override {}
  BoxAnswer ShowBox(BoxOwner, std::u16string_view, std::u16string_view, BoxStyle style) override;
  void Confirm(ConfirmExchange& exchange) override;

 protected:
  // Waits for a batch being put in place and stops the thread that does it.
  // A derived platform whose steps the thread calls stops it in its own
  // destructor, before those steps go away.
  void StopCommitter() { deferred_.StopCommitter(); }
  // The steps of completing deferred saves, each a call of its own so that a
  // test can make one fail; each leaves errno set when it fails.
  virtual bool SyncFileSystem(int fd);  // every file of fd's file system to disk
  virtual bool SyncFile(int fd);        // one file to disk
  // The new file in the target's place: renamed over it within `directory`
  // (the target's, open), or copied into it when the target has other hard
  // links.
  virtual bool PutInPlace(int directory, const std::string& temporary, const std::string& target, bool inPlace,
                          int held, const FileStamp* checked);
  // Called right before a replacement checks that its target is still the
  // file read: a test changes the file here, as another program could.
  virtual void BeforeReplacing(const std::string& /*target*/) {}

 private:
  friend class DeferredSaves;

  // The target's directory, open, once the target is found still the file
  // its document read (held open in `held`); -1 with errno set otherwise.
  int ReadyToReplace(const PendingFile& pending, const std::string& target, int& held);

  bool deferSaves_ = false;
  SaveGuard* guard_ = nullptr;
  // The descriptors open for reading a waiting save's new file; reads run
  // on several threads.
  std::mutex readFromPendingMutex_;
  std::set<int> readFromPending_;
  DeferredSaves deferred_{*this};
  // What runs that no longer exist left in the directories this run reads
  // and writes.
  posix::LeftoverSweeper sweeper_;
};

// The directory of the running executable, ending in "/".
std::u16string ExecutableDirectory();

}  // namespace tarnwick
