// Finding line ends: one pass over a whole content to index it, and short
// scans from a known line start to find one line.
#include "document/line_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

// SSE2 is part of every x86-64 target; elsewhere line ends are searched for
// with memchr alone.
#if defined(__SSE2__) && !defined(TARNWICK_NO_SIMD)
#define TARNWICK_SPLIT_SSE2 1
#include <emmintrin.h>
#endif

namespace tarnwick {
namespace {

// Each scanner calls emit(start, end, eolLength) for every line that ends in
// a line end, in order, while emit returns true, and gives the start of the
// bytes after the last line it emitted.

// How far one search for a CR or an LF looks. A value the content lacks (CR
// in a file of LF line ends) is searched for a window at a time, so that
// finding one line never searches the rest of the content for it.
constexpr std::size_t kSearchWindow = std::size_t{1} << 16;

// What one search for a unit of one value found: where it is, or that there
// is none before `until`.
struct UnitSearch {
  std::size_t at = 0;
  std::size_t until = 0;
  bool found = false;
  // The first position this answer says nothing about past a hit.
  std::size_t next() const { return found ? at : until; }
  bool StaleAt(std::size_t pos) const { return found ? at < pos : until <= pos; }
};

// Units are `Width` bytes (1, or 2 for UTF-16) at offsets that are multiples
// of Width; the byte that holds a unit's value is at `valueAt` within it, and
// a UTF-16 unit's other byte must be zero. `units` is the length of the whole
// units. Candidates are found by searching for the value byte and kept only
// where it is that byte of such a unit.
template <std::size_t Width>
void SearchUnit(const std::uint8_t* p, std::size_t units, std::size_t valueAt, std::uint8_t value, std::size_t from,
                UnitSearch& s) {
  const std::size_t limit = std::min(units, from + kSearchWindow);
  const std::size_t end = std::min(limit + valueAt, units);
  for (std::size_t search = from + valueAt; search < end;) {
    const void* hit = std::memchr(p + search, value, end - search);
    if (!hit) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
    const std::size_t unit = at - valueAt;
    if (Width == 1 || (unit % 2 == 0 && p[unit + 1 - valueAt] == 0)) {
      s.found = true;
      s.at = unit;
      return;
    }
    search = at + 1;
  }
  s.found = false;
  s.until = limit;
}

// Line ends from `pos` on, the current line having begun at `start`: each
// unit value searched for on its own, and each answer kept until it is
// passed, so a file with only LF (or only CR) is not searched quadratically.
template <std::size_t Width, typename Emit>
std::size_t ScanUnits(const std::uint8_t* p, std::size_t length, std::size_t valueAt, std::size_t pos,
                      std::size_t start, Emit&& emit) {
  const std::size_t units = Width == 1 ? length : length & ~static_cast<std::size_t>(1);
  auto isLf = [&](std::size_t at) {
    return at + Width <= units && p[at + valueAt] == 0x0A && (Width == 1 || p[at + 1 - valueAt] == 0);
  };
  UnitSearch cr, lf;
  while (pos + Width <= units) {
    if (cr.StaleAt(pos)) SearchUnit<Width>(p, units, valueAt, 0x0D, pos, cr);
    if (lf.StaleAt(pos)) SearchUnit<Width>(p, units, valueAt, 0x0A, pos, lf);
    const std::size_t next = std::min(cr.next(), lf.next());
    const bool atCr = cr.found && cr.at == next;
    if (!atCr && !(lf.found && lf.at == next)) {
      pos = next;  // neither is before here: search on
      continue;
    }
    const std::size_t eol = atCr && isLf(next + Width) ? 2 * Width : Width;
    if (!emit(start, next, eol)) return next + eol;
    pos = start = next + eol;
  }
  return start;
}

#if TARNWICK_SPLIT_SSE2
// Sixty-four bytes at a time from `pos` while whole blocks remain: a mask of
// their CR and LF bytes, visited bit by bit. Gives where the rest begins.
template <typename Emit>
std::size_t ByteLineEndsByBlocks(const std::uint8_t* p, std::size_t length, std::size_t& start, Emit&& emit,
                                 bool& stopped) {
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
      const bool more = emit(start, hit, eol);
      start = hit + eol;
      if (!more) {
        stopped = true;
        return start;
      }
    }
  }
  return std::max(pos, start);
}

// UTF-16, thirty-two units at a time the same way: a mask of the units that
// are CR or LF (two bits a unit, the lower one kept), in either byte order.
template <typename Emit>
std::size_t Utf16LineEndsByBlocks(const std::uint8_t* p, std::size_t length, bool little, std::size_t& start,
                                  Emit&& emit, bool& stopped) {
  const std::uint16_t cr = little ? 0x000D : 0x0D00, lf = little ? 0x000A : 0x0A00;
  const __m128i crs = _mm_set1_epi16(static_cast<short>(cr)), lfs = _mm_set1_epi16(static_cast<short>(lf));
  const std::size_t units = length & ~static_cast<std::size_t>(1);
  auto isLf = [&](std::size_t at) {
    return at + 2 <= units && p[at + (little ? 0 : 1)] == 0x0A && p[at + (little ? 1 : 0)] == 0;
  };
  std::size_t pos = 0;
  for (; pos + 64 <= units; pos += 64) {
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos + 16 * k));
      const int bits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, crs), _mm_cmpeq_epi16(v, lfs)));
      mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(bits)) << (16 * k);
    }
    mask &= 0x5555555555555555u;
    while (mask != 0) {
      const std::size_t hit = pos + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      if (hit < start) continue;  // the LF of a CR LF already taken
      const bool atCr = p[hit + (little ? 0 : 1)] == 0x0D;
      const std::size_t eol = atCr && isLf(hit + 2) ? 4 : 2;
      const bool more = emit(start, hit, eol);
      start = hit + eol;
      if (!more) {
        stopped = true;
        return start;
      }
    }
  }
  return std::max(pos, start);
}
#endif

// The byte kinds: no multi-byte sequence of these charsets holds a CR or LF
// byte, so every such byte ends a line (a CR directly followed by LF
// together with it). UTF-16: whole units of these values.
template <typename Emit>
std::size_t ForEachLineEnd(const std::uint8_t* p, std::size_t length, KanjiCode kind, Emit&& emit) {
  if (!p) return 0;
  std::size_t start = 0;
  std::size_t pos = 0;
  if (IsUtf16Kind(kind)) {
    const bool little = IsUtf16LittleEndian(kind);
#if TARNWICK_SPLIT_SSE2
    bool stopped = false;
    pos = Utf16LineEndsByBlocks(p, length, little, start, emit, stopped);
    if (stopped) return start;
#endif
    return ScanUnits<2>(p, length, little ? 0 : 1, pos, start, emit);
  }
#if TARNWICK_SPLIT_SSE2
  bool stopped = false;
  pos = ByteLineEndsByBlocks(p, length, start, emit, stopped);
  if (stopped) return start;
#endif
  return ScanUnits<1>(p, length, 0, pos, start, emit);
}

}  // namespace

void LineIndex::Build(const std::uint8_t* content, std::size_t size, std::size_t first, KanjiCode kind,
                      std::uint32_t blockLines) {
  Clear();
  content_ = content;
  size_ = content ? size : 0;
  first = std::min(first, size_);
  kind_ = kind;
  blockLines_ = std::max<std::uint32_t>(blockLines, 1);
  starts_.push_back(static_cast<std::uint32_t>(first));
  std::size_t ends = 0;
  std::uint32_t untilBlock = blockLines_;
  ForEachLineEnd(content_ ? content_ + first : nullptr, size_ - first, kind_,
                 [&](std::size_t, std::size_t end, std::size_t eol) {
                   ++ends;
                   if (--untilBlock == 0) {
                     untilBlock = blockLines_;
                     starts_.push_back(static_cast<std::uint32_t>(first + end + eol));
                   }
                   return true;
                 });
  count_ = ends + 1;
  cursorLine_ = count_;  // none found yet
}

void LineIndex::Clear() {
  content_ = nullptr;
  size_ = 0;
  count_ = 0;
  starts_.clear();
  cursorLine_ = 0;
}

LineSpan LineIndex::Find(std::size_t index) const {
  if (index == cursorLine_) return cursor_;
  std::size_t line = index / blockLines_ * blockLines_;
  std::size_t from = starts_[index / blockLines_];
  if (cursorLine_ >= line && cursorLine_ < index) {
    line = cursorLine_ + 1;
    from = std::size_t{cursor_.offset} + cursor_.length + cursor_.eolLength;
  }
  std::size_t skip = index - line;
  bool ended = false;
  LineSpan found;
  auto at = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
  const std::size_t rest = ForEachLineEnd(content_ ? content_ + from : nullptr, size_ - from, kind_,
                                          [&](std::size_t start, std::size_t end, std::size_t eol) {
                                            if (skip-- != 0) return true;
                                            found = {at(from + start), at(end - start), at(eol)};
                                            ended = true;
                                            return false;
                                          });
  // The last line: the bytes after the last line end, none when the content
  // ends with one.
  if (!ended) found = {at(from + rest), at(size_ - from - rest), 0};
  cursorLine_ = index;
  cursor_ = found;
  return found;
}

void SplitIntoLines(const std::uint8_t* p, std::size_t length, KanjiCode kind, std::vector<LineSpan>& out) {
  out.clear();
  auto at = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
  const std::size_t rest = ForEachLineEnd(p, length, kind, [&](std::size_t start, std::size_t end, std::size_t eol) {
    out.push_back({at(start), at(end - start), at(eol)});
    return true;
  });
  out.push_back({at(rest), at(length - rest), 0u});
}

}  // namespace tarnwick
