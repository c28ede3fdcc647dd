// On Windows the conversion library is GNU libiconv built as
// "Tarnwick_libiconv-2.dll" and shipped beside the plug-in; it is loaded
// from there by full path, never searched for, so that no other copy of
// libiconv on the machine is picked up.
#include <windows.h>

#include <string>

#include "platform/iconv_binding.h"
#include "platform/win32/win32_platform.h"

namespace tarnwick {
namespace {

HMODULE library = nullptr;
IconvApi api{};
const IconvApi* overridden = nullptr;

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool LoadIconvLibrary(std::u16string_view moduleDirectory) {
  if (library != nullptr) return true;
  const std::wstring path = ToWide(moduleDirectory) + L"Tarnwick_libiconv-2.dll";
  HMODULE loaded = LoadLibraryW(path.c_str());
  if (loaded == nullptr) return false;
  IconvApi resolved{Resolve<decltype(IconvApi::open)>(loaded, "libiconv_open"),
                    Resolve<decltype(IconvApi::convert)>(loaded, "libiconv"),
                    Resolve<decltype(IconvApi::close)>(loaded, "libiconv_close")};
  if (resolved.open == nullptr || resolved.convert == nullptr || resolved.close == nullptr) {
    FreeLibrary(loaded);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  api = resolved;
  library = loaded;
  return true;
}

const IconvApi* LoadedIconv() {
  if (overridden != nullptr) return overridden;
  return library != nullptr ? &api : nullptr;
}

void OverrideIconvForTesting(const IconvApi* replacement) { overridden = replacement; }

void UnloadIconvLibrary() {
  if (library == nullptr) return;
  FreeLibrary(library);
  library = nullptr;
  api = IconvApi{};
}

}  // namespace tarnwick
