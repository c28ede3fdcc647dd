// The Windows side of the platform seam: files, the system's error text and
// time through the kernel, message boxes through USER32. The two dialogs
// (the progress display and the long-line confirmation) belong to the
// plug-in's host code, which derives from this class and supplies them.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarnwick {

// Win32 wants zero-terminated wide strings; wchar_t is 16 bits there.
std::wstring ToWide(std::u16string_view text);
inline const wchar_t* AsWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline const char16_t* AsUtf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

class Win32Platform : public Platform {
 public:
  bool OpenForRead(std::u16string_view path, NativeHandle& file) override;
  bool FileSize(NativeHandle file, std::uint64_t& size) override;
  bool CreateMapping(NativeHandle file, std::uint64_t size, NativeHandle& mapping) override;
  bool MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) override;
  bool UnmapView(const std::uint8_t* view, std::uint64_t size) override;
  bool CloseMapping(NativeHandle mapping) override;
  bool CloseFile(NativeHandle file) override;
  bool FileIdentity(NativeHandle file, std::uint64_t& volume, std::uint64_t& index) override;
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

  BoxAnswer ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                    BoxStyle style) override;

  // The window that Setup was given: owner of Setup's boxes.
  void SetHostWindow(HWND window) { hostWindow_ = window; }
  // The progress dialog of the running Replace. Written by the host's thread
  // before the worker starts, cleared by the worker when it closes the
  // display, read by both: hence atomic.
  HWND ProgressDialog() const { return progressDialog_.load(); }
  void SetProgressDialog(HWND dialog) { progressDialog_.store(dialog); }
  // Clears the handle and gives the one it held (none when already clear),
  // so that only one caller goes on to close the dialog.
  HWND TakeProgressDialog() { return progressDialog_.exchange(nullptr); }

 protected:
  // The two steps of putting a replacement in place, each a call of its own
  // so that a test can make one fail: ReplaceFileW, and the move that puts
  // the replacement in place when ReplaceFileW has removed the original.
  virtual bool SwapInReplacement(const std::wstring& target, const std::wstring& replacement);
  virtual bool MoveReplacement(const std::wstring& replacement, const std::wstring& target);
  // Called right before a replacement checks that its target is still the
  // file read: a test changes the file here, as another program could.
  virtual void BeforeReplacing(const std::wstring& /*target*/) {}

 private:
  // A failed replacement that left the file's only copy under the new
  // file's name: the system's text for that failure names it. Replacements
  // run on the worker's thread only.
  struct KeptFile {
    DWORD error = 0;
    std::wstring keptFile;
  };
  KeptFile lastFailure_;
  // Whether the target is still the file its document read: the same file,
  // size and time of last write, and the same bytes.
  bool StillAsRead(const std::wstring& target, const PendingFile& pending);
  // The original's access list given to its replacement, where it can be.
  static void CarryAccessList(const std::wstring& target, const std::wstring& replacement);
  // The error code of a replacement refused because the file changed.
  DWORD changedError_ = 0;
  HWND hostWindow_ = nullptr;
  std::atomic<HWND> progressDialog_{nullptr};
};

}  // namespace tarnwick
