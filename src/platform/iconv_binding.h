// The conversion library, reached through three entry points resolved at run
// time on Windows (from "Tarnwick_libiconv-2.dll" beside the module) and
// bound directly to the C library's iconv on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

struct IconvApi {
  void* (*open)(const char* to, const char* from);  // (void*)-1 on failure
  std::size_t (*convert)(void* cd, char** in, std::size_t* inLeft, char** out,
                         std::size_t* outLeft);     // (size_t)-1 on failure
  int (*close)(void* cd);
};

// Loads the library from the module directory once; later calls only report
// whether it is there. A missing entry point counts as a failed load.
bool LoadIconvLibrary(std::u16string_view moduleDirectory);
// The loaded entry points, or null before a successful load.
const IconvApi* LoadedIconv();
// Releases the library (module unload).
void UnloadIconvLibrary();

// Tests put entry points of their own in place (null restores the real ones).
void OverrideIconvForTesting(const IconvApi* api);

inline void* IconvFailed() { return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)); }

}  // namespace tarnwick
