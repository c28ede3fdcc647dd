// Base64 with the standard alphabet, for every place that meets it: UTF-7
// runs (written without padding, read back letter by letter), MIME encoded
// words in the nkf guess, and the "bytes" of rg --json (padded).
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The value (0 to 63) of a letter of the alphabet A-Z, a-z, 0-9, "+", "/";
// -1 for any other byte ("=" included).
constexpr int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
constexpr bool IsBase64Letter(unsigned char c) { return Base64Value(c) >= 0; }

// Three bytes a group of four letters, most significant six bits first; a
// last group of one byte gives two letters, of two bytes three, the missing
// low bits zero. No "=" is written.
std::string EncodeBase64NoPad(std::string_view bytes);

// Padded base64 (a length divisible by four, at most two "=" at the very
// end). False, with `out` untouched, for anything else.
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace tarnwick
