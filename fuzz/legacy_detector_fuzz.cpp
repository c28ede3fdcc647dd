// DetectLegacyKind on any bytes made into a zero-terminated text, held to the
// byte-at-a-time reference. A difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "detect/legacy_detector.h"
#include "detect/legacy_detector_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the bytes and one terminator: a read past the terminator is an
  // AddressSanitizer report. Zero bytes inside are left in place.
  std::vector<std::uint8_t> text(data, data + size);
  text.push_back(0);
  const tarnwick::KanjiCode kind = tarnwick::DetectLegacyKind(text.data());
  const tarnwick::KanjiCode expected =
      tarnwick::testing::ReferenceLegacyKind(std::string(reinterpret_cast<const char*>(data), size));
  if (kind != expected) {
    std::fprintf(stderr, "DetectLegacyKind gave %d, the reference %d\n", kind, expected);
    std::abort();
  }
  return 0;
}
