// The repertoires as 65,536-bit bitmaps, for code that tests a unit per byte
// pair of a whole file and cannot afford a call per test (the Unicode
// detector). Everyone else uses the functions of repertoire.h.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick::repertoire {

using Bitmap = std::array<std::uint64_t, 65536 / 64>;

// Built at compile time from the generated run tables (repertoire.cpp).
extern const Bitmap kCp932Bitmap;
extern const Bitmap kEucJpMsBitmap;

inline bool Contains(const Bitmap& set, std::uint16_t unit) {
  return (set[unit >> 6] >> (unit & 63u)) & 1u;
}

inline std::uint16_t Swapped(std::uint16_t unit) {
  return static_cast<std::uint16_t>((unit >> 8) | (unit << 8));
}

}  // namespace tarnwick::repertoire
