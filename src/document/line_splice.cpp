// A line's bytes cut into pieces that decode on their own, the changed span
// found by comparing texts, and the line put together again from the kept
// pieces and the new span, with the shift state right at each border.
#include "document/line_splice.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "document/converter.h"
#include "document/mapping_variants.h"
#include "platform/base64.h"

namespace tarnwick {
namespace {

constexpr std::string_view kJisAscii = "\x1B(B";

// One piece of a line: its bytes and the units of text it decodes to (none
// for an escape sequence). A character of ISO-2022-JP carries the escape
// sequence of the set it is read in; a group of a UTF-7 base64 run, where
// in its run it lies.
struct Piece {
  std::size_t begin = 0, end = 0;
  std::size_t unitBegin = 0, unitEnd = 0;
  std::string_view designation;  // ISO-2022-JP
  bool inRun = false;            // UTF-7: part of a base64 run
  bool opensRun = false;         // begins with the run's "+"
  bool closesRun = false;        // the run's last group
  bool closedByMinus = false;    // and the run's "-" ends it
  bool hasText() const { return unitEnd > unitBegin; }
};

struct Pieces {
  std::vector<Piece> list;
  std::u16string text;
};

// Decodes single pieces through the conversion library, each from the
// converter's initial state. The converter is the caller's (one for a whole
// document) or, without one, opened for this line alone.
class PieceDecoder {
 public:
  // No charset: a decoder for kinds that need none, never opened.
  PieceDecoder(const char* charset, Converter* shared) : converter_(shared ? *shared : own_) {
    if (charset && converter_.state() == Converter::State::None) converter_.Open("UTF-16LE", charset);
  }
  bool ok() const { return converter_.state() == Converter::State::Open; }
  bool Decode(std::string_view prefix, std::string_view bytes, std::u16string& text) {
    input_.assign(prefix);
    input_ += bytes;
    converter_.Reset();
    if (!converter_.Convert(input_.data(), input_.size(), 3 * input_.size() + 2, output_)) return false;
    const std::size_t before = text.size();
    for (std::size_t i = 0; i + 1 < output_.size(); i += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(output_[i]) |
                                    (static_cast<unsigned char>(output_[i + 1]) << 8));
    }
    return text.size() > before;
  }

 private:
  Converter own_;
  Converter& converter_;
  std::string input_, output_;
};

// CP932, EUC-JP and UTF-8: one character a piece, by its lead byte.
std::size_t CharacterLength(KanjiCode kind, const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  std::size_t n = 1;
  if (kind == KC_EUC) {
    n = b == 0x8F ? 3 : (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) ? 2 : 1;
  } else if (kind == KC_SJIS || kind == KC_EUCorSJIS) {
    n = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
  } else {
    n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  }
  return std::min(n, left);
}

bool CutStateless(KanjiCode kind, std::string_view bytes, PieceDecoder& decoder, Pieces& out) {
  if (!decoder.ok()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = CharacterLength(kind, p + i, bytes.size() - i);
    Piece piece;
    piece.begin = i, piece.end = i + n, piece.unitBegin = out.text.size();
    if (!decoder.Decode({}, bytes.substr(i, n), out.text)) return false;
    piece.unitEnd = out.text.size();
    out.list.push_back(piece);
    i += n;
  }
  return true;
}

bool CutUtf16(KanjiCode kind, std::string_view bytes, Pieces& out) {
  if (bytes.size() % 2 != 0) return false;
  out.list.reserve(bytes.size() / 2);
  out.text.reserve(bytes.size() / 2);
  const bool little = IsUtf16LittleEndian(kind);
  auto unitAt = [&](std::size_t i) {
    const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
    return static_cast<char16_t>(lo | (hi << 8));
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const char16_t unit = unitAt(i);
    // A surrogate pair is one piece; an unpaired surrogate one of its own.
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 4 <= bytes.size() && unitAt(i + 2) >= 0xDC00 &&
                      unitAt(i + 2) <= 0xDFFF;
    Piece piece;
    piece.begin = i, piece.unitBegin = out.text.size();
    out.text += unit;
    if (pair) out.text += unitAt(i + 2);
    i += pair ? 4 : 2;
    piece.end = i, piece.unitEnd = out.text.size();
    out.list.push_back(piece);
  }
  return true;
}

// ISO-2022-JP: escape sequences (pieces without text) and characters, each
// read in the set the last escape sequence designated. Without a decoder
// only the structure is found (for bytes the encoder has just written).
bool CutJis(std::string_view bytes, Pieces& out, PieceDecoder* decoder) {
  const bool decode = decoder != nullptr;
  if (decode && !decoder->ok()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string_view designation = kJisAscii;
  std::size_t width = 1;
  for (std::size_t i = 0; i < bytes.size();) {
    Piece piece;
    piece.begin = i, piece.unitBegin = out.text.size();
    if (p[i] == 0x1B) {
      std::size_t j = i + 1;
      while (j < bytes.size() && p[j] >= 0x20 && p[j] <= 0x2F) ++j;
      if (j >= bytes.size() || p[j] < 0x30 || p[j] > 0x7E) return false;
      const std::string_view sequence = bytes.substr(i, j + 1 - i);
      // Designations of G0 only: "(" a set of single bytes, "$" or "$(" a
      // set of byte pairs. Other sets and shifts are not cut here.
      if (sequence.size() == 3 && sequence[1] == '(') {
        width = 1;
      } else if ((sequence.size() == 3 && sequence[1] == '$') ||
                 (sequence.size() == 4 && sequence[1] == '$' && sequence[2] == '(')) {
        width = 2;
      } else {
        return false;
      }
      designation = sequence;
      piece.end = j + 1;
      piece.unitEnd = piece.unitBegin;
      piece.designation = designation;
      out.list.push_back(piece);
      i = j + 1;
      continue;
    }
    if (p[i] == 0x0E || p[i] == 0x0F || p[i] >= 0x80) return false;
    const std::size_t n = (width == 2 && p[i] >= 0x21 && p[i] <= 0x7E) ? 2 : 1;
    if (i + n > bytes.size()) return false;
    piece.end = i + n;
    piece.designation = designation;
    if (decode) {
      // Blanks and controls inside a two-byte set read as themselves.
      const std::string_view set = n == 1 && width == 2 ? kJisAscii : designation;
      if (!decoder->Decode(set == kJisAscii ? std::string_view() : set, bytes.substr(i, n), out.text)) return false;
    } else {
      out.text += u'?';
    }
    piece.unitEnd = out.text.size();
    out.list.push_back(piece);
    i += n;
  }
  return true;
}

// UTF-7: a direct character, "+-", or a group of a base64 run: eight letters
// (three units, ending on a letter's border), the run's last group shorter.
// The run's "+" belongs to its first group and its "-" to its last.
bool CutUtf7(std::string_view bytes, Pieces& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    Piece piece;
    piece.begin = i, piece.unitBegin = out.text.size();
    if (p[i] >= 0x80) return false;
    if (p[i] != '+' || (i + 1 < bytes.size() && p[i + 1] == '-')) {
      out.text += static_cast<char16_t>(p[i]);
      i += p[i] == '+' ? 2 : 1;
      piece.end = i, piece.unitEnd = out.text.size();
      out.list.push_back(piece);
      continue;
    }
    std::size_t j = i + 1;
    while (j < bytes.size() && IsBase64Letter(p[j])) ++j;
    const std::size_t letters = j - (i + 1);
    const std::size_t rest = letters % 8;
    if (letters == 0 || (rest != 0 && rest != 3 && rest != 6)) return false;
    const bool minus = j < bytes.size() && p[j] == '-';
    std::size_t at = i + 1;
    bool first = true;
    while (at < j) {
      const std::size_t take = std::min<std::size_t>(8, j - at);
      std::uint64_t bits = 0;
      for (std::size_t k = 0; k < take; ++k) bits = (bits << 6) | static_cast<std::uint64_t>(Base64Value(p[at + k]));
      const std::size_t units = take * 6 / 16;
      const std::size_t spare = take * 6 - units * 16;
      if ((bits & ((std::uint64_t{1} << spare) - 1)) != 0) return false;  // stray bits
      Piece group;
      group.begin = first ? i : at;
      group.unitBegin = out.text.size();
      for (std::size_t u = units; u-- > 0;) out.text += static_cast<char16_t>((bits >> (spare + 16 * u)) & 0xFFFF);
      group.unitEnd = out.text.size();
      at += take;
      group.inRun = true;
      group.opensRun = first;
      group.closesRun = at == j;
      group.closedByMinus = group.closesRun && minus;
      group.end = group.closedByMinus ? j + 1 : at;
      out.list.push_back(group);
      first = false;
    }
    i = minus ? j + 1 : j;
  }
  return true;
}

// CP932, EUC-JP and UTF-8 cut by lead bytes alone, each piece given the
// units its form promises: one, two for a four-byte UTF-8 sequence.
void ShapeStateless(KanjiCode kind, std::string_view bytes, Pieces& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  out.list.reserve(bytes.size());
  out.text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = CharacterLength(kind, p + i, bytes.size() - i);
    Piece piece;
    piece.begin = i, piece.end = i + n, piece.unitBegin = out.text.size();
    out.text.append(n == 4 ? 2 : 1, u'?');
    piece.unitEnd = out.text.size();
    out.list.push_back(piece);
    i += n;
  }
}

// One conversion call over the whole line gives the text when it has as
// many units as the pieces promise, as with every well-formed line; the
// pieces are decoded one by one only when it does not.
bool CutAtOnce(KanjiCode kind, std::string_view bytes, PieceDecoder& decoder, Pieces& out) {
  if (bytes.empty()) return true;
  Pieces shape;
  if (kind == KC_JIS) {
    if (!CutJis(bytes, shape, nullptr)) return false;
  } else {
    ShapeStateless(kind, bytes, shape);
  }
  std::u16string text;
  if (!decoder.ok() || !decoder.Decode({}, bytes, text) || text.size() != shape.text.size()) return false;
  shape.text = std::move(text);
  out = std::move(shape);
  return true;
}

// `decoder` reads the kind's charset (UTF-16 and UTF-7 need none).
bool Cut(KanjiCode kind, std::string_view bytes, PieceDecoder& decoder, Pieces& out) {
  if (IsUtf16Kind(kind)) return CutUtf16(kind, bytes, out);
  if (kind == KC_UTF7) return CutUtf7(bytes, out);
  if (CutAtOnce(kind, bytes, decoder, out)) return true;
  out = Pieces();
  if (kind == KC_JIS) return CutJis(bytes, out, &decoder);
  return CutStateless(kind, bytes, decoder, out);
}

// The line put together: the kept head (bytes [0, headEnd)), the new span's
// pieces and the kept tail (bytes from the piece `tail` on, if any).
class Assembly {
 public:
  Assembly(KanjiCode kind, std::string_view old, std::string& out) : kind_(kind), old_(old), out_(out) {}

  void Head(const Pieces& pieces, std::size_t count) {
    if (count == 0) return;
    const Piece& last = pieces.list[count - 1];
    out_.assign(old_.substr(0, last.end));
    designation_ = last.designation.empty() ? kJisAscii : last.designation;
    run_ = !last.inRun ? Run::None : !last.closesRun ? Run::Open : last.closedByMinus ? Run::None : Run::Unclosed;
  }

  void Add(std::string_view bytes, const Piece& piece) {
    std::string_view what = bytes.substr(piece.begin, piece.end - piece.begin);
    if (kind_ == KC_JIS) {
      if (!piece.hasText()) return;  // escape sequences are written where needed
      Designate(piece.designation);
    } else if (kind_ == KC_UTF7) {
      if (piece.inRun) {
        if (piece.opensRun && run_ == Run::Open) {
          what.remove_prefix(1);  // the run goes on
        } else if (!piece.opensRun && run_ != Run::Open) {
          if (run_ == Run::Unclosed) out_ += '-';
          out_ += '+';
        } else if (piece.opensRun && run_ == Run::Unclosed) {
          out_ += '-';
        }
        run_ = !piece.closesRun ? Run::Open : piece.closedByMinus ? Run::None : Run::Unclosed;
      } else {
        const auto first = static_cast<unsigned char>(what[0]);
        if (run_ == Run::Open || (run_ == Run::Unclosed && (IsBase64Letter(first) || first == '-'))) out_ += '-';
        run_ = Run::None;
      }
    }
    out_ += what;
  }

  void Tail(const Pieces& pieces, std::size_t tail) {
    if (tail < pieces.list.size()) {
      const Piece& first = pieces.list[tail];
      Add(old_, first);
      out_ += old_.substr(first.end);
      return;
    }
    // The line ends with the new span: in ASCII, and outside a run.
    if (kind_ == KC_JIS) Designate(kJisAscii);
    if (kind_ == KC_UTF7 && run_ == Run::Open) out_ += '-';
  }

 private:
  enum class Run { None, Open, Unclosed };
  void Designate(std::string_view designation) {
    if (designation == designation_) return;
    out_ += designation;
    designation_ = designation;
  }

  KanjiCode kind_;
  std::string_view old_;
  std::string& out_;
  std::string_view designation_ = kJisAscii;
  Run run_ = Run::None;
};

}  // namespace

bool UsesOnlyJisDesignations(std::string_view bytes) {
  static constexpr std::string_view kAllowed[] = {"\x1B(B", "\x1B(J", "\x1B(I", "\x1B$@", "\x1B$B", "\x1B$(D"};
  for (std::size_t at = bytes.find('\x1B'); at != std::string_view::npos; at = bytes.find('\x1B', at + 1)) {
    const std::string_view rest = bytes.substr(at);
    if (std::none_of(std::begin(kAllowed), std::end(kAllowed),
                     [&](std::string_view a) { return rest.substr(0, a.size()) == a; }))
      return false;
  }
  return true;
}

SpliceResult SpliceLine(KanjiCode kind, std::string_view oldBytes, std::u16string_view newText,
                        const TextEncoder& encode, Converter* decoderOfKind) {
  SpliceResult result;
  // One decoder serves the present bytes and the check of the new ones.
  PieceDecoder decoder(IsUtf16Kind(kind) || kind == KC_UTF7 ? nullptr : KanjiCodeCharset(kind), decoderOfKind);
  Pieces old;
  if (!Cut(kind, oldBytes, decoder, old)) return result;

  const bool variants = PassesThroughJis(kind);
  auto same = [variants](char16_t a, char16_t b) { return variants ? SameOrVariant(a, b) : a == b; };
  const std::u16string& text = old.text;
  const std::size_t shorter = std::min(text.size(), newText.size());
  std::size_t head = 0;
  while (head < shorter && same(text[head], newText[head])) ++head;
  if (head == text.size() && head == newText.size()) {
    result.status = SpliceStatus::Unchanged;
    return result;
  }
  std::size_t tail = 0;
  while (tail < shorter - head && same(text[text.size() - 1 - tail], newText[newText.size() - 1 - tail])) ++tail;

  // Whole pieces only: the head up to the last piece of text that lies
  // within the common start, the tail from the first that lies within the
  // common end. Escape sequences between them are written anew.
  std::size_t headPieces = 0, headUnits = 0;
  for (std::size_t i = 0; i < old.list.size(); ++i) {
    const Piece& piece = old.list[i];
    if (!piece.hasText()) continue;
    if (piece.unitEnd > head) break;
    headPieces = i + 1, headUnits = piece.unitEnd;
  }
  std::size_t tailPiece = old.list.size(), tailUnits = 0;
  for (std::size_t i = old.list.size(); i-- > headPieces;) {
    const Piece& piece = old.list[i];
    if (!piece.hasText()) continue;
    if (piece.unitBegin < text.size() - tail) break;
    tailPiece = i, tailUnits = text.size() - piece.unitBegin;
  }

  const std::u16string_view span = newText.substr(headUnits, newText.size() - headUnits - tailUnits);
  std::string spanBytes;
  if (!span.empty() && !encode(span, spanBytes)) {
    result.status = SpliceStatus::NotEncodable;
    return result;
  }
  Pieces spanPieces;
  if (kind == KC_JIS ? !CutJis(spanBytes, spanPieces, nullptr)
                     : kind == KC_UTF7 ? !CutUtf7(spanBytes, spanPieces) : false)
    return result;

  Assembly assembly(kind, oldBytes, result.bytes);
  assembly.Head(old, headPieces);
  if (kind == KC_JIS || kind == KC_UTF7) {
    for (const Piece& piece : spanPieces.list) assembly.Add(spanBytes, piece);
  } else {
    result.bytes += spanBytes;
  }
  assembly.Tail(old, tailPiece);

  // What was put together must read as the new text; otherwise the caller
  // encodes the line whole.
  Pieces check;
  if (!Cut(kind, result.bytes, decoder, check) || check.text.size() != newText.size() ||
      !std::equal(check.text.begin(), check.text.end(), newText.begin(), same))
    return SpliceResult{};
  result.status = SpliceStatus::Spliced;
  return result;
}

}  // namespace tarnwick
