// Base64 both ways: unpadded for UTF-7 runs, padded as rg --json writes it.
#include "platform/base64.h"

#include <cstdint>
#include <utility>

namespace tarnwick {

std::string EncodeBase64NoPad(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact length, rounded up: 1 byte gives 6 / 3 = 2 letters, 2 bytes 10 / 3 = 3, and 3 bytes
  // 14 / 3 = 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Through unsigned char first: where char is signed, a byte from 0x80 up would otherwise extend
  // its sign over the neighbouring bits.
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // "M" (0x4D) gives the values 19 and 16, so "TQ"; "Ma" gives "TWE".
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Decodes into a local string that is moved to `out` only at the end, which keeps `out` as it was
// on failure. Empty text succeeds with empty bytes.
bool DecodeBase64(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Anywhere else "=" falls through to the letter lookup, which gives -1 and refuses the text.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad != 0) return false;  // nothing after padding
      v[k] = Base64Value(static_cast<unsigned char>(c));
      if (v[k] < 0) return false;
    }
    const unsigned group = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                           (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    bytes += static_cast<char>((group >> 16) & 0xFF);
    // Each "=" takes one byte off the group: "TWE=" gives two bytes, "TQ==" only one.
    if (pad < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (pad < 1) bytes += static_cast<char>(group & 0xFF);
  }
  out = std::move(bytes);
  return true;
}

}  // namespace tarnwick
