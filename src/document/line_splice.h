// Replacing only what changed in a line. The line's present bytes are cut
// into the smallest pieces that decode on their own (a character; for
// ISO-2022-JP a character or an escape sequence; for UTF-7 a direct
// character or a group of three units of a base64 run), the decoded text is
// compared with the new one, and only the pieces that the change touches are
// encoded anew. Every other piece keeps its bytes, duplicate codes and codes
// that other converters read as variants included. At the borders of the
// new span the shift state is put right (an escape sequence of ISO-2022-JP, a
// "+" or "-" of UTF-7), so that the line stays well formed.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "detect/kanji_code.h"
#include "document/converter.h"

namespace tarnwick {

enum class SpliceStatus {
  Unchanged,     // the new text is the line's own, up to mapping variants
  Spliced,       // `bytes` holds the line's new content
  Undecodable,   // the present bytes do not decode piece by piece
  NotEncodable,  // the changed span holds a character the charset lacks
};

struct SpliceResult {
  SpliceStatus status = SpliceStatus::Undecodable;
  std::string bytes;
  std::size_t failedEdit = 0;  // SpliceEdits, NotEncodable: the edit whose text the charset lacks
};

// A change of part of a line: the units [begin, end) of its present text
// give way to `text`.
struct TextEdit {
  std::size_t begin = 0, end = 0;
  std::u16string text;
};

// Encodes a whole text into the charset, from its initial state and back to
// it (ISO-2022-JP ending in ASCII); false when the text cannot be encoded.
using TextEncoder = std::function<bool(std::u16string_view text, std::string& bytes)>;

// The line's new bytes for newText, given its present bytes in the kind's
// charset. Decoding goes through the loaded conversion library (UTF-7 and
// UTF-16 need none): through decoderOfKind when given (opened from the
// kind's charset to UTF-16LE on first use and kept, so that a document opens
// one for all its lines), else through one opened for this call. Mapping
// variants count as equal for the kinds whose characters pass through a JIS
// table (CP932, EUC-JP, ISO-2022-JP).
SpliceResult SpliceLine(KanjiCode kind, std::string_view oldBytes, std::u16string_view newText,
                        const TextEncoder& encode, Converter* decoderOfKind = nullptr);

// The line's new bytes with several edits made at once (in order and not
// overlapping, offsets into `present`, the text the bytes were read as):
// only the pieces each edit touches are encoded anew, and every piece
// between two edits keeps its bytes as the pieces before the first and
// after the last do. Undecodable when the bytes do not decode piece by piece
// to `present`; NotEncodable, with `failedEdit`, when an edit's text holds a
// character the charset lacks (no edit is made then).
SpliceResult SpliceEdits(KanjiCode kind, std::string_view oldBytes, std::u16string_view present,
                         std::span<const TextEdit> edits, const TextEncoder& encode,
                         Converter* decoderOfKind = nullptr);

// ISO-2022-JP as every reader of the kind can read it back: true when each
// escape sequence in the bytes is one of ESC ( B, ESC ( J, ESC ( I, ESC $ @,
// ESC $ B and ESC $ ( D.
bool UsesOnlyJisDesignations(std::string_view bytes);

}  // namespace tarnwick
