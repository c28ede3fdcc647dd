// A line's bytes cut into pieces that decode on their own, the changed span
// found by comparing texts, and the line put together again from the kept
// pieces and the new span, with the shift state right at each border.
#include "document/line_splice.h"

#include <algorithm>
#include <optional>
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

bool CutUtf16(KanjiCode kind, std::string_view whole, Pieces& out) {
  // An odd last byte (of a file's last line) is half a unit: a piece with
  // no text, kept while the text before it is.
  const std::string_view bytes = whole.substr(0, whole.size() & ~std::size_t{1});
  out.list.reserve(bytes.size() / 2 + 1);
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
  if (whole.size() != bytes.size()) {
    Piece half;
    half.begin = bytes.size(), half.end = whole.size();
    half.unitBegin = half.unitEnd = out.text.size();
    out.list.push_back(half);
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

  // Pieces [from, to) of the present line, between two new spans, as they
  // are: the first put right for the state the span left, the others as
  // they stand, and the state taken from the last.
  void Keep(const Pieces& pieces, std::size_t from, std::size_t to) {
    if (from >= to) return;
    const Piece& first = pieces.list[from];
    const Piece& last = pieces.list[to - 1];
    Add(old_, first);
    if (to - 1 > from) out_ += old_.substr(first.end, last.end - first.end);
    if (!last.designation.empty()) designation_ = last.designation;
    if (kind_ == KC_UTF7)
      run_ = !last.inRun ? Run::None : !last.closesRun ? Run::Open : last.closedByMinus ? Run::None : Run::Unclosed;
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
  // Owned: the designation last written may lie in a span's bytes, which
  // go before the next piece is added.
  std::string designation_{kJisAscii};
  Run run_ = Run::None;
};

// The new span's bytes added piece by piece (so that the shift state is
// put right at its borders), or as they are for the kinds without one.
bool AddSpan(KanjiCode kind, const std::string& spanBytes, Assembly& assembly, std::string& out) {
  if (kind != KC_JIS && kind != KC_UTF7) {
    out += spanBytes;
    return true;
  }
  Pieces spanPieces;
  if (kind == KC_JIS ? !CutJis(spanBytes, spanPieces, nullptr) : !CutUtf7(spanBytes, spanPieces)) return false;
  for (const Piece& piece : spanPieces.list) assembly.Add(spanBytes, piece);
  return true;
}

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

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The units of UTF-16 bytes (an odd last byte left out).
std::u16string Utf16Units(KanjiCode kind, std::string_view bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  const bool little = IsUtf16LittleEndian(kind);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[2 * i + (little ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(bytes[2 * i + (little ? 1 : 0)]);
    text[i] = static_cast<char16_t>(lo | (hi << 8));
  }
  return text;
}

// The kinds whose pieces follow from their bytes alone (lead bytes, or
// units): a line of them is spliced without a list of its pieces, the two
// borders found by walking, so that a line costs a few copies of its bytes
// however long it is. None when the line does not read piece by piece as
// it reads whole; the caller then cuts it.
template <typename Same>
std::optional<SpliceResult> SpliceByWalking(KanjiCode kind, std::string_view old, std::u16string_view newText,
                                            const TextEncoder& encode, PieceDecoder& decoder, const Same& same) {
  const bool wide = IsUtf16Kind(kind);
  const auto* p = reinterpret_cast<const unsigned char*>(old.data());
  std::u16string text;
  if (wide) {
    text = Utf16Units(kind, old);
  } else if (!old.empty()) {
    if (!decoder.ok() || !decoder.Decode({}, old, text)) return std::nullopt;
    std::size_t promised = 0;
    for (std::size_t i = 0; i < old.size();) {
      const std::size_t n = CharacterLength(kind, p + i, old.size() - i);
      promised += n == 4 ? 2 : 1;
      i += n;
    }
    if (promised != text.size()) return std::nullopt;
  }
  SpliceResult result;
  const std::size_t shorter = std::min(text.size(), newText.size());
  std::size_t head = 0;
  while (head < shorter && same(text[head], newText[head])) ++head;
  if (head == text.size() && head == newText.size()) {
    result.status = SpliceStatus::Unchanged;
    return result;
  }
  std::size_t tail = 0;
  while (tail < shorter - head && same(text[text.size() - 1 - tail], newText[newText.size() - 1 - tail])) ++tail;

  // Whole pieces only, as the cut lines are spliced.
  std::size_t headBytes = 0, headUnits = 0, tailBytes = old.size(), tailUnits = 0;
  if (wide) {
    headUnits = head;
    if (headUnits > 0 && headUnits < text.size() && IsHighSurrogate(text[headUnits - 1]) &&
        IsLowSurrogate(text[headUnits]))
      --headUnits;
    std::size_t tailStart = text.size() - tail;
    if (tailStart > 0 && tailStart < text.size() && IsHighSurrogate(text[tailStart - 1]) &&
        IsLowSurrogate(text[tailStart]))
      ++tailStart;
    tailUnits = text.size() - tailStart;
    headBytes = 2 * headUnits;
    // An odd last byte stays while the text before it does.
    tailBytes = tailUnits == 0 ? old.size() : 2 * tailStart;
  } else {
    bool tailFound = false;
    for (std::size_t i = 0, u = 0; i < old.size();) {
      const std::size_t n = CharacterLength(kind, p + i, old.size() - i);
      const std::size_t k = n == 4 ? 2 : 1;
      if (u + k <= head) headBytes = i + n, headUnits = u + k;
      if (!tailFound && u >= text.size() - tail && i >= headBytes) {
        tailBytes = i, tailUnits = text.size() - u;
        tailFound = true;
      }
      i += n, u += k;
    }
  }
  const std::u16string_view span = newText.substr(headUnits, newText.size() - headUnits - tailUnits);
  std::string spanBytes;
  if (!span.empty() && !encode(span, spanBytes)) {
    result.status = SpliceStatus::NotEncodable;
    return result;
  }
  result.bytes.reserve(headBytes + spanBytes.size() + (old.size() - tailBytes));
  result.bytes.append(old.substr(0, headBytes));
  result.bytes += spanBytes;
  std::string().swap(spanBytes);  // its room is let go before the check
  if (tailUnits > 0) result.bytes.append(old.substr(tailBytes));

  // What was put together must read as the new text; otherwise the caller
  // encodes the line whole.
  std::u16string check;
  if (wide) {
    check = Utf16Units(kind, result.bytes);
  } else if (!result.bytes.empty() && !decoder.Decode({}, result.bytes, check)) {
    return SpliceResult{};
  }
  if (check.size() != newText.size() || !std::equal(check.begin(), check.end(), newText.begin(), same))
    return SpliceResult{};
  result.status = SpliceStatus::Spliced;
  return result;
}

}  // namespace

SpliceResult SpliceLine(KanjiCode kind, std::string_view oldBytes, std::u16string_view newText,
                        const TextEncoder& encode, Converter* decoderOfKind) {
  SpliceResult result;
  // One decoder serves the present bytes and the check of the new ones.
  PieceDecoder decoder(IsUtf16Kind(kind) || kind == KC_UTF7 ? nullptr : KanjiCodeCharset(kind), decoderOfKind);
  const bool variants = PassesThroughJis(kind);
  auto same = [variants](char16_t a, char16_t b) { return variants ? SameOrVariant(a, b) : a == b; };
  if (kind != KC_JIS && kind != KC_UTF7) {
    if (std::optional<SpliceResult> walked = SpliceByWalking(kind, oldBytes, newText, encode, decoder, same))
      return std::move(*walked);
  }
  Pieces old;
  if (!Cut(kind, oldBytes, decoder, old)) return result;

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

namespace tarnwick {

SpliceResult SpliceEdits(KanjiCode kind, std::string_view oldBytes, std::u16string_view present,
                         std::span<const TextEdit> edits, const TextEncoder& encode, Converter* decoderOfKind) {
  SpliceResult result;
  PieceDecoder decoder(IsUtf16Kind(kind) || kind == KC_UTF7 ? nullptr : KanjiCodeCharset(kind), decoderOfKind);
  Pieces old;
  if (!Cut(kind, oldBytes, decoder, old) || old.text != present) return result;
  const std::u16string& text = old.text;
  for (std::size_t k = 0; k < edits.size(); ++k) {
    const TextEdit& edit = edits[k];
    if (edit.begin > edit.end || edit.end > text.size() || (k > 0 && edit.begin < edits[k - 1].end)) return result;
  }
  // Each edit's own text first, so that the one the charset cannot take is
  // the one named.
  std::string bytes;
  for (std::size_t k = 0; k < edits.size(); ++k) {
    if (!edits[k].text.empty() && !encode(edits[k].text, bytes)) {
      result.status = SpliceStatus::NotEncodable;
      result.failedEdit = k;
      return result;
    }
  }

  const bool variants = PassesThroughJis(kind);
  auto same = [variants](char16_t a, char16_t b) { return variants ? SameOrVariant(a, b) : a == b; };
  std::u16string newText;
  std::size_t at = 0;
  for (const TextEdit& edit : edits) {
    newText.append(text, at, edit.begin - at);
    newText += edit.text;
    at = edit.end;
  }
  newText.append(text, at, std::u16string::npos);
  if (newText.size() == text.size() && std::equal(newText.begin(), newText.end(), text.begin(), same)) {
    result.status = SpliceStatus::Unchanged;
    return result;
  }

  // Each edit widened to whole pieces of text (a UTF-7 group holds three
  // units); edits that then share or touch a piece become one span.
  struct Span {
    std::size_t unitBegin, unitEnd;
    std::size_t editEnd;  // where the span's last edit ends in the present text
    std::u16string text;
  };
  std::vector<Span> spans;
  std::vector<std::size_t> textPieces;  // indices of the pieces with text
  for (std::size_t i = 0; i < old.list.size(); ++i)
    if (old.list[i].hasText()) textPieces.push_back(i);
  // Pieces lie in text order: the one holding a unit is found by halving.
  auto pieceHolding = [&](std::size_t unit) -> const Piece* {
    const auto it = std::upper_bound(textPieces.begin(), textPieces.end(), unit,
                                     [&](std::size_t u, std::size_t i) { return u < old.list[i].unitBegin; });
    if (it == textPieces.begin()) return nullptr;
    const Piece& piece = old.list[*(it - 1)];
    return unit < piece.unitEnd ? &piece : nullptr;
  };
  auto widenDown = [&](std::size_t unit) {
    const Piece* piece = pieceHolding(unit);
    return piece ? piece->unitBegin : unit;
  };
  auto widenUp = [&](std::size_t unit) {
    const Piece* piece = unit > 0 ? pieceHolding(unit - 1) : nullptr;
    return piece ? piece->unitEnd : unit;
  };
  for (const TextEdit& edit : edits) {
    const std::size_t begin = widenDown(edit.begin);
    const std::size_t end = std::max(begin, widenUp(edit.end));
    if (!spans.empty() && begin <= spans.back().unitEnd) {
      // Shares a piece with the span before, or touches it: one span, so
      // that no shift closes between them to open again.
      Span& last = spans.back();
      last.text.resize(last.text.size() - (last.unitEnd - last.editEnd));
      last.text.append(text, last.editEnd, edit.begin - last.editEnd);
      last.text += edit.text;
      last.unitEnd = std::max(end, last.unitEnd);
      last.text.append(text, edit.end, last.unitEnd - edit.end);
      last.editEnd = edit.end;
      continue;
    }
    Span span{begin, end, edit.end, {}};
    span.text.assign(text, begin, edit.begin - begin);
    span.text += edit.text;
    span.text.append(text, edit.end, end - edit.end);
    spans.push_back(std::move(span));
  }

  // The kept pieces between spans: text pieces wholly outside every span.
  // Escape sequences between a kept piece and a span are written anew.
  // Both by halving the text pieces: the index after the last one that ends
  // by `unit` (no fewer than `from`), and the first that begins at or after it.
  auto lastTextPieceEndingBy = [&](std::size_t unit, std::size_t from) {
    const auto it = std::upper_bound(textPieces.begin(), textPieces.end(), unit,
                                     [&](std::size_t u, std::size_t i) { return u < old.list[i].unitEnd; });
    return it == textPieces.begin() ? from : std::max(from, *(it - 1) + 1);
  };
  auto firstTextPieceFrom = [&](std::size_t unit) {
    const auto it = std::lower_bound(textPieces.begin(), textPieces.end(), unit,
                                     [&](std::size_t i, std::size_t u) { return old.list[i].unitBegin < u; });
    return it == textPieces.end() ? old.list.size() : *it;
  };
  Assembly assembly(kind, oldBytes, result.bytes);
  std::size_t keptFrom = 0;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const Span& span = spans[s];
    const std::size_t keptTo = lastTextPieceEndingBy(span.unitBegin, keptFrom);
    if (s == 0) assembly.Head(old, keptTo);
    else assembly.Keep(old, keptFrom, keptTo);
    std::string spanBytes;
    if (!span.text.empty() && !encode(span.text, spanBytes)) {
      result.status = SpliceStatus::NotEncodable;
      result.failedEdit = s;  // widened by a neighbour's units: not one edit's text alone
      result.bytes.clear();
      return result;
    }
    if (!AddSpan(kind, spanBytes, assembly, result.bytes)) return SpliceResult{};
    keptFrom = firstTextPieceFrom(span.unitEnd);
  }
  assembly.Tail(old, keptFrom);

  Pieces check;
  if (!Cut(kind, result.bytes, decoder, check) || check.text.size() != newText.size() ||
      !std::equal(check.text.begin(), check.text.end(), newText.begin(), same))
    return SpliceResult{};
  result.status = SpliceStatus::Spliced;
  return result;
}

}  // namespace tarnwick
