// The plug-in's face to the editor: the filter table and version queries,
// the Setup filter, and the module's start and end. Replace lives with the
// progress dialog. Nothing is thrown across these entries.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/win32/host_module.h"
#include "job/setup.h"
#include "platform/iconv_binding.h"

namespace tarnwick::host {
namespace {

Module module;

// One record of the filter table. The editor reads the 32-bit layout: 20
// bytes with 4-byte pointers, which the i686 build has exactly. The x86_64
// build keeps the same fields in their natural layout (8-byte pointers, so
// 40 bytes); the size field always holds the record's own size.
struct FilterRecord {
  std::uint32_t size;
  const char* exportName;
  const char* firstName;
  const char* secondName;
  std::uint8_t flags;  // 9 for both filters
  std::uint8_t reserved;
  std::uint8_t padding[2];
};
#if defined(__i386__)
static_assert(sizeof(FilterRecord) == 20);
static_assert(offsetof(FilterRecord, exportName) == 4);
static_assert(offsetof(FilterRecord, firstName) == 8);
static_assert(offsetof(FilterRecord, secondName) == 12);
static_assert(offsetof(FilterRecord, flags) == 16);
static_assert(offsetof(FilterRecord, reserved) == 17);
#endif

constexpr char kFilterName[] = "Tarnwick";
constexpr std::uint32_t kRecordSize = sizeof(FilterRecord);
const FilterRecord kFilterTable[] = {
    {kRecordSize, "Replace", kFilterName, kFilterName, 9, 0, {0, 0}},
    {kRecordSize, "Setup", kFilterName, kFilterName, 9, 0, {0, 0}},
    {0, nullptr, nullptr, nullptr, 0, 0, {0, 0}},
};

constexpr std::uint32_t kInterfaceVersion = 0x00020032;
constexpr SIZE_T kSetupResultSize = 128;
constexpr int kSetupResultChars = 64;

// The module's path up to and including its last backslash. The path is
// read into a buffer that doubles until a read leaves room to spare, since
// a read that fills it may have been cut off.
std::u16string ReadModuleDirectory(HINSTANCE instance) {
  for (DWORD capacity = MAX_PATH; capacity <= 0x10000; capacity *= 2) {
    std::wstring path(capacity, L'\0');
    const DWORD length = GetModuleFileNameW(instance, path.data(), capacity);
    if (length == 0) return {};  // unreadable: no directory, so no log and no library
    if (length >= capacity - 1) continue;
    path.resize(length);
    const auto slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    return std::u16string(AsUtf16(path.c_str()), slash + 1);
  }
  return {};
}

}  // namespace

Module& TheModule() { return module; }

}  // namespace tarnwick::host

using tarnwick::host::TheModule;

extern "C" {

const void* EnumHidemaruFilter() { return tarnwick::host::kFilterTable; }

DWORD HidemaruFilterGetVersion() { return tarnwick::host::kInterfaceVersion; }

// The result block belongs to the editor once returned.
HGLOBAL Setup(HWND window, wchar_t* baseDirectory) {
  using namespace tarnwick;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, host::kSetupResultSize);
  if (block == nullptr) {
    const DWORD error = GetLastError();
    wchar_t text[256];
    wsprintfW(text, L"Tarnwick.hmf: Not enough memory, size=%u error-code=%u",
              static_cast<unsigned>(host::kSetupResultSize), static_cast<unsigned>(error));
    MessageBoxW(window, text, AsWide(kCaption), MB_ICONERROR);
    return nullptr;
  }
  auto* result = static_cast<wchar_t*>(GlobalLock(block));
  if (result != nullptr) lstrcpynW(result, L"ERROR", host::kSetupResultChars);

  SetupResult outcome = SetupResult::Failed;
  try {
    host::Module& module = TheModule();
    module.platform.SetHostWindow(window);
    outcome = SetupJob(module.job, baseDirectory != nullptr ? AsUtf16(baseDirectory) : nullptr);
  } catch (...) {
    outcome = SetupResult::Failed;
  }

  if (result != nullptr) {
    if (outcome == SetupResult::Ready) lstrcpynW(result, L"SUCCESS", host::kSetupResultChars);
    GlobalUnlock(block);
  }
  return block;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  using namespace tarnwick;
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      host::Module& module = TheModule();
      module.instance = instance;
      module.job.moduleDirectory = host::ReadModuleDirectory(instance);
      module.job.pathStyle = PathStyle::Windows;
      // Only what the loader lock allows: no window, no other module. The
      // progress bar's class is registered by the first Replace.
      return TRUE;
    }
    case DLL_PROCESS_DETACH:
      UnloadIconvLibrary();
      return TRUE;
    default:
      return TRUE;
  }
}

}  // extern "C"
