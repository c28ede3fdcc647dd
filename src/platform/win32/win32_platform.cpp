// Win32 implementation of the platform seam. Files are read by mapping and
// replaced safely: the new content goes to a file beside the original, which
// is swapped in only after a complete, flushed write.
#include "platform/win32/win32_platform.h"

#include <shlwapi.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tarnwick {

std::wstring ToWide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

namespace {

HANDLE AsHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle AsNative(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// Runs an action that may call the system and so change the last error,
// keeping the error of the failure being reported.
template <typename Action>
void KeepingLastError(Action action) {
  const DWORD error = GetLastError();
  action();
  SetLastError(error);
}

// The directory part of a path, with its separator; empty for a bare name.
std::wstring DirectoryOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The path that writing to `path` reaches: the path itself, or for a
// symbolic link the file it points to, so that the link survives the swap.
std::wstring WriteTarget(const std::wstring& path, HANDLE opened, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(opened, buffer.data(),
                                                    static_cast<DWORD>(buffer.size()), 0);
    if (length == 0) return path;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length + 1, L'\0');
  }
}

// A new, empty file in `directory` that nobody else has opened.
HANDLE CreateTemporaryBeside(const std::wstring& directory, std::wstring& name) {
  static std::atomic<std::uint32_t> counter{0};
  const std::uint32_t seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[16];
    const std::uint32_t value = seed + counter.fetch_add(1) * 2654435761u;
    wsprintfW(suffix, L"%08lX", static_cast<unsigned long>(value));
    name = directory + L"~tw" + suffix + L".tmp";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  name.clear();
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool Win32Platform::OpenForRead(std::u16string_view path, NativeHandle& file) {
  HANDLE opened = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  file = AsNative(opened);
  return true;
}

bool Win32Platform::FileSize(NativeHandle file, std::uint64_t& size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(AsHandle(file), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  size = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
}

bool Win32Platform::CreateMapping(NativeHandle file, std::uint64_t size, NativeHandle& mapping) {
  // Unnamed, so that no other process can open it.
  HANDLE created = CreateFileMappingW(AsHandle(file), nullptr, PAGE_READONLY,
                                      static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
  if (created == nullptr) return false;
  mapping = AsNative(created);
  return true;
}

bool Win32Platform::MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) {
  if (size > std::numeric_limits<SIZE_T>::max()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  void* mapped = MapViewOfFile(AsHandle(mapping), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  if (mapped == nullptr) return false;
  view = static_cast<const std::uint8_t*>(mapped);
  return true;
}

bool Win32Platform::UnmapView(const std::uint8_t* view, std::uint64_t) {
  return UnmapViewOfFile(view) != FALSE;
}

bool Win32Platform::CloseMapping(NativeHandle mapping) { return CloseHandle(AsHandle(mapping)) != FALSE; }

bool Win32Platform::CloseFile(NativeHandle file) { return CloseHandle(AsHandle(file)) != FALSE; }

bool Win32Platform::FileIdentity(NativeHandle file, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(AsHandle(file), &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

namespace {

bool StampOf(HANDLE file, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  out = FileStamp{};
  out.known = true;
  out.volume = info.dwVolumeSerialNumber;
  out.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                           info.ftLastWriteTime.dwLowDateTime);
  return true;
}

}  // namespace

bool Win32Platform::ReadStamp(NativeHandle file, const std::uint8_t*, std::uint64_t size, FileStamp& out) {
  // The content is compared byte for byte at the replacement, while the
  // document still holds what it read: no hash is needed.
  return StampOf(AsHandle(file), out) && out.size == size;
}

bool Win32Platform::StillAsRead(const std::wstring& target, const PendingFile& pending) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FileStamp now;
  bool same = StampOf(file, now) && now.volume == pending.expected.volume && now.index == pending.expected.index &&
              now.size == pending.expected.size && now.modified == pending.expected.modified;
  // A write within the clock's tick leaves the time as it was: the bytes
  // themselves are compared.
  if (same && pending.asRead != nullptr && pending.asReadSize == now.size) {
    std::vector<std::uint8_t> block(1 << 16);
    for (std::uint64_t done = 0; same && done < now.size;) {
      DWORD got = 0;
      if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) || got == 0) {
        same = false;
        break;
      }
      same = std::memcmp(block.data(), pending.asRead + done, got) == 0 && done + got <= now.size;
      done += got;
    }
  }
  CloseHandle(file);
  return same;
}

bool Win32Platform::BeginReplace(std::u16string_view path, PendingFile& pending) {
  pending = PendingFile{};
  lastFailure_ = {};
  const std::wstring original = ToWide(path);
  std::wstring target = original;

  // Refuse exactly what opening the original with GENERIC_WRITE, share mode
  // 0, CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL would refuse, with the same
  // error, but without emptying it.
  const DWORD attributes = GetFileAttributesW(original.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A missing file would simply be created (the log file); a missing
    // directory fails as CREATE_ALWAYS would.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  } else {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_READONLY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // Locked by another program, or not ours to write.
    HANDLE probe = CreateFileW(original.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    target = WriteTarget(original, probe, attributes);
    CloseHandle(probe);
  }

  std::wstring temporary;
  HANDLE file = CreateTemporaryBeside(DirectoryOf(target), temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  pending.handle = AsNative(file);
  pending.target.assign(AsUtf16(target.c_str()), target.size());
  pending.temporary.assign(AsUtf16(temporary.c_str()), temporary.size());
  return true;
}

bool Win32Platform::Write(PendingFile& pending, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(AsHandle(pending.handle), bytes, chunk, &written, nullptr)) return false;
    if (written != chunk) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

bool Win32Platform::CommitReplace(PendingFile& pending) {
  const std::wstring target = ToWide(pending.target);
  const std::wstring temporary = ToWide(pending.temporary);
  if (!FlushFileBuffers(AsHandle(pending.handle))) {
    AbortReplace(pending);
    return false;
  }
  const BOOL closed = CloseHandle(AsHandle(pending.handle));
  pending.handle = kNoHandle;
  if (!closed) {
    AbortReplace(pending);
    return false;
  }

  // The target must still be the file its document read; another
  // program's change since is refused, and nothing of it is lost.
  changedError_ = 0;
  if (pending.expected.known) {
    BeforeReplacing(target);
    if (!StillAsRead(target, pending)) {
      changedError_ = ERROR_FILE_INVALID;
      SetLastError(ERROR_FILE_INVALID);
      AbortReplace(pending);
      return false;
    }
  }

  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (MoveFileExW(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      pending.temporary.clear();
      return true;
    }
    AbortReplace(pending);
    return false;
  }

  // ReplaceFileW keeps the original's attributes, security and creation
  // time; the access list is also given to the new file first, for a file
  // system where the swap would not carry it (Wine's keeps only the mode
  // the list stands for). What cannot be given costs nothing more.
  CarryAccessList(target, temporary);
  if (SwapInReplacement(target, temporary)) {
    pending.temporary.clear();
    return true;
  }
  const DWORD replaceError = GetLastError();
  // Without a backup name, a replacement that could not be renamed leaves
  // the original already removed: the new content is then the only copy, so
  // it is put in place by a plain move, and never deleted.
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (MoveReplacement(temporary, target)) {
      pending.temporary.clear();
      return true;
    }
    // The file now exists only under the new file's name, which the
    // failure's system text names so that the log shows where it is.
    lastFailure_ = {replaceError, temporary};
    pending.temporary.clear();
    SetLastError(replaceError);
    return false;
  }
  SetLastError(replaceError);
  AbortReplace(pending);
  return false;
}

void Win32Platform::CarryAccessList(const std::wstring& target, const std::wstring& replacement) {
  KeepingLastError([&] {
    DWORD needed = 0;
    GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) return;
    std::vector<std::uint8_t> descriptor(needed);
    if (GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
      SetFileSecurityW(replacement.c_str(), DACL_SECURITY_INFORMATION, descriptor.data());
  });
}

bool Win32Platform::SwapInReplacement(const std::wstring& target, const std::wstring& replacement) {
  return ReplaceFileW(target.c_str(), replacement.c_str(), nullptr,
                      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                      nullptr) != FALSE;
}

bool Win32Platform::MoveReplacement(const std::wstring& replacement, const std::wstring& target) {
  return MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
}

void Win32Platform::AbortReplace(PendingFile& pending) {
  KeepingLastError([&] {
    if (pending.handle != kNoHandle) CloseHandle(AsHandle(pending.handle));
    if (!pending.temporary.empty()) DeleteFileW(ToWide(pending.temporary).c_str());
  });
  pending.handle = kNoHandle;
  pending.temporary.clear();
}

bool Win32Platform::Exists(std::u16string_view path) {
  return PathFileExistsW(ToWide(path).c_str()) != FALSE;
}

bool Win32Platform::IsDirectory(std::u16string_view path) {
  return PathIsDirectoryW(ToWide(path).c_str()) != FALSE;
}

bool Win32Platform::RemoveFile(std::u16string_view path) {
  return DeleteFileW(ToWide(path).c_str()) != FALSE;
}

std::u16string Win32Platform::LastErrorText() {
  const DWORD code = GetLastError();
  if (changedError_ != 0 && changedError_ == code) {
    changedError_ = 0;
    return std::u16string(kChangedWhileWorking) + u"\r\n";
  }
  wchar_t text[4096] = {};
  // Inserts are left as they stand: there are no arguments to fill them.
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0x400,
                 text, 4096, nullptr);
  text[4095] = L'\0';
  std::u16string result(AsUtf16(text));
  if (!lastFailure_.keptFile.empty() && lastFailure_.error == code) {
    result += u"ファイルの内容は次のファイルにだけ残っています: ";
    result.append(AsUtf16(lastFailure_.keptFile.c_str()), lastFailure_.keptFile.size());
    result += u"\r\n";
  }
  SetLastError(code);
  return result;
}

std::uint32_t Win32Platform::TickCount() { return GetTickCount(); }

void Win32Platform::SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

namespace {

UINT BoxType(BoxStyle style) {
  switch (style) {
    case BoxStyle::Plain: return MB_OK;
    case BoxStyle::Information: return MB_OK | MB_ICONINFORMATION;
    case BoxStyle::Warning: return MB_OK | MB_ICONWARNING;
    case BoxStyle::Error: return MB_OK | MB_ICONERROR;
    case BoxStyle::Question: return MB_YESNO | MB_ICONQUESTION;
  }
  return MB_OK;
}

}  // namespace

BoxAnswer Win32Platform::ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                                 BoxStyle style) {
  HWND window = owner == BoxOwner::Host ? hostWindow_
                : owner == BoxOwner::Progress ? ProgressDialog()
                                              : nullptr;
  const int pressed = MessageBoxW(window, ToWide(text).c_str(), ToWide(caption).c_str(), BoxType(style));
  // A box that could not be shown (0) answers a question with No.
  if (style != BoxStyle::Question) return BoxAnswer::Ok;
  return pressed == IDYES ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace tarnwick
