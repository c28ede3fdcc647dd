// Replacing one line's content with new text in the file's own charset,
// asking the user first when the line is long.
#include <cstdio>
#include <functional>

#include "detect/repertoire.h"
#include "document/line_splice.h"
#include "document/text_file.h"
#include "job/replace_job.h"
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

bool TextFile::IsLongLine(TextLine& line) {
  return IsLongContent(kind_, line.ByteLength(true), [&line] { return line.Text(); });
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

namespace {

enum class Encoded { Changed, Unchanged, Failed };

// The line's bytes for the new text: only the span that changed is encoded
// (see line_splice.h); a line whose bytes cannot be read piece by piece is
// encoded whole, as is its text. A text equal to the line's own, up to
// mapping variants, leaves the line alone. A text that cannot be encoded is
// logged with the text as it was to be converted.
Encoded EncodeLine(TextFile& doc, TextLine& line, std::uint32_t number, const std::u16string& text,
                   std::string& encoded) {
  const KanjiCode kind = doc.kind();
  Converter& converter = doc.converter();
  // Text through the document's converter, from its initial state and back.
  auto encodeRun = [&](std::u16string_view piece, std::string& out) {
    // ISO-2022-JP: a trailing line feed makes the converter close the text
    // in the ASCII state; the feed itself is dropped afterwards.
    const std::size_t units = piece.size() + (kind == KC_JIS ? 1 : 0);
    std::string input(units * 2, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) {
      input[2 * i] = static_cast<char>(piece[i] & 0xFF);
      input[2 * i + 1] = static_cast<char>(piece[i] >> 8);
    }
    if (kind == KC_JIS) input[2 * piece.size()] = '\n';
    // Every text starts from the converter's initial state, whatever an
    // earlier (possibly failed) one left behind.
    converter.Reset();
    // 3 bytes a unit and 2 more, plus room for escape sequences, which can
    // take up to 6 bytes a unit when the text switches sets at every unit.
    const std::size_t capacity = 3 * units + 2 + 6 * units + 8;
    const bool converted = converter.Convert(input.data(), input.size(), capacity, out);
    converter.Reset();
    if (!converted) return false;
    if (kind == KC_JIS && !out.empty()) out.pop_back();
    return true;
  };
  const TextEncoder encode = [&](std::u16string_view piece, std::string& out) {
    if (IsUtf16LittleEndian(kind)) {
      // Stored as the units themselves, unpaired surrogates included.
      out.resize(piece.size() * 2);
      for (std::size_t i = 0; i < piece.size(); ++i) {
        out[2 * i] = static_cast<char>(piece[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(piece[i] >> 8);
      }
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

  SpliceResult splice = SpliceLine(kind, line.bytes(), text, encode);
  if (splice.status == SpliceStatus::Undecodable) {
    splice.status = encode(text, splice.bytes) ? SpliceStatus::Spliced : SpliceStatus::NotEncodable;
  }
  switch (splice.status) {
    case SpliceStatus::Unchanged:
      return Encoded::Unchanged;
    case SpliceStatus::Spliced:
      encoded = std::move(splice.bytes);
      return Encoded::Changed;
    case SpliceStatus::NotEncodable:
    case SpliceStatus::Undecodable:
      break;
  }
  std::u16string message = u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ ";
  message += KanjiCodeName(kind);
  message += u"）。\n";
  message += doc.path();
  message += u"(";
  message += Decimal(number);
  message += u"): ";
  message += text;
  if (kind == KC_JIS) message += u"\n";
  message += u"\n";
  AppendMessage(doc.job(), message);
  return Encoded::Failed;
}

}  // namespace

int TextFile::ReplaceLine(std::uint32_t number, std::u16string text, bool doNotAsk) {
  ReplaceJob& job = *job_;
  const bool mayAsk = !doNotAsk && !job.dontAskAgain;
  if (number == 0 || number > lines_.size()) return -5;
  TextLine& line = lines_[number - 1];

  // A line that keeps its text is not written, and so never asked about;
  // the length rule is asked of the line as it will be written.
  std::string encoded;
  Encoded result = EncodeLine(*this, line, number, text, encoded);
  if (result == Encoded::Unchanged) return 0;
  if (result == Encoded::Failed) return -6;

  if (IsLongContent(kind_, encoded.size(), [&text] { return text; })) {
    job.editedText.reset();
    if (mayAsk) {
      ConfirmExchange exchange;
      exchange.heading = u"置換対象行（" + Decimal(number) + u"）が規定（" +
                         Decimal(kLongLineLimit) + u"バイト）以上です。";
      exchange.path = path_;
      const std::u16string current = line.Text();
      exchange.currentText = current;
      exchange.proposedText = text;
      exchange.lastAnswer = job.lastAnswer;
      exchange.dontAskAgain = job.dontAskAgain;
      exchange.systemErrorText = &job.systemErrorText;
      job.platform.Confirm(exchange);
      job.lastAnswer = exchange.lastAnswer;
      job.dontAskAgain = exchange.dontAskAgain;
      job.editedText = std::move(exchange.editedText);
    }
    switch (job.lastAnswer) {
      case control::kConfirmReplace:
        if (job.editedText) {
          text = std::move(*job.editedText);
          job.editedText.reset();
          result = EncodeLine(*this, line, number, text, encoded);
          if (result == Encoded::Unchanged) return 0;
          if (result == Encoded::Failed) return -6;
        }
        break;
      case control::kConfirmCancelAll:
        RequestCancel(job);
        return -7;
      default:
        return -7;
    }
  }

  line.SetBytes(encoded.data(), encoded.size());
  modified_ = true;
  return 0;
}

}  // namespace tarnwick
