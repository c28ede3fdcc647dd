// DetectUnicodeKind on any bytes, followed by the six zero bytes it may read,
// held to the byte-at-a-time reference. A difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detect/unicode_detector.h"
#include "detect/unicode_detector_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so that AddressSanitizer sees any read past the
  // padding.
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + 6, 0);
  const tarnwick::KanjiCode kind = tarnwick::DetectUnicodeKind(padded.data(), static_cast<std::uint32_t>(size));
  const tarnwick::KanjiCode expected =
      tarnwick::testing::ReferenceUnicodeKind(std::string(reinterpret_cast<const char*>(data), size));
  if (kind != expected) {
    std::fprintf(stderr, "DetectUnicodeKind gave %d, the reference %d\n", kind, expected);
    std::abort();
  }
  return 0;
}
