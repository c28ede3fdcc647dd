// One encoder per kind: the UTF-16LE units as they stand, UTF-7 by our own
// encoder, ISO-2022-JP with its ASCII written as itself, and every other
// kind through the document's converter.
#include "document/line_encoders.h"

#include <string>

#include "document/utf7.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

// Text through the converter, from its initial state and back. ISO-2022-JP:
// a trailing line feed makes the converter close the text in the ASCII
// state; the feed itself is dropped afterwards.
bool EncodeThrough(Converter& converter, bool jis, std::u16string_view piece, std::string& out) {
  std::string units = Utf16LeBytes(piece);
  if (jis) units.append("\n\0", 2);
  const std::size_t inputUnits = units.size() / 2;
  // Every text starts from the converter's initial state, whatever an
  // earlier (possibly failed) one left behind.
  converter.Reset();
  // 3 bytes a unit and 2 more; for ISO-2022-JP room for escape sequences
  // too, which can take up to 6 bytes a unit when the text switches sets at
  // every unit. Other kinds need no more, and a long line asks no more.
  const std::size_t capacity = 3 * inputUnits + 2 + (jis ? 6 * inputUnits + 8 : 0);
  const bool converted = converter.Convert(units.data(), units.size(), capacity, out);
  converter.Reset();
  if (!converted) return false;
  if (jis && !out.empty()) out.pop_back();
  return true;
}

}  // namespace

TextEncoder EncoderFor(KanjiCode kind, Converter& converter) {
  if (IsUtf16LittleEndian(kind)) {
    // Stored as the units themselves, unpaired surrogates included.
    return [](std::u16string_view piece, std::string& out) {
      out = Utf16LeBytes(piece);
      return true;
    };
  }
  if (kind == KC_UTF7) {
    return [](std::u16string_view piece, std::string& out) {
      out = EncodeUtf7(piece);
      return true;
    };
  }
  if (kind == KC_JIS) {
    // ASCII is written as itself: the converter would write a tilde after a
    // JIS X 0212 character in that set, where it reads back as U+FF5E. Every
    // other run goes through the converter on its own.
    return [&converter](std::u16string_view piece, std::string& out) {
      out.clear();
      std::string run;
      for (std::size_t i = 0, j = 0; i < piece.size(); i = j) {
        for (j = i; j < piece.size() && (piece[j] < 0x80) == (piece[i] < 0x80);) ++j;
        if (piece[i] < 0x80) {
          for (std::size_t k = i; k < j; ++k) out += static_cast<char>(piece[k]);
        } else {
          if (!EncodeThrough(converter, true, piece.substr(i, j - i), run)) return false;
          out += run;
        }
      }
      // Only the sets every reader of the kind knows: another designation
      // would make the file undecidable on the next run.
      return UsesOnlyJisDesignations(out);
    };
  }
  return [&converter](std::u16string_view piece, std::string& out) {
    return EncodeThrough(converter, false, piece, out);
  };
}

}  // namespace tarnwick
