// The name nkf 2.0.8's guess mode (`nkf -g`) gives a file's input code: three
// byte checkers (EUC-JP, Shift_JIS, UTF-8) scored side by side, a coordinator
// that settles on one, a 2048-byte look-ahead when they disagree, and nkf's
// reader with its own pairing of bytes, escape sequences and MIME words.
//
// Speed: the three checkers are one table-driven automaton over 17 byte
// classes. While a code is established nothing can change the name until
// that code is dropped or the reader meets an escape, SO/SI or a MIME word,
// so only the code's own text is checked (eight bytes at a time where it
// can be) and the automaton is run only up to where the reader takes over.
// Plain 7-bit runs that can change nothing are skipped in bulk; after a
// UTF-16 or UTF-32 mark nothing is read at all.
#include "detect/nkf_guess.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "detect/word_bits.h"
#include "platform/base64.h"

namespace tarnwick {
namespace {

#include "detect/nkf_jis_classes.inc"
#include "detect/nkf_utf8_classes.inc"

// Score bits. A score is the OR of the bits of the characters seen since the
// checker's last reset; compared as integers, so the highest bit decides.
constexpr std::uint8_t kL2 = 1;
constexpr std::uint8_t kKana = 2;
constexpr std::uint8_t kDepend = 4;
constexpr std::uint8_t kNoExist = 16;
constexpr std::uint8_t kPref = 32;  // cleared only for a code a MIME word names
constexpr std::uint8_t kError = 64;

// Codes, checkers first, in checker order: ties go to the lower one.
enum Code : std::uint8_t { kEuc, kSjis, kUtf8, kUtf16, kUtf32, kJis, kNoCode };
constexpr const char* kNames[] = {"EUC-JP", "Shift_JIS", "UTF-8", "UTF-16", "UTF-32", "ISO-2022-JP", ""};

// ---- the checkers' rules ----------------------------------------------------

// Shapes of each checker: idle, busy (by what is still needed), or off
// (disabled). Scores and the bytes a character is made of are kept apart.
enum : std::uint8_t { kEucIdle, kEucKanji, kEucSs2, kEucSs3First, kEucSs3Second, kEucOff, kEucShapes };
enum : std::uint8_t { kSjisIdle, kSjisLead, kSjisOff, kSjisShapes };
enum : std::uint8_t {
  kUtf8Idle,
  kUtf8TwoNeeds1,
  kUtf8ThreeNeeds2,
  kUtf8ThreeNeeds1,
  kUtf8FourNeeds3,
  kUtf8FourNeeds2,
  kUtf8FourNeeds1,
  kUtf8Off,
  kUtf8Shapes
};

// What one byte does to one checker besides moving it.
enum Effect : std::uint8_t {
  kNone,
  kLookup,      // a two- or three-byte character is complete: add its class
  kAddKana,     // half-width katakana (EUC-JP SS2, Shift_JIS A1-DF)
  kAddNoExist,  // EUC-JP SS3 (JIS X 0212): 2.0.8 does not score it by row
  kStartUtf8,   // a UTF-8 lead byte
  kDisable,
};

struct Move {
  std::uint8_t next;
  Effect effect;
};

constexpr Move EucRule(std::uint8_t shape, std::uint8_t b) {
  const bool trail = b >= 0xA1 && b <= 0xFE;
  switch (shape) {
    case kEucIdle:
      if (b < 0x80) return {kEucIdle, kNone};
      if (trail) return {kEucKanji, kNone};
      if (b == 0x8E) return {kEucSs2, kNone};
      if (b == 0x8F) return {kEucSs3First, kNone};
      return {kEucOff, kDisable};
    case kEucKanji:
      return trail ? Move{kEucIdle, kLookup} : Move{kEucOff, kDisable};
    case kEucSs2:  // any A1-FE after SS2, not only the real katakana A1-DF
      return trail ? Move{kEucIdle, kAddKana} : Move{kEucOff, kDisable};
    case kEucSs3First:
      return trail ? Move{kEucSs3Second, kNone} : Move{kEucOff, kDisable};
    case kEucSs3Second:
      return trail ? Move{kEucIdle, kAddNoExist} : Move{kEucOff, kDisable};
    default:
      return {kEucOff, kNone};
  }
}

constexpr Move SjisRule(std::uint8_t shape, std::uint8_t b) {
  switch (shape) {
    case kSjisIdle:
      if (b < 0x80) return {kSjisIdle, kNone};
      if (b >= 0xA1 && b <= 0xDF) return {kSjisIdle, kAddKana};
      // 2.0.8 knows no lead above EF: the IBM extensions (FA-FC) and the
      // user area (F0-F9) disable the checker; EB, EC, EF do not.
      if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) return {kSjisLead, kNone};
      return {kSjisOff, kDisable};
    case kSjisLead:
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) return {kSjisIdle, kLookup};
      return {kSjisOff, kDisable};
    default:
      return {kSjisOff, kNone};
  }
}

// Lead and trail ranges only: overlong forms, surrogates and F4 90-BF pass.
constexpr Move Utf8Rule(std::uint8_t shape, std::uint8_t b) {
  if (shape == kUtf8Off) return {kUtf8Off, kNone};
  if (shape == kUtf8Idle) {
    if (b < 0x80) return {kUtf8Idle, kNone};
    if (b >= 0xC0 && b <= 0xDF) return {kUtf8TwoNeeds1, kStartUtf8};
    if (b >= 0xE0 && b <= 0xEF) return {kUtf8ThreeNeeds2, kStartUtf8};
    if (b >= 0xF0 && b <= 0xF4) return {kUtf8FourNeeds3, kStartUtf8};
    return {kUtf8Off, kDisable};
  }
  if (b < 0x80 || b > 0xBF) return {kUtf8Off, kDisable};
  switch (shape) {
    case kUtf8TwoNeeds1: return {kUtf8Idle, kLookup};
    case kUtf8ThreeNeeds2: return {kUtf8ThreeNeeds1, kNone};
    case kUtf8ThreeNeeds1: return {kUtf8Idle, kLookup};
    case kUtf8FourNeeds3: return {kUtf8FourNeeds2, kNone};
    case kUtf8FourNeeds2: return {kUtf8FourNeeds1, kNone};
    default: return {kUtf8Idle, kNone};  // four-byte characters add nothing
  }
}

// ---- the three checkers as one automaton ------------------------------------

constexpr int kShapes = int{kEucShapes} * kSjisShapes * kUtf8Shapes;  // 144
constexpr std::uint8_t Shape(int euc, int sjis, int utf8) {
  return static_cast<std::uint8_t>((euc * kSjisShapes + sjis) * kUtf8Shapes + utf8);
}
constexpr int EucOf(int s) { return s / (int{kSjisShapes} * kUtf8Shapes); }
constexpr int SjisOf(int s) { return s / kUtf8Shapes % kSjisShapes; }
constexpr int Utf8Of(int s) { return s % kUtf8Shapes; }

// Byte classes: every byte of a class moves every checker alike. The last
// class holds the 7-bit bytes the reader gives a meaning (ESC, SO, SI, '=').
constexpr std::uint8_t kEsc = 0x1B;
constexpr int kClasses = 17;
constexpr int kSpecialClass = 16;
constexpr std::uint8_t kClassByte[kClasses] = {0x00, 0x40, 0x7F, 0x80, 0x81, 0x8E, 0x8F, 0x90, 0xA0,
                                                0xA1, 0xC0, 0xE0, 0xF0, 0xF5, 0xFD, 0xFF, kEsc};
constexpr std::array<std::uint8_t, 256> BuildByteClasses() {
  std::array<std::uint8_t, 256> cls{};
  for (int b = 0; b < 256; ++b) {
    int c = 0;
    for (int k = 1; k < kSpecialClass; ++k)
      if (b >= kClassByte[k]) c = k;
    if (b == kEsc || b == 0x0E || b == 0x0F || b == '=') c = kSpecialClass;
    cls[b] = static_cast<std::uint8_t>(c);
  }
  return cls;
}
constexpr std::array<std::uint8_t, 256> kByteClass = BuildByteClasses();

// Per shape: which checkers are off, busy, idle (bit 0 EUC-JP, 1 Shift_JIS, 2 UTF-8).
struct ShapeInfo {
  std::uint8_t off, busy, idle;
};
constexpr std::array<ShapeInfo, kShapes> BuildShapeInfo() {
  std::array<ShapeInfo, kShapes> info{};
  for (int s = 0; s < kShapes; ++s) {
    const bool off[3] = {EucOf(s) == kEucOff, SjisOf(s) == kSjisOff, Utf8Of(s) == kUtf8Off};
    const bool idle[3] = {EucOf(s) == kEucIdle, SjisOf(s) == kSjisIdle, Utf8Of(s) == kUtf8Idle};
    for (int k = 0; k < 3; ++k) {
      info[s].off = static_cast<std::uint8_t>(info[s].off | off[k] << k);
      info[s].idle = static_cast<std::uint8_t>(info[s].idle | idle[k] << k);
      info[s].busy = static_cast<std::uint8_t>(info[s].busy | (!off[k] && !idle[k]) << k);
    }
  }
  return info;
}
constexpr std::array<ShapeInfo, kShapes> kShapeInfo = BuildShapeInfo();

// A step of the automaton: the next shape and what to do to the scores.
constexpr std::uint32_t kNextMask = 0xFF;
constexpr int kEucAddShift = 8;  // 2 bits: nothing, KANA, NO_EXIST, ERROR
constexpr std::uint32_t kEucLookup = 1u << 10;
constexpr int kSjisAddShift = 11;  // 2 bits: nothing, KANA, ERROR
constexpr std::uint32_t kSjisLookup = 1u << 13;
constexpr std::uint32_t kUtf8Error = 1u << 14;
constexpr std::uint32_t kUtf8Lookup2 = 1u << 15;
constexpr std::uint32_t kUtf8Lookup3 = 1u << 16;
constexpr std::uint32_t kUtf8Start = 1u << 17;
constexpr std::uint32_t kScoreEffects = 0x1FF00;  // bits 8-16: anything added to a score
constexpr int kResetShift = 18;                   // 3 bits: score back to PREF, per checker
constexpr std::uint32_t kResetMask = 7u << kResetShift;
constexpr std::uint32_t kAllEffects = kScoreEffects | kResetMask;
constexpr int kOffShift = 21;  // 3 bits: the checkers this byte disables
constexpr std::uint8_t kEucAdd[4] = {0, kKana, kNoExist, kError};
constexpr std::uint8_t kSjisAdd[4] = {0, kKana, kError, 0};

// established = false: the checkers' own moves only; the reader applies the
// revivals, drops and coordinator rules itself, in checker order.
// established = true, for a loop that leaves before any byte that would drop
// the established code: a 7-bit byte also revives every checker that was
// off, and then resets all three when none is busy and at most one is idle.
constexpr std::array<std::uint32_t, kShapes * kClasses> BuildSteps(bool established) {
  std::array<std::uint32_t, kShapes * kClasses> steps{};
  for (int s = 0; s < kShapes; ++s) {
    for (int c = 0; c < kClasses; ++c) {
      const std::uint8_t b = kClassByte[c];
      const Move e = EucRule(static_cast<std::uint8_t>(EucOf(s)), b);
      const Move j = SjisRule(static_cast<std::uint8_t>(SjisOf(s)), b);
      const Move u = Utf8Rule(static_cast<std::uint8_t>(Utf8Of(s)), b);
      std::uint32_t step = 0;
      step |= (e.effect == kAddKana ? 1u : e.effect == kAddNoExist ? 2u : e.effect == kDisable ? 3u : 0u) << kEucAddShift;
      step |= e.effect == kLookup ? kEucLookup : 0;
      step |= (j.effect == kAddKana ? 1u : j.effect == kDisable ? 2u : 0u) << kSjisAddShift;
      step |= j.effect == kLookup ? kSjisLookup : 0;
      step |= u.effect == kDisable ? kUtf8Error : 0;
      step |= u.effect == kStartUtf8 ? kUtf8Start : 0;
      if (u.effect == kLookup) step |= Utf8Of(s) == kUtf8TwoNeeds1 ? kUtf8Lookup2 : kUtf8Lookup3;
      step |= static_cast<std::uint32_t>((e.effect == kDisable) | (j.effect == kDisable) << 1 |
                                         (u.effect == kDisable) << 2)
              << kOffShift;
      int euc = e.next, sjis = j.next, utf8 = u.next;
      if (established && b < 0x80) {
        std::uint32_t reset = 0;
        if (EucOf(s) == kEucOff) euc = kEucIdle, reset |= 1;
        if (SjisOf(s) == kSjisOff) sjis = kSjisIdle, reset |= 2;
        if (Utf8Of(s) == kUtf8Off) utf8 = kUtf8Idle, reset |= 4;
        const ShapeInfo& after = kShapeInfo[Shape(euc, sjis, utf8)];
        const int idle = (after.idle & 1) + (after.idle >> 1 & 1) + (after.idle >> 2);
        if (!after.busy && idle <= 1) euc = kEucIdle, sjis = kSjisIdle, utf8 = kUtf8Idle, reset = 7;
        step |= reset << kResetShift;
      }
      step |= Shape(euc, sjis, utf8);
      steps[s * kClasses + c] = step;
    }
  }
  return steps;
}
constexpr std::array<std::uint32_t, kShapes * kClasses> kFreeSteps = BuildSteps(false);
constexpr std::array<std::uint32_t, kShapes * kClasses> kEstablishedSteps = BuildSteps(true);

// ---- character classes --------------------------------------------------------

std::uint8_t EucClass(std::uint8_t lead, std::uint8_t trail) {
  return kNkfJisCellClass[(lead - 0xA1) * 94 + (trail - 0xA1)];
}

// By lead (81-9F, E0-EF) and trail (40-FC): the standard Shift_JIS to JIS
// row/cell move, except that 2.0.8 takes the NEC-selected IBM extensions (ED,
// EE) through its IBM and JIS X 0212 tables.
constexpr int kSjisLeads = 47;
constexpr int kSjisTrails = 0xFD - 0x40;
constexpr std::array<std::uint8_t, kSjisLeads * kSjisTrails> BuildSjisClasses() {
  std::array<std::uint8_t, kSjisLeads * kSjisTrails> cls{};
  for (int l = 0; l < kSjisLeads; ++l) {
    const int lead = l < 31 ? 0x81 + l : 0xE0 + (l - 31);
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      std::uint8_t c = 0;
      if (lead == 0xED) {
        c = kNkfSjisEdClass[trail - 0x40];
      } else if (lead == 0xEE) {
        c = kNkfSjisEeClass[trail - 0x40];
      } else if (trail != 0x7F) {
        int row = 2 * (lead <= 0x9F ? lead - 0x81 : lead - 0xC1) + 1;
        int cell = trail - (trail >= 0x80 ? 0x40 : 0x3F);
        if (trail >= 0x9F) ++row, cell = trail - 0x9E;
        c = kNkfJisCellClass[(row - 1) * 94 + (cell - 1)];
      }
      cls[l * kSjisTrails + (trail - 0x40)] = c;
    }
  }
  return cls;
}
constexpr std::array<std::uint8_t, kSjisLeads * kSjisTrails> kSjisClass = BuildSjisClasses();

std::uint8_t SjisClass(std::uint8_t lead, std::uint8_t trail) {
  const int l = lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31;
  return kSjisClass[l * kSjisTrails + (trail - 0x40)];
}

constexpr std::uint8_t kUtf8ClassBits[4] = {0, kL2, kDepend, kNoExist};
std::uint8_t Utf8Class(std::uint32_t cp) {  // cp < 0x10000
  const std::uint8_t byte = kNkfUtf8Bits[kNkfUtf8Block[cp >> 7]][(cp & 127) >> 2];
  return kUtf8ClassBits[(byte >> ((cp & 3) * 2)) & 3];
}
// A two-byte character from C0/C1 lands below U+0080 (NO_EXIST in the table);
// overlong three-byte forms have no JIS counterpart either. U+FEFF adds nothing.
std::uint8_t Utf8Class3(std::uint32_t cp) { return cp < 0x800 ? kNoExist : Utf8Class(cp); }

constexpr std::uint8_t kUtf8LeadMask[4] = {0x1F, 0x1F, 0x0F, 0x07};  // by (b >> 4) & 3, for C0-F4

// ---- input --------------------------------------------------------------------

struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool AtEnd() const { return p >= end; }
};

// The bytes of w outside 0x21-0x7E, as their high bits; the lowest one set
// is exact (carries and borrows only run upwards from a byte outside).
std::uint64_t NotGraphic(std::uint64_t w) { return word::NotGraphic(w); }
bool AllGraphic(std::uint64_t w) { return NotGraphic(w) == 0; }

std::uint64_t Load8(const std::uint8_t* p) { return word::Load(p); }

// The first byte at or after p that is not plain 7-bit text (8-bit, ESC,
// SO, SI or '='), or end.
const std::uint8_t* SkipPlainAscii(const std::uint8_t* p, const std::uint8_t* end) {
  using word::BytesEqual;
  while (end - p >= 8) {
    const std::uint64_t w = word::Load(p);
    if ((w & word::kHigh) | BytesEqual(w, kEsc) | BytesEqual(w, 0x0E) | BytesEqual(w, 0x0F) | BytesEqual(w, '='))
      break;
    p += 8;
  }
  while (p < end && kByteClass[*p] <= 2) ++p;
  return p;
}

// Plain 7-bit text, '=' included unless a '?' follows (a possible MIME word).
const std::uint8_t* SkipAsciiText(const std::uint8_t* p, const std::uint8_t* end) {
  for (;;) {
    p = SkipPlainAscii(p, end);
    if (p < end && *p == '=' && !(end - p >= 2 && p[1] == '?')) {
      ++p;
      continue;
    }
    return p;
  }
}

constexpr bool IsEucTrail(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }
constexpr bool IsUtf8Trail(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }
constexpr bool IsSjisTrail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Where a walk over one code goes after a byte from 0x80 up: on from `next`,
// or (stop) it ends there.
struct HighStep {
  const std::uint8_t* next;
  bool stop;
};

// Walks text of one code as its checker reads it and returns the first byte
// that checker would not take, or the first 7-bit byte the reader gives a
// meaning (ESC, SO, SI, "=?"), or end when neither comes. The 7-bit bytes are
// the same for every code; `high` takes each byte from 0x80 up (with those
// after it that belong to it) by the rules of EucRule, SjisRule or Utf8Rule.
template <typename High>
inline const std::uint8_t* SkipValid(const std::uint8_t* p, const std::uint8_t* end, High&& high) {
  while (p < end) {
    const std::uint8_t b = *p;
    if (b < 0x80) {
      if (kByteClass[b] <= 2) {
        ++p;
        continue;
      }
      p = SkipAsciiText(p, end);
      if (p < end && *p < 0x80) return p;
      continue;
    }
    const HighStep step = high(p, end);
    if (step.stop) return step.next;
    p = step.next;
  }
  return end;
}

const std::uint8_t* SkipValidEuc(const std::uint8_t* p, const std::uint8_t* end) {
  return SkipValid(p, end, [](const std::uint8_t* q, const std::uint8_t* last) -> HighStep {
    // Two-byte characters eight bytes at a time while the bytes are A1-FE,
    // then the whole pairs before the first other byte.
    while (last - q >= 8) {
      const std::uint64_t other = NotGraphic(Load8(q) ^ 0x8080808080808080ull);
      if (other == 0) {
        q += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) q += (std::countr_zero(other) / 8) & ~1;
      break;
    }
    if (q >= last) return {last, true};
    const std::uint8_t lead = *q;
    if (lead < 0x80) return {q, false};
    const int length = IsEucTrail(lead) || lead == 0x8E ? 2 : lead == 0x8F ? 3 : 0;
    if (length == 0) return {q, true};
    for (int k = 1; k < length; ++k) {
      if (last - q <= k) return {last, true};
      if (!IsEucTrail(q[k])) return {q + k, true};
    }
    return {q + length, false};
  });
}

const std::uint8_t* SkipValidSjis(const std::uint8_t* p, const std::uint8_t* end) {
  return SkipValid(p, end, [](const std::uint8_t* q, const std::uint8_t* last) -> HighStep {
    const std::uint8_t b = *q;
    if (b >= 0xA1 && b <= 0xDF) return {q + 1, false};
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF))) return {q, true};
    if (last - q < 2) return {last, true};
    if (!IsSjisTrail(q[1])) return {q + 1, true};
    return {q + 2, false};
  });
}

const std::uint8_t* SkipValidUtf8(const std::uint8_t* p, const std::uint8_t* end) {
  return SkipValid(p, end, [](const std::uint8_t* q, const std::uint8_t* last) -> HighStep {
    const std::uint8_t b = *q;
    if ((b & 0xF0) == 0xE0 && last - q >= 3 && ((q[1] ^ 0x80) | (q[2] ^ 0x80)) < 0x40) {
      return {q + 3, false};  // the common case: a whole three-byte character
    }
    const int length = b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    if (length == 0) return {q, true};
    for (int k = 1; k < length; ++k) {
      if (last - q <= k) return {last, true};
      if (!IsUtf8Trail(q[k])) return {q + k, true};
    }
    return {q + length, false};
  });
}

// MIME encoded-word prefixes nkf 2.0.8 decodes (after the "=?").
struct MimePrefix {
  const char* text;
  Code code;  // kNoCode: the charset names no checker
  bool base64;
};
constexpr MimePrefix kMimePrefixes[] = {
    {"EUC-JP?B?", kEuc, true},          {"SHIFT_JIS?B?", kSjis, true},     {"ISO-8859-1?Q?", kNoCode, false},
    {"ISO-8859-1?B?", kNoCode, true},   {"ISO-2022-JP?B?", kNoCode, true}, {"ISO-2022-JP?Q?", kNoCode, false},
    {"UTF-8?B?", kUtf8, true},          {"UTF-8?Q?", kUtf8, false},        {"US-ASCII?Q?", kNoCode, false},
};

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

enum class JisMode : std::uint8_t { kAscii, kX0208, kX0212, kX0213, kHalfKana };

constexpr std::size_t kHoldSize = 2048;
constexpr std::size_t kShortRun = 16384;

class Guess {
 public:
  const char* Run(const std::uint8_t* data, std::size_t size) {
    Cursor in{data, data + size};
    if (!ReadBom(in)) Read(in, false);
    return kNames[name_];
  }

 private:
  // ---- checkers and coordinator ---------------------------------------------

  // Adds what a step says to the scores; b is the byte, lastFed_ the one
  // before it (the lead of any two-byte character b completes).
  void Score(std::uint32_t step, std::uint8_t b) {
    utf8Cp_ = step & kUtf8Start ? b & kUtf8LeadMask[(b >> 4) & 3] : utf8Cp_ << 6 | (b & 0x3Fu);
    if (!(step & kScoreEffects)) return;
    eucScore_ |= kEucAdd[step >> kEucAddShift & 3];
    sjisScore_ |= kSjisAdd[step >> kSjisAddShift & 3];
    if (step & kEucLookup) eucScore_ |= EucClass(lastFed_, b);
    if (step & kSjisLookup) sjisScore_ |= SjisClass(lastFed_, b);
    if (step & kUtf8Error) utf8Score_ |= kError;
    if (step & (kUtf8Lookup2 | kUtf8Lookup3))
      utf8Score_ |= step & kUtf8Lookup2 ? Utf8Class(utf8Cp_) : Utf8Class3(utf8Cp_);
  }

  // Feeding while nothing is established: no checker comes back, none can
  // drop a code.
  void FeedUnsettled(std::uint8_t b) {
    const std::uint32_t step = kFreeSteps[shape_ * kClasses + kByteClass[b]];
    Score(step, b);
    shape_ = static_cast<std::uint8_t>(step & kNextMask);
    lastFed_ = b;
    Coordinate(b < 0x80);
  }

  std::uint8_t& ScoreOf(int checker) { return checker == 0 ? eucScore_ : checker == 1 ? sjisScore_ : utf8Score_; }

  void Feed(std::uint8_t b) {
    const std::uint8_t before = shape_;
    const std::uint32_t step = kFreeSteps[before * kClasses + kByteClass[b]];
    Score(step, b);
    shape_ = static_cast<std::uint8_t>(step & kNextMask);
    lastFed_ = b;
    const std::uint8_t wasOff = kShapeInfo[before].off;
    const std::uint8_t turnedOff = kShapeInfo[shape_].off & ~wasOff;
    if (turnedOff || (b < 0x80 && wasOff)) {
      // In checker order, with the established flag as it stands at each:
      // a disabled checker comes back on a 7-bit byte while a code is
      // established; disabling the current code's checker drops it.
      for (int k = 0; k < 3; ++k) {
        if (wasOff >> k & 1) {
          if (b < 0x80 && established_) Revive(k);
        } else if ((turnedOff >> k & 1) && established_ && current_ == k) {
          established_ = false;
        }
      }
    }
    Coordinate(b < 0x80);
  }

  void Revive(int checker) {
    int euc = EucOf(shape_), sjis = SjisOf(shape_), utf8 = Utf8Of(shape_);
    if (checker == 0) euc = kEucIdle;
    if (checker == 1) sjis = kSjisIdle;
    if (checker == 2) utf8 = kUtf8Idle;
    shape_ = Shape(euc, sjis, utf8);
    ScoreOf(checker) = kPref;
  }

  void ResetAll() {
    shape_ = 0;
    eucScore_ = sjisScore_ = utf8Score_ = kPref;
  }

  // After every byte given to the checkers: nothing while one is busy or two
  // are idle; else the sole idle checker is established, or a 7-bit byte
  // gives everyone a clean slate.
  void Coordinate(bool sevenBit) {
    const ShapeInfo& info = kShapeInfo[shape_];
    if (info.busy) return;
    switch (info.idle) {
      case 0: break;
      case 1: case 2: case 4:
        if (!established_) return Establish(info.idle == 1 ? kEuc : info.idle == 2 ? kSjis : kUtf8);
        break;
      default: return;
    }
    if (sevenBit) ResetAll();
  }

  // The end-of-input marker: below every byte, so 7-bit, and never a valid
  // trail. Fed only while nothing is established, so it revives nothing.
  void FeedEnd() {
    const std::uint8_t busy = kShapeInfo[shape_].busy;
    shape_ = Shape(busy & 1 ? kEucOff : EucOf(shape_), busy & 2 ? kSjisOff : SjisOf(shape_),
                   busy & 4 ? kUtf8Off : Utf8Of(shape_));
    for (int k = 0; k < 3; ++k)
      if (busy >> k & 1) ScoreOf(k) |= kError;
    Coordinate(true);
  }

  // ---- names ----------------------------------------------------------------

  // A second, different name makes the file mixed (`nkf -g` prints BINARY),
  // but nkf keeps the last name recorded, and so does the guess.
  void Record(Code c) { name_ = c; }

  void Establish(Code c) {
    established_ = true;
    current_ = c;
    if (c != lastEstablished_) {
      Record(c);
      lastEstablished_ = c;
    }
  }

  // ---- reader ---------------------------------------------------------------

  // Returns true when the answer is final (a UTF-16 or UTF-32 mark).
  bool ReadBom(Cursor& in) {
    const std::size_t n = static_cast<std::size_t>(in.end - in.p);
    const std::uint8_t* d = in.p;
    auto starts = [&](std::initializer_list<std::uint8_t> bytes) {
      return n >= bytes.size() && std::memcmp(d, bytes.begin(), bytes.size()) == 0;
    };
    // With these marks nkf reads 16- or 32-bit units, parses no escapes, and
    // the code has no checker that could drop it: nothing can change the name.
    if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0xFF, 0xFE}) || starts({0xFE, 0xFF, 0x00, 0x00}) ||
        starts({0xFF, 0xFE, 0x00, 0x00})) {
      Establish(kUtf32);
      return true;
    }
    if (starts({0xFE, 0xFF}) || starts({0xFF, 0xFE})) {
      Establish(kUtf16);
      return true;
    }
    if (starts({0xEF, 0xBB, 0xBF})) {
      // Established only: the UTF-8 checker still runs and may drop it.
      Establish(kUtf8);
      in.p += 3;
    }
    return false;
  }

  // Plain 7-bit bytes change nothing: no checker busy, and either a code is
  // established with every checker alive, or it is not and two are idle.
  bool Inert() const {
    const ShapeInfo& info = kShapeInfo[shape_];
    if (info.busy) return false;
    if (established_) return info.idle == 7;
    return info.idle == 3 || info.idle == 5 || info.idle == 6 || info.idle == 7;
  }

  bool CanRunFast(bool inMime) const {
    return established_ && current_ <= kUtf8 && !inMime && !pending_ && mode_ == JisMode::kAscii &&
           (kShapeInfo[shape_].idle >> current_ & 1);
  }

  void Read(Cursor& in, bool inMime) {
    while (!in.AtEnd()) {
      if (extras_ == 0 && !pending_) {
        if (CanRunFast(inMime)) {
          RunEstablished(in);
          if (in.AtEnd()) break;
        } else if (Inert()) {
          // Shifted or not, ASCII and half-width kana modes read 7-bit
          // bytes one at a time; X0208 mode pairs them unless shifted out.
          if (mode_ == JisMode::kAscii || mode_ == JisMode::kHalfKana) {
            in.p = SkipPlainAscii(in.p, in.end);
          } else if (mode_ == JisMode::kX0208 && !shiftOut_) {
            in.p = SkipJisPairs(in.p, in.end);
          }
          if (in.AtEnd()) break;
        }
      }
      const std::uint8_t b = *in.p++;
      Feed(b);
      if (extras_) {
        --extras_;  // a byte the converter takes for the character before
        continue;
      }
      Take(b, in, inMime);
    }
    pending_ = false;  // a first byte left at the end is dropped
    extras_ = 0;
  }

  // In X0208 mode with inert checkers: 7-bit pairs and controls, up to an
  // escape, SO/SI, an 8-bit byte, or a first byte at the very end.
  static const std::uint8_t* SkipJisPairs(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end) {
      while (end - p >= 8 && AllGraphic(Load8(p))) p += 8;  // four pairs
      if (p >= end) break;
      const std::uint8_t b = *p;
      if (b >= 0x21 && b <= 0x7F) {
        if (end - p < 2 || p[1] >= 0x80) break;
        p += 2;  // the second byte of a pair is never parsed, ESC included
      } else if (b < 0x21 && b != kEsc && b != 0x0E && b != 0x0F) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // A code is established and the reader is between characters in ASCII
  // mode. While the code's own checker stays valid and no escape, SO/SI or
  // MIME word comes, the name cannot change, and the other checkers matter
  // only once the code is dropped. So only the code's own text is checked;
  // the three checkers are brought up to the point the reader takes over
  // (if it does) by one run of the automaton.
  void RunEstablished(Cursor& in) {
    const std::uint8_t* start = in.p;
    if (lastRun_ < kShortRun) {
      // Drops come often (UTF-16 without a mark, say): checking the code's
      // text first would only read it twice.
      RunAutomaton(in, in.end);
      lastRun_ = static_cast<std::size_t>(in.p - start);
      return;
    }
    const std::uint8_t* stop = current_ == kEuc    ? SkipValidEuc(in.p, in.end)
                               : current_ == kSjis ? SkipValidSjis(in.p, in.end)
                                                   : SkipValidUtf8(in.p, in.end);
    lastRun_ = static_cast<std::size_t>(stop - start);
    if (stop == in.end) {
      in.p = in.end;  // the rest changes nothing
      return;
    }
    RunAutomaton(in, stop);
  }

  // Runs the automaton from in.p, a code established and the reader between
  // characters in ASCII mode, up to limit or the first byte the code's
  // checker would not take or the reader gives a meaning (ESC, SO, SI, "=?").
  // Leaves the reader in the state it would be in after the code's
  // character so far.
  void RunAutomaton(Cursor& in, const std::uint8_t* limit) {
    const std::uint8_t* p = in.p;
    const std::uint8_t* const end = limit;
    const std::uint32_t own = 1u << current_;
    std::uint8_t shape = shape_;
    std::uint8_t prev = lastFed_;
    std::uint32_t cp = utf8Cp_;
    std::uint8_t euc = eucScore_, sjis = sjisScore_, utf8 = utf8Score_;
    while (p < end) {
      const std::uint8_t b = *p;
      std::uint8_t cls = kByteClass[b];
      if (cls == kSpecialClass) {
        if (b != '=' || (in.end - p >= 2 && p[1] == '?')) break;
        cls = 0;  // '=' is only text here
      }
      const std::uint32_t step = kEstablishedSteps[shape * kClasses + cls];
      if (step >> kOffShift & own) break;  // would drop the code
      const std::uint8_t next = static_cast<std::uint8_t>(step & kNextMask);
      ++p;
      shape = next;
      cp = step & kUtf8Start ? b & kUtf8LeadMask[(b >> 4) & 3] : cp << 6 | (b & 0x3Fu);
      if (step & kAllEffects) {
        euc |= kEucAdd[step >> kEucAddShift & 3];
        sjis |= kSjisAdd[step >> kSjisAddShift & 3];
        if (step & kEucLookup) euc |= EucClass(prev, b);
        if (step & kSjisLookup) sjis |= SjisClass(prev, b);
        if (step & kUtf8Error) utf8 |= kError;
        if (step & (kUtf8Lookup2 | kUtf8Lookup3)) utf8 |= step & kUtf8Lookup2 ? Utf8Class(cp) : Utf8Class3(cp);
        if (step & kResetMask) {
          if (step & (1u << kResetShift)) euc = kPref;
          if (step & (2u << kResetShift)) sjis = kPref;
          if (step & (4u << kResetShift)) utf8 = kPref;
        }
      }
      prev = b;
      if (shape == 0 && b < 0x80) p = SkipAsciiText(p, end);
    }
    in.p = p;
    shape_ = shape;
    lastFed_ = prev;
    utf8Cp_ = cp;
    eucScore_ = euc, sjisScore_ = sjis, utf8Score_ = utf8;
    // Mid-character: the reader holds the first byte, or the converter
    // still takes the rest.
    int left = 0;
    switch (current_) {
      case kEuc: {
        const int e = EucOf(shape);
        left = e == kEucKanji || e == kEucSs3First ? -1 : e == kEucSs2 || e == kEucSs3Second ? 1 : 0;
        break;
      }
      case kSjis:
        left = SjisOf(shape) == kSjisLead ? -1 : 0;
        break;
      default: {
        const int u = Utf8Of(shape);
        left = u == kUtf8TwoNeeds1 || u == kUtf8ThreeNeeds2 || u == kUtf8FourNeeds3 ? -1
               : u == kUtf8FourNeeds2                                            ? 2
               : u == kUtf8ThreeNeeds1 || u == kUtf8FourNeeds1                   ? 1
                                                                                 : 0;
        break;
      }
    }
    if (left < 0) {
      Pend(prev);
    } else {
      extras_ = left;
    }
  }

  // The reader's handling of byte b, already given to the checkers.
  void Take(std::uint8_t b, Cursor& in, bool inMime) {
    if (pending_) {
      pending_ = false;
      const std::uint8_t p = pendingByte_;
      if (p < 0x80) return;  // a 7-bit JIS pair; b is used up with it
      if (!established_) {
        // Inside a MIME word only the sole-survivor rule can settle a code.
        if (!inMime) LookAhead(in);
        return;
      }
      if (b < 0x40) return;  // the pair is thrown away
      if (mode_ == JisMode::kAscii) {
        if (current_ == kEuc && p == 0x8F) {
          extras_ = 1;
        } else if (current_ == kUtf8 && p >= 0xE0 && p <= 0xEF) {
          extras_ = 1;
        } else if (current_ == kUtf8 && p >= 0xF0 && p <= 0xF4) {
          extras_ = 2;
        }
      }
      return;
    }
    if (b >= 0x80) {
      if (established_ && current_ == kSjis && b >= 0xA0 && b <= 0xDF) return;
      if (established_ && b == 0x8E && current_ != kSjis) {
        extras_ = 1;
        return;
      }
      return Pend(b);
    }
    if (b >= 0x21 && b <= 0x7E) {
      if (shiftOut_) return;
      if (mode_ == JisMode::kX0208 || mode_ == JisMode::kX0212 || mode_ == JisMode::kX0213) return Pend(b);
      if (b == '=' && !inMime) TryMimeWord(in);
      return;
    }
    if (b == 0x0E) {
      shiftOut_ = true;
    } else if (b == 0x0F) {
      shiftOut_ = false;
    } else if (b == kEsc) {
      ParseEscape(in);
    } else if (b == 0x7F && mode_ == JisMode::kX0208) {
      Pend(b);
    }
  }

  void Pend(std::uint8_t b) {
    pending_ = true;
    pendingByte_ = b;
  }

  // The bytes after ESC are read directly: not given to the checkers, never
  // a look-ahead trigger.
  void ParseEscape(Cursor& in) {
    if (in.AtEnd()) return;
    const std::uint8_t c1 = *in.p++;
    if (c1 == '$') {
      if (in.AtEnd()) return;
      const std::uint8_t c2 = *in.p++;
      if (c2 == '@' || c2 == 'B') {
        // 2.0.8 records ISO-2022-JP for these two only, every time.
        SetMode(JisMode::kX0208);
        Record(kJis);
      } else if (c2 == '(') {
        if (in.AtEnd()) return;
        const std::uint8_t c3 = *in.p++;
        if (c3 == '@' || c3 == 'B') {
          SetMode(JisMode::kX0208);
        } else if (c3 == 'D') {
          SetMode(JisMode::kX0212);
        } else if (c3 == 'O' || c3 == 'P') {
          SetMode(JisMode::kX0213);
        }
      }
    } else if (c1 == '(') {
      if (in.AtEnd()) return;
      const std::uint8_t c2 = *in.p++;
      if (c2 == 'I') {
        mode_ = JisMode::kHalfKana;
        shiftOut_ = true;
      } else if (c2 == 'B' || c2 == 'J' || c2 == 'H') {
        SetMode(JisMode::kAscii);
      }
    } else if (c1 == 'N' || c1 == 'n') {
      // SS2: a fitting byte is used up, any other is read again.
      if (!in.AtEnd() && ((*in.p >= 0x20 && *in.p <= 0x5F) || (*in.p >= 0xA0 && *in.p <= 0xDF))) ++in.p;
    }
    // any other byte after ESC is used up with no effect
  }

  void SetMode(JisMode m) {
    mode_ = m;
    shiftOut_ = false;
  }

  // Started by a pending 8-bit byte and the byte after it (in.p[-2], in.p[-1])
  // while nothing is established.
  void LookAhead(Cursor& in) {
    const std::uint8_t* hold = in.p - 2;
    std::size_t held = 2;
    bool atEnd = false;
    for (;;) {
      if (!in.AtEnd() && Inert()) {
        // 7-bit bytes change nothing now; ESC is among those that stop this.
        const std::size_t room = std::min(kHoldSize - held, static_cast<std::size_t>(in.end - in.p));
        const std::uint8_t* q = SkipPlainAscii(in.p, in.p + room);
        held += static_cast<std::size_t>(q - in.p);
        in.p = q;
        if (held == kHoldSize) break;
      }
      if (in.AtEnd()) {
        atEnd = true;
        break;
      }
      if (*in.p == kEsc) break;  // left for the reader
      FeedUnsettled(*in.p++);
      if (++held == kHoldSize || established_) break;
    }
    if (!established_) {
      if (atEnd) FeedEnd();
      Code best = kEuc;
      std::uint8_t bestScore = eucScore_;
      if (sjisScore_ < bestScore) best = kSjis, bestScore = sjisScore_;
      if (utf8Score_ < bestScore) best = kUtf8;
      Establish(best);
    }
    extras_ = Replay(hold, held);
  }

  // nkf reads the held bytes again as characters of the code now current;
  // returns how many bytes the last character still takes from the input.
  int Replay(const std::uint8_t* hold, std::size_t held) const {
    std::size_t i = 0;
    while (i < held) {
      const std::uint8_t c = hold[i];
      if (c < 0x80 || (current_ == kSjis && c >= 0xA1 && c <= 0xDF)) {
        ++i;
        continue;
      }
      int more = 0;
      if ((current_ == kEuc && c == 0x8F) || (current_ == kUtf8 && c >= 0xE0 && c <= 0xEF)) more = 1;
      if (current_ == kUtf8 && c >= 0xF0 && c <= 0xF4) more = 2;
      if (i + 1 >= held) return 1 + more;
      i += 2;
      if (more == 0) continue;
      if (i >= held) return more;
      // 2.0.8 takes the third byte of a four-byte character from the hold and
      // then reads its fourth as a new first byte.
      ++i;
    }
    return 0;
  }

  // '=' was just read as a first byte.
  void TryMimeWord(Cursor& in) {
    if (mode_ != JisMode::kAscii || in.AtEnd() || *in.p != '?') return;
    const std::uint8_t* start = in.p + 1;
    const std::size_t left = static_cast<std::size_t>(in.end - start);
    const MimePrefix* prefix = nullptr;
    std::size_t prefixLen = 0;
    for (const MimePrefix& m : kMimePrefixes) {
      const std::size_t len = std::strlen(m.text);
      if (len > left) continue;
      bool same = true;
      for (std::size_t k = 0; k < len && same; ++k) {
        std::uint8_t c = start[k];
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
        same = c == static_cast<std::uint8_t>(m.text[k]);
      }
      if (same) {
        prefix = &m;
        prefixLen = len;
        break;
      }
    }
    if (!prefix) return;
    const std::uint8_t* text = start + prefixLen;
    const std::uint8_t* stop = text;  // the "?=" that ends the word
    while (stop < in.end && !(stop[0] == '?' && stop + 1 < in.end && stop[1] == '=')) {
      if (prefix->base64 && Base64Value(*stop) < 0 && *stop != '=' && *stop != '?') return;
      ++stop;
    }
    if (prefix->base64 && stop >= in.end) return;

    std::vector<std::uint8_t> decoded;
    if (prefix->base64) {
      std::uint32_t bits = 0;
      int count = 0;
      for (const std::uint8_t* q = text; q < stop; ++q) {
        const int v = Base64Value(*q);
        if (v < 0) continue;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
          count -= 8;
          decoded.push_back(static_cast<std::uint8_t>(bits >> count));
        }
      }
    } else {
      for (const std::uint8_t* q = text; q < stop; ++q) {
        if (*q == '=' && stop - q >= 3 && HexValue(q[1]) >= 0 && HexValue(q[2]) >= 0) {
          decoded.push_back(static_cast<std::uint8_t>(HexValue(q[1]) << 4 | HexValue(q[2])));
          q += 2;
        } else {
          decoded.push_back(*q == '_' ? ' ' : *q);
        }
      }
    }
    in.p = stop < in.end ? stop + 2 : in.end;

    // A word naming a checker's code makes that code current (not
    // established) and clears its PREF bit until its next reset; afterwards
    // the previous code is current again, still not established.
    const Code saved = current_;
    const bool named = prefix->code != kNoCode;
    if (named) {
      current_ = prefix->code;
      established_ = false;
      ScoreOf(current_) &= static_cast<std::uint8_t>(~kPref);
    }
    Cursor word{decoded.data(), decoded.data() + decoded.size()};
    Read(word, true);
    if (named) {
      current_ = saved;
      established_ = false;
    }
  }

  // checkers
  std::uint8_t shape_ = 0;  // all idle
  std::uint8_t eucScore_ = kPref, sjisScore_ = kPref, utf8Score_ = kPref;
  std::uint8_t lastFed_ = 0;  // the lead of any two-byte character in progress
  std::uint32_t utf8Cp_ = 0;
  // coordinator
  bool established_ = false;
  Code current_ = kEuc;
  Code lastEstablished_ = kNoCode;
  Code name_ = kNoCode;
  // reader
  bool pending_ = false;
  std::uint8_t pendingByte_ = 0;
  int extras_ = 0;  // bytes the converter still takes for the character before
  std::size_t lastRun_ = kShortRun;  // bytes the last run of an established code covered
  JisMode mode_ = JisMode::kAscii;
  bool shiftOut_ = false;
};

}  // namespace

const char* NkfGuessInputCode(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return "";
  Guess guess;
  return guess.Run(data, size);
}

}  // namespace tarnwick
