// POSIX side of the seam: files through open/mmap/rename, errors through
// strerror. The user-interface calls do nothing here; the command-line tool
// and the tests' fake derive from this class and supply their own.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "platform/platform.h"

namespace tarnwick {

class PosixPlatform : public Platform {
 public:
  PosixPlatform() = default;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;
  // Replacements never completed are dropped: their originals stay as they were.
  ~PosixPlatform() override;

  // Deferred saves (off by default): a commit closes the new file without
  // flushing it and leaves it beside the original until CompleteSaves, which
  // flushes the file system once and then puts every file in place. A run of
  // many files pays for one flush instead of two per file. Switch it before
  // the first save of a run.
  void SetDeferredSaves(bool on) { deferSaves_ = on; }
  std::vector<FailedSave> CompleteSaves() override;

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
  void AbortReplace(PendingFile& pending) override;

  bool Exists(std::u16string_view path) override;
  bool IsDirectory(std::u16string_view path) override;
  bool RemoveFile(std::u16string_view path) override;

  std::u16string LastErrorText() override;
  std::uint32_t TickCount() override;
  void SleepMs(std::uint32_t milliseconds) override;

  void ShowText(int, std::u16string_view) override {}
  void ProgressBar(unsigned, std::uintptr_t, std::intptr_t) override {}
  void CloseProgress() override {}
  int ShowBox(BoxOwner, std::u16string_view, std::u16string_view, unsigned type) override;
  void Confirm(ConfirmExchange& exchange) override;

 protected:
  // The steps of completing deferred saves, each a call of its own so that a
  // test can make one fail; each leaves errno set when it fails.
  virtual bool SyncFileSystem(int fd);  // every file of fd's file system to disk
  virtual bool SyncFile(int fd);        // one file to disk
  // The new file in the target's place: renamed over it, or copied into it
  // when the target has other hard links.
  virtual bool PutInPlace(const std::string& temporary, const std::string& target, bool inPlace);

 private:
  struct Deferred {
    std::string temporary;        // the finished new file
    std::string target;           // what it replaces (a link's target)
    std::u16string path;          // the name the last save was given
    dev_t temporaryDevice = 0;    // the file system to flush
    bool inPlace = false;
    std::uint32_t saves = 1;
  };
  // An existing file by its identity, a file not yet made by its path.
  using DeferredKey = std::tuple<dev_t, ino_t, std::string>;
  static DeferredKey KeyOf(const PendingFile& pending);

  // The buffer a small file is read into in place of a mapping (files are
  // read one at a time; a second view while one is out is mapped).
  static constexpr std::uint64_t kReadViewLimit = 4u << 20;
  std::unique_ptr<std::uint8_t[]> readView_;
  std::size_t readViewCapacity_ = 0;
  bool readViewInUse_ = false;

  bool deferSaves_ = false;
  // In the order of each file's first save, so that failures are reported
  // in the order of the run.
  std::vector<Deferred> deferred_;
  std::map<DeferredKey, std::size_t> deferredIndex_;
};

// The directory of the running executable, ending in "/".
std::u16string ExecutableDirectory();

}  // namespace tarnwick
