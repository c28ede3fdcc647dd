// The encoders of a line's text into a document's charset, one per kind,
// chosen once with the document's kind: each encodes a whole text from its
// charset's initial state and back to it (ISO-2022-JP ending in ASCII).
#pragma once

#include "detect/kanji_code.h"
#include "document/converter.h"
#include "document/line_splice.h"

namespace tarnwick {

// The encoder for a text kind. `converter` (opened from UTF-16LE into the
// kind's charset; unused by UTF-16LE and UTF-7) must outlive it.
TextEncoder EncoderFor(KanjiCode kind, Converter& converter);

}  // namespace tarnwick
