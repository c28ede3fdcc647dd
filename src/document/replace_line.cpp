// Replacing one line's content with new text in the file's own charset:
// only what changed is encoded anew. And the long-line rule, measured on a
// line's content as it will be written.
#include <functional>

#include "detect/repertoire.h"
#include "document/line_splice.h"
#include "document/text_file.h"
#include "platform/utf.h"

namespace tarnwick {

std::uint32_t Cp932Weight(std::u16string_view text) {
  std::uint32_t weight = 0;
  for (char16_t unit : text) {
    if (unit >= 0x0001 && unit <= 0x007F) {
      weight += 1;
    } else if (IsCp932Char(unit)) {
      weight += 2;
    } else {
      weight += 4;  // outside code page 932, U+0000 and surrogates included
    }
  }
  return weight;
}

bool IsLongContent(KanjiCode kind, std::size_t length, const std::function<std::u16string()>& text) {
  switch (kind) {
    case KC_EUCorSJIS:
    case KC_ASCII:
    case KC_JIS:
    case KC_EUC:
    case KC_SJIS:
    case KC_UTF7:
      return length >= kLongLineLimit;
    case KC_UTF16BE:
    case KC_UTF16LE:
    case KC_UTF16BE_NOBOM:
    case KC_UTF16LE_NOBOM:
    case KC_UTF8:
    case KC_UTF8N:
      // Only lines that could reach the limit are decoded for the estimate.
      return length >= kLongLineQuickBound && Cp932Weight(text()) >= kLongLineLimit;
    default:
      return false;
  }
}

std::string EncodeBase64NoPad(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string EncodeUtf7(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char16_t unit = text[i];
    if (unit == u'+') {
      out += "+-";
      ++i;
    } else if (unit < 0x80) {
      out += static_cast<char>(unit);
      ++i;
    } else {
      // A run of units from U+0080 up, big-endian, closed by "-" always.
      std::string run;
      for (; i < text.size() && text[i] >= 0x80; ++i) {
        run += static_cast<char>(text[i] >> 8);
        run += static_cast<char>(text[i] & 0xFF);
      }
      out += '+';
      out += EncodeBase64NoPad(run);
      out += '-';
    }
  }
  return out;
}

bool TextFile::IsLongContent(std::string_view encoded, std::u16string_view text) const {
  return tarnwick::IsLongContent(kind_, encoded.size(), [text] { return std::u16string(text); });
}

ReplaceResult TextFile::ReplaceLine(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter) {
  std::string encoded;
  const ReplaceResult result = EncodeLine(number, text, reporter, encoded);
  if (result == ReplaceResult::Replaced) SetLineBytes(number, encoded);
  return result;
}

void TextFile::SetLineBytes(std::uint32_t number, std::string_view encoded) {
  line(number - 1).SetBytes(encoded.data(), encoded.size());
  modified_ = true;
}

ReplaceResult TextFile::EncodeLine(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter,
                                   std::string& encoded) {
  if (!HasLine(number)) return ReplaceResult::NoSuchLine;
  const KanjiCode kind = kind_;
  Converter& converter = converter_;
  // Text through the document's converter, from its initial state and back.
  auto encodeRun = [&](std::u16string_view piece, std::string& out) {
    // ISO-2022-JP: a trailing line feed makes the converter close the text
    // in the ASCII state; the feed itself is dropped afterwards.
    std::u16string input(piece);
    if (kind == KC_JIS) input += u'\n';
    const std::string units = Utf16LeBytes(input);
    // Every text starts from the converter's initial state, whatever an
    // earlier (possibly failed) one left behind.
    converter.Reset();
    // 3 bytes a unit and 2 more, plus room for escape sequences, which can
    // take up to 6 bytes a unit when the text switches sets at every unit.
    const std::size_t capacity = 3 * input.size() + 2 + 6 * input.size() + 8;
    const bool converted = converter.Convert(units.data(), units.size(), capacity, out);
    converter.Reset();
    if (!converted) return false;
    if (kind == KC_JIS && !out.empty()) out.pop_back();
    return true;
  };
  const TextEncoder encode = [&](std::u16string_view piece, std::string& out) {
    if (IsUtf16LittleEndian(kind)) {
      // Stored as the units themselves, unpaired surrogates included.
      out = Utf16LeBytes(piece);
      return true;
    }
    if (kind == KC_UTF7) {
      out = EncodeUtf7(piece);
      return true;
    }
    if (kind == KC_JIS) {
      // ASCII is written as itself: the converter would write a tilde
      // after a JIS X 0212 character in that set, where it reads back as
      // U+FF5E. Every other run goes through the converter on its own.
      out.clear();
      std::string run;
      for (std::size_t i = 0, j = 0; i < piece.size(); i = j) {
        for (j = i; j < piece.size() && (piece[j] < 0x80) == (piece[i] < 0x80);) ++j;
        if (piece[i] < 0x80) {
          for (std::size_t k = i; k < j; ++k) out += static_cast<char>(piece[k]);
        } else {
          if (!encodeRun(piece.substr(i, j - i), run)) return false;
          out += run;
        }
      }
      // Only the sets every reader of the kind knows: another designation
      // would make the file undecidable on the next run.
      return UsesOnlyJisDesignations(out);
    }
    return encodeRun(piece, out);
  };

  // Only the span that changed is encoded (see line_splice.h); a line whose
  // bytes cannot be read piece by piece is encoded whole, as is its text. A
  // text equal to the line's own, up to mapping variants, leaves the line
  // alone.
  SpliceResult splice = SpliceLine(kind, lineView(number - 1).bytes, text, encode, &decoder_);
  if (splice.status == SpliceStatus::Undecodable) {
    splice.status = encode(text, splice.bytes) ? SpliceStatus::Spliced : SpliceStatus::NotEncodable;
  }
  switch (splice.status) {
    case SpliceStatus::Unchanged:
      return ReplaceResult::Unchanged;
    case SpliceStatus::Spliced:
      encoded = std::move(splice.bytes);
      return ReplaceResult::Replaced;
    case SpliceStatus::NotEncodable:
    case SpliceStatus::Undecodable:
      break;
  }
  // A text that cannot be encoded is reported as it was to be converted.
  std::u16string message = u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ ";
  message += KanjiCodeName(kind);
  message += u"）。\n";
  message += path_;
  message += u"(";
  message += Decimal(number);
  message += u"): ";
  message += text;
  if (kind == KC_JIS) message += u"\n";
  message += u"\n";
  reporter.Message(message);
  return ReplaceResult::NotEncodable;
}

}  // namespace tarnwick
