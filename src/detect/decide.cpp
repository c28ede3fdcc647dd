// The decision on open: three opinions combined by a fixed table.
#include "detect/decide.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "detect/legacy_detector.h"
#include "detect/nkf_guess.h"
#include "detect/unicode_detector.h"

namespace tarnwick {

KanjiCode KindFromGuessName(const char* name, const std::uint8_t* data, std::size_t size) {
  auto begins = [&](std::initializer_list<std::uint8_t> prefix) {
    if (size < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), data);
  };
  if (std::strcmp(name, "UTF-16") == 0) {
    if (begins({0xFE, 0xFF})) return KC_UTF16BE;
    if (begins({0xFF, 0xFE})) return KC_UTF16LE;
    return KC_UNKNOWN;
  }
  if (std::strcmp(name, "UTF-8") == 0) return begins({0xEF, 0xBB, 0xBF}) ? KC_UTF8 : KC_UTF8N;
  if (std::strcmp(name, "EUC-JP") == 0) return KC_EUC;
  if (std::strcmp(name, "ISO-2022-JP") == 0) return KC_JIS;
  if (std::strcmp(name, "Shift_JIS") == 0) return KC_SJIS;
  return KC_UNKNOWN;
}

KanjiCode CombineOpinions(KanjiCode unicode, KanjiCode legacy, KanjiCode guess) {
  switch (unicode) {
    case KC_UNKNOWN:
      if (legacy == KC_UNKNOWN || legacy == KC_BROKEN || legacy == KC_DATA) return guess;
      if (legacy == KC_EUCorSJIS) return KC_SJIS;
      return legacy;
    case KC_UTF8N:
      // Valid UTF-8 is ISO-2022-JP only when both others say so, and ASCII
      // only when the legacy detector says so and the guess does not say UTF-8.
      if (legacy == KC_JIS && guess == KC_JIS) return KC_JIS;
      if (guess == KC_UTF8N) return KC_UTF8N;
      if (legacy == KC_ASCII) return KC_ASCII;
      return KC_UTF8N;
    default:
      return unicode;
  }
}

namespace {

Opinions Decide(const std::uint8_t* data, std::uint32_t size, GuessFunction guess, bool everyOpinion) {
  Opinions o;
  if (size == 0) {
    o.unicode = o.legacy = KC_UNKNOWN;
    o.kind = KC_UTF8N;
    return o;
  }
  o.unicode = DetectUnicodeKind(data, size);
  if (o.unicode == KC_DATA) {
    o.kind = KC_DATA;
    return o;
  }
  if (!everyOpinion && o.unicode != KC_UNKNOWN && o.unicode != KC_UTF8N) {
    o.kind = o.unicode;  // a signature or a UTF encoding decides alone
    return o;
  }
  const GuessFunction guessOf = guess ? guess : &NkfGuessInputCode;
  if (!everyOpinion) {
    // Where the table's answer no longer depends on the opinion still
    // missing, that one is not asked: without a Unicode encoding a legacy
    // kind decides alone, and valid UTF-8 that the guess takes for UTF-8
    // stays UTF-8 whatever the legacy detector says.
    if (o.unicode == KC_UNKNOWN) {
      o.legacy = DetectLegacyKind(data);
      if (o.legacy != KC_UNKNOWN && o.legacy != KC_BROKEN && o.legacy != KC_DATA) {
        o.kind = CombineOpinions(o.unicode, o.legacy, KC_UNKNOWN);
        return o;
      }
      o.guessName = guessOf(data, size);
    } else {
      o.guessName = guessOf(data, size);
      const KanjiCode guessed = KindFromGuessName(o.guessName, data, size);
      if (guessed == KC_UTF8N) {
        o.kind = CombineOpinions(o.unicode, KC_UNKNOWN, guessed);
        return o;
      }
      o.legacy = DetectLegacyKind(data);
    }
  } else {
    o.legacy = DetectLegacyKind(data);
    o.guessName = guessOf(data, size);
  }
  o.kind = CombineOpinions(o.unicode, o.legacy, KindFromGuessName(o.guessName, data, size));
  return o;
}

}  // namespace

Opinions DecideKind(const std::uint8_t* data, std::uint32_t size, GuessFunction guess,
                    bool everyOpinion, const KindHint* hint) {
  if (hint) {
    // The byte order of a UTF-16 hint without mark is the Unicode
    // detector's, when it saw one.
    const KanjiCode unicode = hint->charset == HintedCharset::Utf16 && size != 0 ? DetectUnicodeKind(data, size)
                                                                                : KC_UNKNOWN;
    const KanjiCode hinted = KindUnderHint(hint->charset, data, size, unicode);
    const HintVerdict verdict = CheckUnderHint(hint->charset, hinted, data, size);
    if (verdict == HintVerdict::Taken) {
      Opinions o = everyOpinion ? Decide(data, size, guess, true) : Opinions{};
      if (everyOpinion) o.nulBytes = false;
      o.kind = hinted;
      o.decidedBy = DecidedBy::Hint;
      o.hint = verdict;
      o.hintedKind = hinted;
      return o;
    }
    Opinions o = DecideKind(data, size, guess, everyOpinion);
    o.hint = verdict;
    o.hintedKind = hinted;
    return o;
  }
  Opinions o = Decide(data, size, guess, everyOpinion);
  o.nulBytes = size != 0 && IsByteKind(o.kind) && std::memchr(data, 0, size) != nullptr;
  if (size == 0) o.decidedBy = DecidedBy::EmptyFile;
  else if (o.kind == o.unicode && SignatureLength(o.kind) != 0) o.decidedBy = DecidedBy::Signature;
  return o;
}

}  // namespace tarnwick
