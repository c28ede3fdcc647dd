// Deciding a file's charset kind from its bytes: the Unicode detector, the
// legacy detector and the nkf-style guess, combined by a fixed table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detect/kanji_code.h"
#include "detect/kind_hint.h"

namespace tarnwick {

// The guess: from a file's bytes, nkf's name for its input code.
using GuessFunction = const char* (*)(const std::uint8_t* data, std::size_t size);

// The kind a guessed name stands for, given the content's first bytes
// (the content followed by its zero padding).
KanjiCode KindFromGuessName(const char* name, const std::uint8_t* data, std::size_t size);
// The combining table.
KanjiCode CombineOpinions(KanjiCode unicode, KanjiCode legacy, KanjiCode guess);

// What settled the kind, for the user who asks.
enum class DecidedBy {
  EmptyFile,   // an empty file is KC_UTF8N
  Hint,        // the charset the user named
  Signature,   // a byte-order mark (KC_UTF8, KC_UTF16BE, KC_UTF16LE)
  Detectors,   // the opinions, combined by the table
};

// The three opinions on a buffer (followed by six zero bytes), and the result.
struct Opinions {
  KanjiCode unicode = KC_UNKNOWN;
  KanjiCode legacy = KC_UNKNOWN;
  const char* guessName = "";
  KanjiCode kind = KC_UNKNOWN;
  // The kind is one read byte by byte, but the content holds a NUL byte,
  // which no text in these kinds does: the file is taken as binary, as grep
  // takes it (a UTF-16 file without mark, a compressed file).
  bool nulBytes = false;
  DecidedBy decidedBy = DecidedBy::Detectors;
  // What became of a hint, and the kind it named for this content.
  HintVerdict hint = HintVerdict::None;
  KanjiCode hintedKind = KC_UNKNOWN;
};
// The legacy detector and the guess only matter when the Unicode detector
// answers KC_UNKNOWN or KC_UTF8N; unless every opinion is wanted (to show
// them), they are not asked otherwise. A hint, when given, comes before the
// signature and the opinions: it decides when the content reads cleanly in
// its charset, and otherwise the file is decided as without it.
Opinions DecideKind(const std::uint8_t* data, std::uint32_t size, GuessFunction guess = nullptr,
                    bool everyOpinion = false, const KindHint* hint = nullptr);

}  // namespace tarnwick
