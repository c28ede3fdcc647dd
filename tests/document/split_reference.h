// Splitting a document a byte at a time, with nothing but comparisons: the
// oracle that the unit tests and the fuzz target hold the splitting to.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "detect/kanji_code.h"

namespace tarnwick::testing {

using SplitLines = std::vector<std::pair<std::string, std::string>>;  // bytes, line end

// The lines a byte at a time: for byte kinds every CR, LF or CR LF ends a
// line; for UTF-16 kinds the same units, whole units after the signature.
inline SplitLines ReferenceSplit(const std::string& bytes, KanjiCode kind) {
  SplitLines lines;
  const std::size_t unit = IsUtf16Kind(kind) ? 2 : 1;
  std::size_t from = kind == KC_UTF8 ? 3 : (kind == KC_UTF16LE || kind == KC_UTF16BE) ? 2 : 0;
  from = std::min(from, bytes.size());
  const std::size_t valueAt = kind == KC_UTF16BE || kind == KC_UTF16BE_NOBOM ? 1 : 0;
  auto is = [&](std::size_t at, char value) {
    if (at + unit > bytes.size()) return false;
    if (unit == 1) return bytes[at] == value;
    return bytes[at + valueAt] == value && bytes[at + 1 - valueAt] == '\0';
  };
  std::size_t start = from;
  for (std::size_t at = from; at + unit <= bytes.size();) {
    if (!is(at, '\r') && !is(at, '\n')) {
      at += unit;
      continue;
    }
    const std::size_t eol = is(at, '\r') && is(at + unit, '\n') ? 2 * unit : unit;
    lines.emplace_back(bytes.substr(start, at - start), bytes.substr(at, eol));
    start = at = at + eol;
  }
  lines.emplace_back(bytes.substr(start), "");
  return lines;
}

}  // namespace tarnwick::testing
