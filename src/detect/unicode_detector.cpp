// The Unicode detector: byte-order marks, UTF-8, UTF-7 and UTF-16 with or
// without a mark. Four checks walk the buffer once, block by block, so each
// block is read from memory once and then examined by every check still in
// the running while it sits in the first-level cache.
#include "detect/unicode_detector.h"

#include <bit>
#include <cstring>

// SSE2 is part of every x86-64 target; other targets (the 32-bit Windows
// build among them) take the eight-bytes-in-a-word path, which a build can
// also force with TARNWICK_NO_SIMD.
#if defined(__SSE2__) && !defined(TARNWICK_NO_SIMD)
#define TARNWICK_UTF8_SSE2 1
#include <emmintrin.h>
#endif
// AVX2, where the processor has it, for the command line on x86-64 (the
// plug-in keeps to SSE2).
#if TARNWICK_UTF8_SSE2 && defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_UTF8_AVX2 1
#include <immintrin.h>
#endif

#include "detect/repertoire_bitmap.h"
#include "detect/word_bits.h"
#include "platform/base64.h"

namespace tarnwick {
namespace {

using repertoire::Bitmap;
using repertoire::Contains;

// Small enough to stay in the first-level cache while every check runs over
// it; a multiple of 16 so the UTF-8 words and vectors never straddle two
// blocks.
constexpr std::uint32_t kBlock = 4096;

using word::kHigh;
using word::kOnes;
using word::ZeroBytes;
inline std::uint64_t LoadWord(const std::uint8_t* p) { return word::Load(p); }

// ---------------------------------------------------------------------------
// UTF-8. The check accepts any byte string that splits into sequences of one
// byte 01-7F, or a lead byte followed by its continuation bytes (80-BF): C0-DF
// takes one, E0-EF two, F0-F7 three, F8-FB four, FC-FD five. Overlong forms,
// surrogates and the five- and six-byte forms pass; 00, FE, FF, a stray
// continuation byte and a sequence cut off by the end of the buffer do not.
//
// Such a split exists exactly when every byte is a continuation byte if and
// only if one of the five bytes before it is a lead byte whose sequence
// reaches it, so the check needs no state beyond the previous five bytes and
// runs on many bytes at once.

#if TARNWICK_UTF8_SSE2

// Sixteen bytes at a time. The bytes that may start a sequence reaching into
// the vector are read again by unaligned loads 1 to 5 bytes back, so p must
// have five readable bytes before it.
inline __m128i AtLeast(__m128i bytes, std::uint8_t threshold) {
  return _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(static_cast<char>(threshold))), bytes);
}

inline __m128i Load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// mismatch: a continuation byte where none is due, or none where one is;
// invalid: FE, FF or zero.
struct Utf8Lanes {
  __m128i mismatch, invalid;
};

inline Utf8Lanes Utf8Errors16(const std::uint8_t* p) {
  const __m128i v = Load16(p);
  const __m128i required = _mm_or_si128(
      _mm_or_si128(AtLeast(Load16(p - 1), 0xC0), AtLeast(Load16(p - 2), 0xE0)),
      _mm_or_si128(_mm_or_si128(AtLeast(Load16(p - 3), 0xF0), AtLeast(Load16(p - 4), 0xF8)),
                   AtLeast(Load16(p - 5), 0xFC)));
  // 80-BF are the signed bytes below -64.
  const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
  return {_mm_xor_si128(continuation, required),
          _mm_or_si128(AtLeast(v, 0xFE), _mm_cmpeq_epi8(v, _mm_setzero_si128()))};
}

#if TARNWICK_UTF8_AVX2
__attribute__((target("avx2"))) inline __m256i Load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline __m256i AtLeast32(__m256i bytes, std::uint8_t threshold) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, _mm256_set1_epi8(static_cast<char>(threshold))), bytes);
}

// The same check thirty-two bytes at a time over [i, to) while a whole
// vector fits, i moved on past them; whether one broke UTF-8. p - 5 must be
// readable.
__attribute__((target("avx2"))) bool Utf8ErrorsAvx2(const std::uint8_t* data, std::uint32_t& i, std::uint32_t to) {
  __m256i errors = _mm256_setzero_si256();
  for (; i + 32 <= to; i += 32) {
    const std::uint8_t* p = data + i;
    const __m256i v = Load32(p);
    const __m256i required = _mm256_or_si256(
        _mm256_or_si256(AtLeast32(Load32(p - 1), 0xC0), AtLeast32(Load32(p - 2), 0xE0)),
        _mm256_or_si256(_mm256_or_si256(AtLeast32(Load32(p - 3), 0xF0), AtLeast32(Load32(p - 4), 0xF8)),
                        AtLeast32(Load32(p - 5), 0xFC)));
    const __m256i continuation = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v);
    errors = _mm256_or_si256(errors, _mm256_or_si256(_mm256_xor_si256(continuation, required),
                                                     _mm256_or_si256(AtLeast32(v, 0xFE),
                                                                     _mm256_cmpeq_epi8(v, _mm256_setzero_si256()))));
  }
  return _mm256_movemask_epi8(errors) != 0;
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

struct Utf8Check {
  bool alive = true;

  // Checks [from, to); from is a multiple of 16, and so is to unless it is
  // the end of the buffer. Errors are gathered over the range and tested once.
  void Scan(const std::uint8_t* data, std::uint32_t from, std::uint32_t to, std::uint32_t size) {
    __m128i errors = _mm_setzero_si128();
    std::uint32_t i = from;
    if (i == 0 && to >= 16) {
      // Nothing precedes the buffer: look back into zeros instead.
      std::uint8_t window[32] = {};
      std::memcpy(window + 16, data, 16);
      const Utf8Lanes e = Utf8Errors16(window + 16);
      errors = _mm_or_si128(e.mismatch, e.invalid);
      i = 16;
    }
#if TARNWICK_UTF8_AVX2
    if (HaveAvx2() && i >= 16 && Utf8ErrorsAvx2(data, i, to)) {
      alive = false;
      return;
    }
#endif
    for (; i + 16 <= to; i += 16) {
      const Utf8Lanes e = Utf8Errors16(data + i);
      errors = _mm_or_si128(errors, _mm_or_si128(e.mismatch, e.invalid));
    }
    if (to == size) {
      // The last, partial vector, followed by zero padding: a sequence cut
      // off by the end meets a zero where it needs a continuation byte. It
      // runs even when empty, so that a sequence cut off at the very end is
      // seen. Zeros count as invalid only in the lanes of real bytes.
      const std::uint32_t rest = size - i;
      const std::uint32_t back = i < 16 ? i : 16;
      std::uint8_t window[48] = {};
      std::memcpy(window + 16 - back, data + i - back, back);
      std::memcpy(window + 16, data + i, rest);
      const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m128i real = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(rest)));
      const Utf8Lanes e = Utf8Errors16(window + 16);
      errors = _mm_or_si128(errors, _mm_or_si128(e.mismatch, _mm_and_si128(real, e.invalid)));
    }
    if (_mm_movemask_epi8(errors) != 0) alive = false;
  }
};

#else

// Eight bytes at a time in a 64-bit word, carrying the lead masks of the
// previous word. The masks have bit 7 of a byte set when the byte starts a
// sequence of at least k bytes (its k top bits are set), for k = 2..6, and
// when it is FE or FF.
struct LeadMasks {
  std::uint64_t atLeast2, atLeast3, atLeast4, atLeast5, atLeast6, invalid;
};

inline LeadMasks Leads(std::uint64_t w) {
  LeadMasks m;
  m.atLeast2 = w & (w << 1) & kHigh;
  m.atLeast3 = m.atLeast2 & (w << 2);
  m.atLeast4 = m.atLeast3 & (w << 3);
  m.atLeast5 = m.atLeast4 & (w << 4);
  m.atLeast6 = m.atLeast5 & (w << 5);
  m.invalid = m.atLeast6 & (w << 6);
  return m;
}

// Whether the word w breaks UTF-8, given the lead masks of the eight bytes
// before it. zeroMask selects the bytes in which a zero is an error (all but
// the padding of the last, partial word).
inline bool Utf8WordBad(std::uint64_t w, const LeadMasks& m, const LeadMasks& before,
                        std::uint64_t zeroMask) {
  const std::uint64_t required = (m.atLeast2 << 8) | (m.atLeast3 << 16) | (m.atLeast4 << 24) |
                                 (m.atLeast5 << 32) | (m.atLeast6 << 40) | (before.atLeast2 >> 56) |
                                 (before.atLeast3 >> 48) | (before.atLeast4 >> 40) |
                                 (before.atLeast5 >> 32) | (before.atLeast6 >> 24);
  const std::uint64_t continuation = w & ~(w << 1) & kHigh;
  return ((continuation ^ required) | m.invalid | (ZeroBytes(w) & zeroMask)) != 0;
}

struct Utf8Check {
  bool alive = true;
  LeadMasks before{};  // of the word before the next one

  // Checks the words of [from, to); from is a multiple of 8, and so is to
  // unless it is the end of the buffer. The last, partial word is read into a
  // zeroed word: a sequence cut off by the end meets a zero where it needs a
  // continuation byte, and a size that is a multiple of 8 still gets one all-
  // padding word so that a sequence cut off at the very end is seen.
  void Scan(const std::uint8_t* data, std::uint32_t from, std::uint32_t to, std::uint32_t size) {
    std::uint32_t i = from;
    for (; i + 8 <= to; i += 8) {
      const std::uint64_t w = LoadWord(data + i);
      const LeadMasks m = Leads(w);
      if (Utf8WordBad(w, m, before, kHigh)) {
        alive = false;
        return;
      }
      before = m;
    }
    if (to == size) {
      const std::uint32_t rest = size - i;
      std::uint8_t tail[8] = {};
      std::memcpy(tail, data + i, rest);
      const std::uint64_t w = LoadWord(tail);
      const std::uint64_t zeroMask = rest == 0 ? 0 : kHigh >> (8 * (8 - rest));
      if (Utf8WordBad(w, Leads(w), before, zeroMask)) alive = false;
    }
  }
};

#endif

// ---------------------------------------------------------------------------
// UTF-16 without a mark: one chain of byte-order votes per repertoire. The
// letters are those of the votes: 0 (not settled), 'B' or 'L' (settled by
// votes), 'n' (out). The vote functions of repertoire.h decide the same way;
// this is their loop, unrolled over the bitmap so a long file costs one bit
// test per unit once the chain has settled.

inline std::uint16_t UnitAt(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

template <const Bitmap& kSet>
struct Utf16Chain {
  char letter = 0;

  bool alive() const { return letter != 'n'; }

  // Votes on the units at the even offsets of [from, to); to is even.
  void Scan(const std::uint8_t* data, std::uint32_t from, std::uint32_t to) {
    std::uint32_t i = from;
    while (letter == 0 && i < to) {
      const std::uint16_t unit = UnitAt(data + i);
      const bool big = Contains(kSet, unit);
      const bool little = Contains(kSet, repertoire::Swapped(unit));
      if (big != little) letter = big ? 'B' : 'L';
      i += 2;
    }
    if (letter == 'B')
      i = SettledRun<false>(data, i, to);
    else if (letter == 'L')
      i = SettledRun<true>(data, i, to);
    if (i < to) letter = 'n';
  }

  // The offset of the first unit in [i, to) that is not a member in the
  // settled order, or to when all are.
  template <bool kLittle>
  static std::uint32_t SettledRun(const std::uint8_t* data, std::uint32_t i, std::uint32_t to) {
    // 1 or 0, so four tests combine without a branch each.
    auto member = [data](std::uint32_t at) -> unsigned {
      const std::uint16_t unit = UnitAt(data + at);
      return Contains(kSet, kLittle ? repertoire::Swapped(unit) : unit);
    };
    for (; i + 8 <= to; i += 8)
      if (!(member(i) & member(i + 2) & member(i + 4) & member(i + 6))) break;
    for (; i < to; i += 2)
      if (!member(i)) return i;
    return to;
  }
};

// ---------------------------------------------------------------------------
// UTF-7. Outside a shift every byte below 0x80 counts 1 and "+" opens one;
// inside it, "+" counts 1, "-" counts 1 and closes it, a base64 letter counts
// 2 and anything else ends the check. A high byte ends it anywhere.

// Steps of the check: kOut ends it, else bit 0 is the shift flag after the
// byte and the other bits the tally's increment, shifted left by one.
constexpr std::uint8_t kOut = 0xFF;

struct Utf7Table {
  std::uint8_t step[2][256];
};

constexpr Utf7Table BuildUtf7Table() {
  Utf7Table t{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool letter = IsBase64Letter(static_cast<unsigned char>(c));
    if (c >= 0x80) {
      t.step[0][c] = t.step[1][c] = kOut;
    } else if (c == '+') {
      t.step[0][c] = t.step[1][c] = (1 << 1) | 1;
    } else if (c == '-') {
      t.step[0][c] = t.step[1][c] = (1 << 1) | 0;
    } else {
      t.step[0][c] = (1 << 1) | 0;
      t.step[1][c] = letter ? static_cast<std::uint8_t>((2 << 1) | 1) : kOut;
    }
  }
  return t;
}
constexpr Utf7Table kUtf7 = BuildUtf7Table();

#if TARNWICK_UTF8_SSE2
// Whether all sixteen bytes are A-Z, a-z, 0-9 or "/". Bytes from 80 up are
// negative as signed bytes and fall outside every range.
inline bool AllBase64Letters(const std::uint8_t* p) {
  const __m128i v = Load16(p);
  auto within = [v](char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const __m128i letters = _mm_or_si128(_mm_or_si128(within('A', 'Z'), within('a', 'z')),
                                       _mm_or_si128(within('0', '9'), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
  return _mm_movemask_epi8(letters) == 0xFFFF;
}
#endif

struct Utf7Check {
  bool alive = true;
  bool inShift = false;
  std::uint64_t tally = 0;

  void Scan(const std::uint8_t* data, std::uint32_t from, std::uint32_t to) {
    constexpr std::uint64_t kPluses = kOnes * '+';
    std::uint32_t i = from;
    while (i < to) {
      // Outside a shift, eight bytes without a high bit or a "+" count 8.
      if (!inShift && i + 8 <= to) {
        const std::uint64_t w = LoadWord(data + i);
        if (((w & kHigh) | ZeroBytes(w ^ kPluses)) == 0) {
          tally += 8;
          i += 8;
          continue;
        }
      }
#if TARNWICK_UTF8_SSE2
      // Inside a shift, sixteen base64 letters other than "+" count 32.
      if (inShift && i + 16 <= to && AllBase64Letters(data + i)) {
        tally += 32;
        i += 16;
        continue;
      }
#endif
      const std::uint8_t step = kUtf7.step[inShift][data[i]];
      if (step == kOut) {
        alive = false;
        return;
      }
      inShift = (step & 1) != 0;
      tally += step >> 1;
      ++i;
    }
  }
};

bool Utf7TallyEnough(std::uint64_t tally, std::uint32_t size) {
  return static_cast<double>(tally) / (2.0 * size) >= 0.75;
}

}  // namespace

KanjiCode DetectUnicodeKind(const std::uint8_t* data, std::uint32_t size) {
  if (size == 1 && data[0] == 0) return KC_DATA;

  char mark = 0;
  bool utf8Signature = false;
  if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF)
    mark = 'b';
  else if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
    mark = 'l';
  else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    utf8Signature = true;
  const bool chainsPossible = size % 2 == 0;
  if (!chainsPossible) mark = 0;
  if (size >= 2 && data[0] == 0 && data[1] == 0) return KC_DATA;

  // With a mark and an even size the answer is already fixed: FE and FF can
  // never start UTF-8, and both chains start with the mark's letter and can
  // only keep it or drop out, after which the mark itself decides.
  if (mark == 'b') return KC_UTF16BE;
  if (mark == 'l') return KC_UTF16LE;

  // The UTF-8 signature is itself a valid three-byte sequence, so checking it
  // gives the same result as skipping it.
  Utf8Check utf8;
  Utf7Check utf7;
  Utf16Chain<repertoire::kCp932Bitmap> cp932Chain;
  Utf16Chain<repertoire::kEucJpMsBitmap> eucJpMsChain;
  if (!chainsPossible) cp932Chain.letter = eucJpMsChain.letter = 'n';

  for (std::uint32_t from = 0; from < size; from += kBlock) {
    const std::uint32_t to = size - from > kBlock ? from + kBlock : size;
    if (utf8.alive) utf8.Scan(data, from, to, size);
    if (cp932Chain.alive()) cp932Chain.Scan(data, from, to);
    if (eucJpMsChain.alive()) eucJpMsChain.Scan(data, from, to);
    // UTF-7 is only ever the answer for valid UTF-8; once UTF-8 is out its
    // tally can no longer matter.
    if (utf8.alive && utf7.alive) utf7.Scan(data, from, to);
    if (!utf8.alive && !cp932Chain.alive() && !eucJpMsChain.alive()) break;
  }

  if (utf8.alive) {
    if (utf8Signature) return KC_UTF8;
    if (utf7.alive && Utf7TallyEnough(utf7.tally, size)) return KC_UTF7;
    return KC_UTF8N;
  }
  if (cp932Chain.alive() || eucJpMsChain.alive()) {
    const char a = cp932Chain.letter, b = eucJpMsChain.letter;
    if (a == 'B' || b == 'B') return KC_UTF16BE_NOBOM;
    if (a == 'L' || b == 'L') return KC_UTF16LE_NOBOM;
  }
  return KC_UNKNOWN;
}

bool DetectsUtf7(const std::uint8_t* data, std::uint32_t size) {
  // Outside a shift every byte counts 1 and only "+" opens one: without a
  // "+" the tally is at most the size, half of what UTF-7 needs.
  if (size == 0 || std::memchr(data, '+', size) == nullptr) return false;
  // The answer UTF-7 needs the UTF-7 check alive with its tally, which one
  // run over the whole text gives as the detector's block by block does;
  // where it holds, the detector itself is asked about the rest (a mark,
  // data, UTF-8).
  Utf7Check utf7;
  utf7.Scan(data, 0, size);
  if (!utf7.alive || !Utf7TallyEnough(utf7.tally, size)) return false;
  return DetectUnicodeKind(data, size) == KC_UTF7;
}

}  // namespace tarnwick
