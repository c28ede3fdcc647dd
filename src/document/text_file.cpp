// Reading a file whole, splitting it into line records for its kind, and
// decoding single lines on request.
#include "document/text_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

// SSE2 is part of every x86-64 target; elsewhere line ends are searched for
// with memchr alone.
#if defined(__SSE2__) && !defined(TARNWICK_NO_SIMD)
#define TARNWICK_SPLIT_SSE2 1
#include <emmintrin.h>
#endif

#include "platform/utf.h"

namespace tarnwick {

TextLine::TextLine(TextFile& owner, std::uint32_t offset, std::uint32_t count, std::uint32_t eolCount)
    : owner_(&owner), offset_(offset), length_(count), eolLength_(eolCount) {}

TextLine::TextLine(TextFile& owner, std::u16string_view text, const char16_t* eol,
                   std::size_t eolBytes)
    : owner_(&owner), extra_(std::make_unique<Extra>()) {
  extra_->wideText = std::u16string(text);
  if (eolBytes != 0) extra_->wideEol = std::u16string(eol, eolBytes / 2);
}

TextLine::Extra& TextLine::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

std::string_view TextLine::bytes() const {
  if (extra_ && extra_->replaced) return extra_->bytes;
  if (length_ == 0) return {};
  return {reinterpret_cast<const char*>(owner_->data()) + offset_, length_};
}

std::string_view TextLine::eol() const {
  if (eolLength_ == 0) return {};
  return {reinterpret_cast<const char*>(owner_->data()) + offset_ + length_, eolLength_};
}

void ReportFailure(DocumentReporter& reporter, std::u16string_view message, std::u16string_view path) {
  reporter.CaptureSystemError();
  std::u16string text(message);
  text += path;
  reporter.Message(text);
}

// ---------------------------------------------------------------- TextLine

const std::u16string& TextLine::Text(DocumentReporter& reporter) {
  if (extra_ && extra_->wideText) return *extra_->wideText;
  static const std::u16string kEmpty;
  const std::string_view raw = bytes();
  if (raw.empty()) return kEmpty;
  Extra& e = extra();
  if (!e.decoded.empty()) return e.decoded;
  const KanjiCode kind = owner_->kind();
  if (IsUtf16LittleEndian(kind)) {
    // Already the program's own form: the units, an odd last byte left out.
    e.decoded = FromUtf16Le(raw);
    return e.decoded;
  }
  if (!DecodeToUtf16(KanjiCodeCharset(kind), raw.data(), raw.size(), e.decoded)) {
    e.decoded.clear();
    std::u16string text = u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ ";
    text += KanjiCodeName(kind);
    text += u"）。\n";
    text += owner_->path();
    text += u"\n";
    reporter.UndecodableLine(text);
  }
  return e.decoded;
}

std::uint32_t TextLine::ByteLength(bool withoutEol) const {
  if (extra_ && extra_->wideText) {
    std::size_t units = extra_->wideText->size();
    if (!withoutEol && extra_->wideEol) units += extra_->wideEol->size();
    return static_cast<std::uint32_t>(2 * units);
  }
  return static_cast<std::uint32_t>(bytes().size() + (withoutEol ? 0 : eolLength_));
}

std::string TextLine::Bytes() const {
  if (!(extra_ && extra_->wideText)) {
    std::string out(bytes());
    out += eol();
    return out;
  }
  std::string out;
  out.reserve(ByteLength(false));
  AppendUtf16Le(out, *extra_->wideText);
  if (extra_->wideEol) AppendUtf16Le(out, *extra_->wideEol);
  return out;
}

void TextLine::SetBytes(const void* content, std::size_t count) {
  Extra& e = extra();
  e.replaced = true;
  e.bytes.assign(static_cast<const char*>(content), count);
  e.decoded.clear();
}

// ---------------------------------------------------------------- TextFile

TextFile::TextFile(std::u16string path, const std::uint8_t* content, std::size_t size)
    : path_(std::move(path)), size_(static_cast<std::uint32_t>(size)) {
  if (size != 0 && content) {
    data_ = ByteBuffer(size + 6);
    std::memcpy(data_.data(), content, size);
    std::memset(data_.data() + size, 0, 6);
  } else {
    size_ = 0;
  }
}

TextFile::TextFile(std::u16string path, ByteBuffer content, std::size_t size)
    : path_(std::move(path)), size_(static_cast<std::uint32_t>(size)) {
  if (size != 0 && content.size() >= size + 6) {
    data_ = std::move(content);
    std::memset(data_.data() + size, 0, 6);
  } else {
    size_ = 0;
  }
}

TextFile::~TextFile() = default;

void TextFile::SetKind(KanjiCode kind, DocumentReporter& reporter) {
  kind_ = kind;
  decoder_.Close();  // opened for the kind on the first replaced line
  const char* charset = KanjiCodeCharset(kind);
  if (*charset != '\0' && std::strcmp(charset, "UTF-16LE") != 0) {
    if (!converter_.Open(charset, "UTF-16LE")) {
      std::u16string text = u"◆変換ディスクリプタ生成エラーが発生しました。\n";
      text += path_;
      text += u"\nlibiconv_open(\"";
      text += Widen(charset);
      text += u"\", \"UTF-16LE\")";
      reporter.Message(text);
      return;  // no lines: every replacement finds its line missing
    }
  }
  // The signature never belongs to a line; it is written back in front.
  std::size_t start = std::min<std::size_t>(SignatureLength(kind), size_);
  for (std::size_t i = 0; i < start; ++i) bom_[i] = data_.data()[i];
  bomLength_ = static_cast<std::uint32_t>(start);
  Split(size_ == 0 ? nullptr : data_.data() + start, size_ - start);
}

void TextFile::setBom(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  bom_[0] = a, bom_[1] = b, bom_[2] = c;
  bomLength_ = SignatureLength(kind_);
}

namespace {

// Each of these calls emit(start, end, eolLength) for every line that ends
// in a line end, in order, and gives the start of the bytes after the last.

// UTF-16: units start at even offsets; the byte that holds a unit's value
// comes first in little-endian order, second in big-endian. Candidates are
// found by searching for the value byte and kept only where it is that byte
// of a whole unit whose other byte is zero.
template <typename Emit>
std::size_t ForEachUtf16LineEnd(const std::uint8_t* p, std::size_t length, bool littleEndian, Emit&& emit) {
  const std::size_t valueAt = littleEndian ? 0 : 1;
  const std::size_t units = length & ~static_cast<std::size_t>(1);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  auto next = [&](std::uint8_t value, std::size_t from) {
    for (std::size_t search = from + valueAt; search < units;) {
      const void* hit = std::memchr(p + search, value, units - search);
      if (!hit) break;
      const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
      const std::size_t unit = at - valueAt;
      if (unit % 2 == 0 && p[unit + 1 - valueAt] == 0) return unit;
      search = at + 1;
    }
    return kNone;
  };
  std::size_t start = 0;
  std::size_t nextCr = 0, nextLf = 0;
  bool crKnown = false, lfKnown = false;
  std::size_t pos = 0;
  while (pos + 2 <= units) {
    if (!crKnown || (nextCr != kNone && nextCr < pos)) nextCr = next(0x0D, pos), crKnown = true;
    if (!lfKnown || (nextLf != kNone && nextLf < pos)) nextLf = next(0x0A, pos), lfKnown = true;
    const std::size_t hit = std::min(nextCr, nextLf);
    if (hit == kNone) break;
    const bool crlf = hit == nextCr && nextLf == hit + 2;
    const std::size_t eol = crlf ? 4 : 2;
    emit(start, hit, eol);
    pos = start = hit + eol;
  }
  return start;
}

#if TARNWICK_SPLIT_SSE2
// Sixty-four bytes at a time from `pos` while whole blocks remain: a mask of
// their CR and LF bytes, visited bit by bit. Gives where the rest begins.
template <typename Emit>
std::size_t ByteLineEndsByBlocks(const std::uint8_t* p, std::size_t length, std::size_t& start, Emit&& emit) {
  const __m128i crs = _mm_set1_epi8(0x0D), lfs = _mm_set1_epi8(0x0A);
  std::size_t pos = 0;
  for (; pos + 64 <= length; pos += 64) {
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos + 16 * k));
      const int bits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, crs), _mm_cmpeq_epi8(v, lfs)));
      mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(bits)) << (16 * k);
    }
    while (mask != 0) {
      const std::size_t hit = pos + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      if (hit < start) continue;  // the LF of a CR LF already taken
      const bool crlf = p[hit] == 0x0D && hit + 1 < length && p[hit + 1] == 0x0A;
      const std::size_t eol = crlf ? 2 : 1;
      emit(start, hit, eol);
      start = hit + eol;
    }
  }
  return std::max(pos, start);
}
#endif

// The byte kinds: no multi-byte sequence of these charsets holds a CR or LF
// byte, so every such byte ends a line (a CR directly followed by LF
// together with it).
template <typename Emit>
std::size_t ForEachByteLineEnd(const std::uint8_t* p, std::size_t length, Emit&& emit) {
  std::size_t start = 0;
  std::size_t pos = 0;
#if TARNWICK_SPLIT_SSE2
  pos = ByteLineEndsByBlocks(p, length, start, emit);
#endif
  // Jump from line end to line end over what the blocks left. Each search
  // result is kept until it is passed, so a file with only LF (or only CR)
  // is not searched quadratically.
  const std::uint8_t* end = p + length;
  const std::uint8_t* nextCr = nullptr;
  const std::uint8_t* nextLf = nullptr;
  bool crDone = false, lfDone = false;
  while (pos < length) {
    const std::uint8_t* here = p + pos;
    if (!crDone && (!nextCr || nextCr < here)) {
      nextCr = static_cast<const std::uint8_t*>(std::memchr(here, 0x0D, length - pos));
      crDone = nextCr == nullptr;
    }
    if (!lfDone && (!nextLf || nextLf < here)) {
      nextLf = static_cast<const std::uint8_t*>(std::memchr(here, 0x0A, length - pos));
      lfDone = nextLf == nullptr;
    }
    const std::uint8_t* cr = crDone ? nullptr : nextCr;
    const std::uint8_t* lf = lfDone ? nullptr : nextLf;
    const std::uint8_t* hit = !cr ? lf : !lf ? cr : (cr < lf ? cr : lf);
    if (!hit) break;
    pos = static_cast<std::size_t>(hit - p);
    const bool crlf = *hit == 0x0D && hit + 1 < end && hit[1] == 0x0A;
    const std::size_t eol = crlf ? 2 : 1;
    emit(start, pos, eol);
    pos = start = pos + eol;
  }
  return start;
}

template <typename Emit>
std::size_t ForEachLineEnd(const std::uint8_t* p, std::size_t length, KanjiCode kind, Emit&& emit) {
  if (!p) return 0;
  if (IsUtf16Kind(kind)) return ForEachUtf16LineEnd(p, length, IsUtf16LittleEndian(kind), emit);
  return ForEachByteLineEnd(p, length, emit);
}

}  // namespace

void TextFile::Split(const std::uint8_t* p, std::size_t length) {
  lines_.clear();
  // Room for lines of 32 bytes on average, the usual case without a second
  // pass to count them; more lines grow the list.
  lines_.reserve(length / 32 + 2);
  // Offsets count from the content's start, the signature included.
  const std::uint32_t base = p ? static_cast<std::uint32_t>(p - data_.data()) : 0;
  auto at = [base](std::size_t offset) { return base + static_cast<std::uint32_t>(offset); };
  const std::size_t rest = ForEachLineEnd(p, length, kind_, [&](std::size_t start, std::size_t end, std::size_t eol) {
    lines_.emplace_back(*this, at(start), at(end) - at(start), static_cast<std::uint32_t>(eol));
  });
  // The bytes after the last line end: empty when the content ends with one.
  lines_.emplace_back(*this, at(rest), static_cast<std::uint32_t>(length - rest), 0u);
}

void SplitIntoLines(const std::uint8_t* p, std::size_t length, KanjiCode kind, std::vector<LineSpan>& out) {
  out.clear();
  auto at = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
  const std::size_t rest = ForEachLineEnd(p, length, kind, [&](std::size_t start, std::size_t end, std::size_t eol) {
    out.push_back({at(start), at(end - start), at(eol)});
  });
  out.push_back({at(rest), at(length - rest), 0u});
}

}  // namespace tarnwick
