// The byte-oriented Japanese codes: ASCII, ISO-2022-JP, EUC-JP, Shift_JIS,
// with a few errors (broken) or too many (data); four recognisers, one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detect/kanji_code.h"

namespace tarnwick {

// text is zero-terminated; the bytes before the first zero are examined.
// `examined`, when given, receives how many bytes were examined: the length
// of the text before its first zero. `bound`, when known, is the size of the
// buffer, after which a zero follows: the text is no longer.
inline constexpr std::size_t kUnknownLength = ~std::size_t{0};
KanjiCode DetectLegacyKind(const std::uint8_t* text, std::size_t* examined = nullptr,
                           std::size_t bound = kUnknownLength);

// How many threads one detection of a text of `from` bytes or more may use
// (1 at first): the answer is the same, sooner.
void SetLegacyDetectorThreads(unsigned threads, std::size_t from = std::size_t{32} << 20);

}  // namespace tarnwick
