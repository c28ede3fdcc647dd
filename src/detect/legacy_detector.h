// The byte-oriented Japanese codes: ASCII, ISO-2022-JP, EUC-JP, Shift_JIS,
// with a few errors (broken) or too many (data); four recognisers, one pass.
#pragma once

#include <cstdint>

#include "detect/kanji_code.h"

namespace tarnwick {

// text is zero-terminated; the bytes before the first zero are examined.
KanjiCode DetectLegacyKind(const std::uint8_t* text);

}  // namespace tarnwick
