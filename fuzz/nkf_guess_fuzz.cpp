// The nkf-style guess on any bytes: no crash, no sanitizer report, and a name
// from its fixed list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detect/nkf_guess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so that a read past the end is reported.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  const char* name = tarnwick::NkfGuessInputCode(copy, size);
  std::free(copy);
  static const char* const kNames[] = {"ISO-2022-JP", "EUC-JP", "Shift_JIS", "UTF-8", "UTF-16", "UTF-32", ""};
  for (const char* known : kNames)
    if (name != nullptr && std::strcmp(name, known) == 0) return 0;
  std::fprintf(stderr, "NkfGuessInputCode gave \"%s\"\n", name ? name : "(null)");
  std::abort();
}
