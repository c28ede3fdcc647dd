// The legacy detector's four recognisers as their grammar reads, a byte at a
// time with plain integers and switches: the oracle that the unit tests and
// the fuzz target hold the pair-stepping detector to. Bytes from the first
// zero on are ignored, as the detector ignores them.
#pragma once

#include <string>

#include "detect/kanji_code.h"

namespace tarnwick::testing {

// Runs four recognisers side by side over the bytes, each with its own state, then settles their
// verdicts into one KanjiCode. The loop only gathers raw verdict numbers, completed characters,
// resets and weights. After it, the error ratio may turn a verdict into broken or data, the
// precedence rules pick one number, and the last switch maps that to a kind. The order matters,
// because the choice works on verdicts already corrected.
inline KanjiCode ReferenceLegacyKind(const std::string& input) {
  struct Rec {
    // A verdict of -1 means the recogniser claims nothing. Resets count recoveries from failure,
    // and weight serves only to compare EUC-JP with Shift_JIS.
    int state = 0, verdict = -1, chars = 0, resets = 0, weight = 0;
  } ascii, jis, euc, sjis;
  bool kata = false, x0212 = false, set3 = false;
  enum { kGround, kFailed, kEscape, kEscDollar, kEscParen, kEscAmp, kEscDollarParen, kEscAmpAt, kKanji1, kKanji2,
         kRoman, kKana, kLead, kKanaSeen, kSet3First, kSet3Second };
  // Failing wipes the verdict at once, but the reset is counted only at the next byte. A failure
  // on the last byte therefore leaves -1 and no reset.
  auto fail = [](Rec& r) { r.state = kFailed, r.verdict = -1; };
  for (unsigned char c : input) {
    if (c == 0) break;
    const bool printable = c >= 0x20 && c <= 0x7E, high = c >= 0x80, graphic = c >= 0x21 && c <= 0x7E;
    // ASCII
    if (ascii.state == kGround) {
      // ASCII has no way out of kFailed, so one high byte rules it out for the rest of the text.
      // Control bytes neither fail it nor earn a verdict.
      if (printable) ascii.verdict = 1;
      else if (high) fail(ascii);
    }
    // ISO-2022-JP
    switch (jis.state) {
      case kGround:
      case kRoman:
        if (c == 0x1B) jis.state = kEscape;
        else if (high) fail(jis);
        break;
      case kEscape:
        if (c == '$') jis.state = kEscDollar;
        else if (c == '(') jis.state = kEscParen;
        else if (c == '&') jis.state = kEscAmp;
        else fail(jis);
        break;
      case kEscDollar:
        // The designation alone sets the verdict, before any character follows, and replaces an
        // earlier one.
        if (c == '@') jis.state = kKanji1, jis.verdict = kata ? 6 : x0212 ? 7 : 5;
        else if (c == 'B') jis.state = kKanji1, jis.verdict = kata ? 10 : x0212 ? 11 : 9;
        else if (c == '(') jis.state = kEscDollarParen;
        else fail(jis);
        break;
      case kEscParen:
        // Roman is recorded only when nothing better is known, and ESC ( B changes the mode
        // without touching the verdict.
        if (c == 'J') jis.state = kRoman, jis.verdict = jis.verdict == -1 ? 2 : jis.verdict;
        else if (c == 'B') jis.state = kRoman;
        else if (c == 'I') jis.state = kKana, kata = true, jis.verdict = 3;
        else fail(jis);
        break;
      case kEscDollarParen:
        if (c == 'D') {
          jis.state = kKanji1;
          x0212 = true;
          jis.verdict = jis.verdict == 5 ? 7 : jis.verdict == 9 ? 11 : 4;
        } else {
          fail(jis);
        }
        break;
      case kEscAmp:
        if (c == '@') jis.state = kEscAmpAt;
        else fail(jis);
        break;
      case kEscAmpAt:
        // The announcement must be followed directly by another escape. Its 13 or 14 lasts only
        // until a designation overwrites it, so ESC & @ ESC $ B ends as 9.
        if (c == 0x1B) jis.state = kEscape, jis.verdict = x0212 ? 14 : 13;
        else fail(jis);
        break;
      case kKanji1:
        if (c == 0x1B) jis.state = kEscape;
        else if (graphic) jis.state = kKanji2;
        else if (c == 0x0E) jis.state = kKana;
        else fail(jis);
        break;
      case kKanji2:
        if (graphic) jis.state = kKanji1, ++jis.chars;
        else fail(jis);
        break;
      case kKana:
        if (c == 0x1B) jis.state = kEscape;
        else if (c == 0x0F) jis.state = kKanji1;
        else if (c >= 0x21 && c <= 0x5F) {
        } else fail(jis);
        break;
      case kFailed:
        // The byte after a failure is used up unread, whatever it is. With CR LF in two-byte mode,
        // CR fails and LF is swallowed, so an ESC after them is parsed normally.
        jis.state = kGround, ++jis.resets;
        break;
    }
    // EUC-JP
    switch (euc.state) {
      case kGround:
        if (c < 0x80) {
        } else if (c >= 0xA1 && c <= 0xFE) euc.state = kLead;
        else if (c == 0x8E) euc.state = kKanaSeen;
        else if (c == 0x8F) euc.state = kSet3First;
        else fail(euc);
        break;
      case kLead:
        if (c >= 0xA1 && c <= 0xFE) euc.state = kGround, ++euc.chars, euc.weight += 2, euc.verdict = set3 ? 17 : 16;
        else fail(euc);
        break;
      case kKanaSeen:
        if (c >= 0xA1 && c <= 0xDF) euc.state = kGround, ++euc.chars, euc.weight += 3, euc.verdict = 16;
        else fail(euc);
        break;
      case kSet3First:
        if (c >= 0xA1 && c <= 0xFE) euc.state = kSet3Second;
        else fail(euc);
        break;
      case kSet3Second:
        if (c >= 0xA1 && c <= 0xFE) euc.state = kGround, ++euc.chars, euc.weight += 3, set3 = true, euc.verdict = 17;
        else fail(euc);
        break;
      case kFailed:
        euc.state = kGround, ++euc.resets;
        break;
    }
    // Shift_JIS
    switch (sjis.state) {
      case kGround:
        if (c < 0x80) {
        } else if (c >= 0xA1 && c <= 0xDF) sjis.weight += 1, sjis.verdict = 19;
        else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) sjis.state = kLead;
        else fail(sjis);
        break;
      case kLead:
        if ((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC))
          sjis.state = kGround, ++sjis.chars, sjis.weight += 2, sjis.verdict = 19;
        else fail(sjis);
        break;
      case kFailed:
        sjis.state = kGround, ++sjis.resets;
        break;
    }
  }
  // At most one recogniser is corrected, JIS first. Requiring characters avoids a division by zero
  // and keeps JIS out of plain Shift_JIS or EUC-JP text, where it resets but completes nothing.
  if (jis.resets > 0 && jis.chars > 0) {
    // Integer division truncates: 1 reset in 9 characters gives 11 and counts as few, 1 in 8 gives
    // 12 and does not.
    const bool few = jis.resets * 100 / jis.chars < 12;
    if (jis.verdict >= 5 && jis.verdict <= 7) jis.verdict = few ? 8 : 21;
    else if (jis.verdict >= 9 && jis.verdict <= 11) jis.verdict = few ? 12 : 21;
    else if (jis.verdict == 13 || jis.verdict == 14) jis.verdict = few ? 15 : 21;
  } else if (sjis.verdict != -1 && sjis.resets > 0 && sjis.chars > 0) {
    sjis.verdict = sjis.resets * 100 / sjis.chars < 12 ? 20 : 21;
  } else if (euc.verdict != -1 && euc.resets > 0 && euc.chars > 0) {
    euc.verdict = euc.resets * 100 / euc.chars < 12 ? 18 : 21;
  }
  int v = -1;
  if (jis.verdict == -1 && euc.verdict == -1 && sjis.verdict == -1 && ascii.verdict == 1) v = 1;
  else if (euc.verdict != -1 && sjis.verdict != -1) {
    // Weight wins only if the character count does not contradict it. For B1 B2 B3, EUC-JP has
    // weight 2 and one character, Shift_JIS weight 3 and none, so the counts decide for EUC-JP.
    // The result 0 needs both to be equal.
    if (euc.weight > sjis.weight && euc.chars >= sjis.chars) v = euc.verdict;
    else if (euc.weight < sjis.weight && euc.chars <= sjis.chars) v = sjis.verdict;
    else if (euc.chars > sjis.chars) v = euc.verdict;
    else if (euc.chars < sjis.chars) v = sjis.verdict;
    else v = 0;
  } else if (euc.verdict != -1) v = euc.verdict;
  else if (sjis.verdict != -1) v = sjis.verdict;
  else v = jis.verdict;
  switch (v) {
    case 0: return KC_EUCorSJIS;
    case 1: return KC_ASCII;
    case 8: case 12: case 15: case 18: case 20: return KC_BROKEN;
    case 16: case 17: return KC_EUC;
    case 19: return KC_SJIS;
    case 21: return KC_DATA;
    case -1: return KC_UNKNOWN;
    default: return KC_JIS;
  }
}

}  // namespace tarnwick::testing
