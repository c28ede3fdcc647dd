// On POSIX the C library's iconv serves under the same charset names.
#include <iconv.h>

#include "platform/iconv_binding.h"

namespace tarnwick {
namespace {

void* Open(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  return cd == reinterpret_cast<iconv_t>(-1) ? IconvFailed() : static_cast<void*>(cd);
}
std::size_t Convert(void* cd, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft) {
  return iconv(static_cast<iconv_t>(cd), in, inLeft, out, outLeft);
}
int Close(void* cd) { return iconv_close(static_cast<iconv_t>(cd)); }

constexpr IconvApi kApi{&Open, &Convert, &Close};
const IconvApi* g_override = nullptr;

}  // namespace

bool LoadIconvLibrary(std::u16string_view) { return true; }
const IconvApi* LoadedIconv() { return g_override ? g_override : &kApi; }
void OverrideIconvForTesting(const IconvApi* api) { g_override = api; }
void UnloadIconvLibrary() {}

}  // namespace tarnwick
