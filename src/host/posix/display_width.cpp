// Terminal columns of text (the ranges of Unicode's East Asian Width W and
// F, and of the marks that take no column), for lines cut to the screen.
#include "host/posix/display_width.h"

#include <vector>

namespace tarnwick {
namespace {

struct Range {
  char32_t first, last;
};

// Wide (W) and fullwidth (F) blocks, merged where they touch.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks, variation selectors and format characters.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

bool In(const Range* begin, const Range* end, char32_t c) {
  for (const Range* r = begin; r != end; ++r) {
    if (c >= r->first && c <= r->last) return true;
  }
  return false;
}

// The code points of a UTF-8 text, each with the bytes it takes (a byte
// that begins no character is a character of its own).
struct Character {
  std::size_t at, length;
  char32_t c;
};

std::vector<Character> Characters(std::string_view s) {
  std::vector<Character> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({i, n, c});
    i += n;
  }
  return out;
}

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // "…", one column

}  // namespace

std::size_t CharacterWidth(char32_t c) {
  if (c == '\t') return 8;  // at most: to the next stop of eight
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (In(std::begin(kZero), std::end(kZero), c)) return 0;
  return In(std::begin(kWide), std::end(kWide), c) ? 2 : 1;
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (const Character& ch : Characters(utf8)) width += CharacterWidth(ch.c);
  return width;
}

std::string FitHead(std::string_view utf8, std::size_t columns) {
  if (DisplayWidth(utf8) <= columns) return std::string(utf8);
  if (columns == 0) return {};
  std::size_t width = 0, end = 0;
  for (const Character& ch : Characters(utf8)) {
    const std::size_t w = CharacterWidth(ch.c);
    if (width + w > columns - 1) break;
    width += w;
    end = ch.at + ch.length;
  }
  return std::string(utf8.substr(0, end)) + kEllipsis;
}

std::string FitTail(std::string_view utf8, std::size_t columns) {
  if (DisplayWidth(utf8) <= columns) return std::string(utf8);
  if (columns == 0) return {};
  const std::vector<Character> chars = Characters(utf8);
  std::size_t width = 0, start = utf8.size();
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    const std::size_t w = CharacterWidth(it->c);
    if (width + w > columns - 1) break;
    width += w;
    start = it->at;
  }
  return kEllipsis + std::string(utf8.substr(start));
}

}  // namespace tarnwick
