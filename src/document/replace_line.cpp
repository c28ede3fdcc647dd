// Replacing one line's content with new text in the file's own charset, and
// measuring a line against the length limit.
#include "detect/repertoire.h"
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

bool TextFile::IsLongLine(std::uint32_t number, DocumentReporter& reporter) {
  TextLine& line = lines_[number - 1];
  const std::uint32_t length = line.ByteLength(true);
  switch (kind_) {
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
      return length >= kLongLineQuickBound && Cp932Weight(line.Text(reporter)) >= kLongLineLimit;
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

ReplaceResult TextFile::ReplaceLine(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter) {
  if (!HasLine(number)) return ReplaceResult::NoSuchLine;
  std::string encoded;
  if (!Encode(number, text, reporter, encoded)) return ReplaceResult::NotEncodable;
  lines_[number - 1].SetBytes(encoded.data(), encoded.size());
  modified_ = true;
  return ReplaceResult::Replaced;
}

bool TextFile::Encode(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter,
                      std::string& encoded) {
  if (IsUtf16LittleEndian(kind_)) {
    // Stored as the units themselves, unpaired surrogates included.
    encoded = Utf16LeBytes(text);
    return true;
  }
  if (kind_ == KC_UTF7) {
    encoded = EncodeUtf7(text);
    return true;
  }
  // ISO-2022-JP: a trailing line feed makes the converter close the line in
  // the ASCII state; the feed itself is dropped afterwards.
  std::u16string input(text);
  if (kind_ == KC_JIS) input += u'\n';
  const std::string units = Utf16LeBytes(input);
  // Every line starts from the converter's initial state, whatever an
  // earlier (possibly failed) line left behind.
  converter_.Reset();
  // 3 bytes a unit and 2 more, plus room for escape sequences, which can
  // take up to 6 bytes a unit when the text switches sets at every unit.
  const std::size_t capacity = 3 * input.size() + 2 + 6 * input.size() + 8;
  if (!converter_.Convert(units.data(), units.size(), capacity, encoded)) {
    std::u16string message = u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ ";
    message += KanjiCodeName(kind_);
    message += u"）。\n";
    message += path_;
    message += u"(";
    message += Decimal(number);
    message += u"): ";
    message += input;
    message += u"\n";
    reporter.Message(message);
    converter_.Reset();
    return false;
  }
  if (kind_ == KC_JIS && !encoded.empty()) encoded.pop_back();
  return true;
}

}  // namespace tarnwick
