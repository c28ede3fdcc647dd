// Byte-order marks and the UTF encodings: UTF-8 (±signature), UTF-7, UTF-16
// in either byte order (±mark), binary data, or unknown; one pass.
#pragma once

#include <cstdint>

#include "detect/kanji_code.h"

namespace tarnwick {

// data must be followed by at least five readable zero bytes (a document's
// buffer carries six); size is the number of content bytes.
KanjiCode DetectUnicodeKind(const std::uint8_t* data, std::uint32_t size);

// Whether DetectUnicodeKind would say KC_UTF7, asked cheaply: most texts
// are ruled out by the UTF-7 check alone, which for a text without "+"
// need not run at all. The same padding is required.
bool DetectsUtf7(const std::uint8_t* data, std::uint32_t size);

}  // namespace tarnwick
