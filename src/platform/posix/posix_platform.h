// POSIX side of the seam: files through open/mmap/rename, errors through
// strerror. The user-interface calls do nothing here; the command-line tool
// and the tests' fake derive from this class and supply their own.
#pragma once

#include "platform/platform.h"

namespace tarnwick {

class PosixPlatform : public Platform {
 public:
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
};

// The directory of the running executable, ending in "/".
std::u16string ExecutableDirectory();

}  // namespace tarnwick
