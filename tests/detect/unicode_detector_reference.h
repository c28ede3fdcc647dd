// The Unicode detector as its rules read, one offset at a time over a padded
// copy, with the votes of the repertoire module: the oracle that the unit
// tests and the fuzz target hold the word-at-a-time detector to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detect/kanji_code.h"
#include "detect/repertoire.h"

namespace tarnwick::testing {

// Runs the UTF-8, UTF-7 and two UTF-16 checks side by side, then ranks the survivors: UTF-8 with
// its UTF-7 refinement, a living chain, and last the bare mark.
inline KanjiCode ReferenceUnicodeKind(const std::string& bytes) {
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  std::vector<std::uint8_t> d(bytes.begin(), bytes.end());
  // The zeros keep the look-ahead inside the vector and, being no continuation bytes, make a
  // sequence cut off by the end fail.
  d.resize(size + 6, 0);
  if (size == 1 && d[0] == 0) return KC_DATA;
  char mark = 0, chain1 = 0, chain2 = 0;
  bool signature = false;
  int skip = 0;
  if (size >= 2 && d[0] == 0xFE && d[1] == 0xFF) {
    mark = chain1 = chain2 = 'b';
  } else if (size >= 2 && d[0] == 0xFF && d[1] == 0xFE) {
    mark = chain1 = chain2 = 'l';
  } else if (size >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
    signature = true;
    skip = 3;
  }
  bool alive1 = true, alive2 = true;
  // Clearing the mark too is what turns FE FF 00 into KC_UNKNOWN instead of KC_UTF16BE.
  if (size % 2 == 1) {
    alive1 = alive2 = false;
    mark = 0;
  }
  if (size >= 2 && d[0] == 0 && d[1] == 0) return KC_DATA;
  bool utf8 = true, utf7 = true, shift = false;
  std::uint64_t tally = 0;
  const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint32_t i = 0; i < size; ++i) {
    if (utf8) {
      if (skip > 0) {
        --skip;
      } else {
        const std::uint8_t b = d[i];
        int k = 0;
        if (b >= 0x01 && b <= 0x7F) k = 1;
        else if (b >= 0xC0 && b <= 0xDF) k = 2;
        else if (b >= 0xE0 && b <= 0xEF) k = 3;
        else if (b >= 0xF0 && b <= 0xF7) k = 4;
        else if (b >= 0xF8 && b <= 0xFB) k = 5;
        else if (b >= 0xFC && b <= 0xFD) k = 6;
        // Setting k to 0 marks the sequence as bad and also ends this loop.
        for (int j = 1; j < k; ++j)
          if (d[i + j] < 0x80 || d[i + j] > 0xBF) k = 0;
        if (k == 0) utf8 = false;
        else skip = k - 1;
      }
    }
    const auto unit = static_cast<std::uint16_t>((d[i] << 8) | d[i + 1]);
    // A mark is not put to the vote: U+FEFF is in neither repertoire and would end the chain it
    // has just started.
    if (alive1 && i % 2 == 0 && (i != 0 || chain1 == 0)) {
      chain1 = Cp932Set::ByteOrderVote(unit, chain1);
      alive1 = chain1 != 'n';
    }
    if (alive2 && i % 2 == 0 && (i != 0 || chain2 == 0)) {
      chain2 = EucJpMsSet::ByteOrderVote(unit, chain2);
      alive2 = chain2 != 'n';
    }
    // A letter inside a shift counts 2, other accepted bytes 1: "+AAA-" gives 1 + 6 + 1 = 8 of 10,
    // enough for the 0.75 below.
    if (utf7) {
      const std::uint8_t c = d[i];
      if (c >= 0x80) utf7 = false;
      else if (c == '+') shift = true, tally += 1;
      else if (c == '-') shift = false, tally += 1;
      else if (!shift) tally += 1;
      else if (base64.find(static_cast<char>(c)) != std::string::npos) tally += 2;
      else utf7 = false;
    }
  }
  if (utf8) {
    if (signature) return KC_UTF8;
    // Empty input divides 0 by 0; the resulting NaN fails the comparison, leaving KC_UTF8N.
    if (utf7 && static_cast<double>(tally) / (2.0 * size) >= 0.75) return KC_UTF7;
    return KC_UTF8N;
  }
  // A mark's letter outranks a voted one, and big-endian outranks little-endian: 'B' against 'L'
  // gives KC_UTF16BE_NOBOM. Chains still at 0 decide nothing.
  if (alive1 || alive2) {
    const char a = alive1 ? chain1 : 'n', b = alive2 ? chain2 : 'n';
    if (a == 'b' || b == 'b') return KC_UTF16BE;
    if (a == 'l' || b == 'l') return KC_UTF16LE;
    if (a == 'B' || b == 'B') return KC_UTF16BE_NOBOM;
    if (a == 'L' || b == 'L') return KC_UTF16LE_NOBOM;
    return KC_UNKNOWN;
  }
  return mark == 'b' ? KC_UTF16BE : mark == 'l' ? KC_UTF16LE : KC_UNKNOWN;
}

}  // namespace tarnwick::testing
