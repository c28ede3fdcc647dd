// Eight bytes at a time in a 64-bit word: what the detectors' fast paths
// share for skipping runs of plain bytes without a branch a byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnwick::word {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHigh = 0x8080808080808080u;

// Eight bytes, the byte at the lowest address in the lowest bits.
inline std::uint64_t Load(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Bit 7 of the bytes that are zero: nonzero exactly when one is, and the
// lowest bit set marks the first (borrows only run upwards from it).
inline constexpr std::uint64_t ZeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHigh; }

// Bit 7 of the bytes equal to value, as ZeroBytes.
inline constexpr std::uint64_t BytesEqual(std::uint64_t w, std::uint8_t value) {
  return ZeroBytes(w ^ (kOnes * value));
}

// Bit 7 of the bytes outside 21-7E (the graphic 7-bit bytes), as ZeroBytes:
// nonzero exactly when one is, the lowest bit set marking the first.
inline constexpr std::uint64_t NotGraphic(std::uint64_t w) {
  // (w + 1) sets a byte's high bit for 7F; bytes from 80 up have it already.
  const std::uint64_t above = (w | (w + kOnes)) & kHigh;
  const std::uint64_t below = (w - kOnes * 0x21) & ~w & kHigh;
  return above | below;
}

}  // namespace tarnwick::word
