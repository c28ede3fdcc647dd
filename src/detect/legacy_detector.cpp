// The legacy Japanese code detector: four recognisers (ASCII, ISO-2022-JP,
// EUC-JP, Shift_JIS) run side by side over the text, then an error-ratio step
// and a selection name one kind.
//
// Each multi-byte recogniser is written below as a byte grammar: a table of
// byte classes and a transition table, one row per state. The hot loop does
// not interpret those tables byte by byte; it steps two bytes at a time
// through tables composed from them at compile time, so the three state
// machines each take one dependent load per byte pair. Only escape sequences
// (rare, and the only place where ISO-2022-JP's verdict logic lives) go
// through the byte-at-a-time path.
#include "detect/legacy_detector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "detect/word_bits.h"
#include "platform/stretches.h"

// SSE2 is part of every x86-64 target; elsewhere (and with TARNWICK_NO_SIMD)
// the classes of a clean text's bytes are looked up one by one.
#if defined(__SSE2__) && !defined(TARNWICK_NO_SIMD)
#define TARNWICK_LEGACY_SSE2 1
#include <emmintrin.h>
#endif
// AVX2, where the processor has it, for the command line on x86-64 (the
// plug-in keeps to SSE2).
#if TARNWICK_LEGACY_SSE2 && defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_LEGACY_AVX2 1
#include <immintrin.h>
#endif

namespace tarnwick {
namespace {

// ---------------------------------------------------------------------------
// Common vocabulary of the grammars.

struct ByteRange {
  std::uint8_t first, last, byteClass;
};

// Expands a list of ranges into a 256-entry class table. Every byte must be
// covered exactly once, which the static_asserts below check.
template <std::size_t N>
constexpr std::array<std::uint8_t, 256> ClassTable(const ByteRange (&ranges)[N]) {
  std::array<std::uint8_t, 256> t{};
  for (const ByteRange& r : ranges)
    for (unsigned b = r.first; b <= r.last; ++b) t[b] = r.byteClass;
  return t;
}

template <std::size_t N>
constexpr bool CoversEveryByteOnce(const ByteRange (&ranges)[N]) {
  int seen[256] = {};
  for (const ByteRange& r : ranges)
    for (unsigned b = r.first; b <= r.last; ++b) ++seen[b];
  for (int n : seen)
    if (n != 1) return false;
  return true;
}

// What a transition does besides changing state.
enum Act : std::uint8_t {
  kNone,
  kFail,      // into the failed state; the raw verdict becomes -1
  kReset,     // out of the failed state; the byte is skipped
  kChar,      // a multi-byte character accepted
  kKana,      // Shift_JIS: a half-width katakana byte
  kKanaChar,  // EUC-JP: SS2 and its katakana byte
  kSet3Char,  // EUC-JP: SS3 and two bytes of JIS X 0212
  // ISO-2022-JP designations; each sets the raw verdict its own way.
  kDesig1978,   // ESC $ @
  kDesig1983,   // ESC $ B
  kDesig0212,   // ESC $ ( D
  kDesigRoman,  // ESC ( J
  kDesigKana,   // ESC ( I
  kDesig1990,   // ESC & @ ESC
};

struct Transition {
  std::uint8_t next;
  Act act;
};

// ---------------------------------------------------------------------------
// Shift_JIS.

enum SjisClass : std::uint8_t {
  kSjCtl,       // 00-3F, 7F: single byte, not a trail byte
  kSjAscii,     // 40-7E: single byte, also a trail byte
  kSjTrail,     // 80, A0, F0-FC: only a trail byte
  kSjLead,      // 81-9F, E0-EF: lead byte (and trail byte)
  kSjKana,      // A1-DF: half-width katakana (and trail byte)
  kSjBad,       // FD-FF: nothing
  kSjClasses
};

constexpr ByteRange kSjisRanges[] = {
    {0x00, 0x3F, kSjCtl},   {0x40, 0x7E, kSjAscii}, {0x7F, 0x7F, kSjCtl},   {0x80, 0x80, kSjTrail},
    {0x81, 0x9F, kSjLead},  {0xA0, 0xA0, kSjTrail}, {0xA1, 0xDF, kSjKana},  {0xE0, 0xEF, kSjLead},
    {0xF0, 0xFC, kSjTrail}, {0xFD, 0xFF, kSjBad},
};
static_assert(CoversEveryByteOnce(kSjisRanges));

enum SjisState : std::uint8_t { kSjGround, kSjLeadSeen, kSjFailed, kSjStates };

// Cells: the next state and what the step does.
namespace sjis {
constexpr Transition kStay{kSjGround, kNone}, kToLead{kSjLeadSeen, kNone}, kFailed{kSjFailed, kFail},
    kKanaByte{kSjGround, kKana}, kTrail{kSjGround, kChar}, kResume{kSjGround, kReset};

constexpr Transition kGrammar[kSjStates][kSjClasses] = {
    // clang-format off
    //             Ctl       Ascii     Trail     Lead      Kana       Bad
    /* ground */ {kStay,    kStay,    kFailed,  kToLead,  kKanaByte, kFailed},
    /* lead   */ {kFailed,  kTrail,   kTrail,   kTrail,   kTrail,    kFailed},
    /* failed */ {kResume,  kResume,  kResume,  kResume,  kResume,   kResume},
    // clang-format on
};
}  // namespace sjis

// ---------------------------------------------------------------------------
// EUC-JP.

enum EucClass : std::uint8_t {
  kEuAscii,  // 00-7F
  kEuBad,    // 80-8D, 90-A0, FF
  kEuSs2,    // 8E
  kEuSs3,    // 8F
  kEuKana,   // A1-DF: code set 1 byte, and the katakana of code set 2
  kEuUpper,  // E0-FE: code set 1 byte
  kEuClasses
};

constexpr ByteRange kEucRanges[] = {
    {0x00, 0x7F, kEuAscii}, {0x80, 0x8D, kEuBad},  {0x8E, 0x8E, kEuSs2},   {0x8F, 0x8F, kEuSs3},
    {0x90, 0xA0, kEuBad},   {0xA1, 0xDF, kEuKana}, {0xE0, 0xFE, kEuUpper}, {0xFF, 0xFF, kEuBad},
};
static_assert(CoversEveryByteOnce(kEucRanges));

enum EucState : std::uint8_t { kEuGround, kEuLead, kEuKanaSeen, kEuSet3First, kEuSet3Second, kEuFailed, kEuStates };

namespace euc {
constexpr Transition kStay{kEuGround, kNone}, kToLead{kEuLead, kNone}, kToKana{kEuKanaSeen, kNone},
    kToSet3{kEuSet3First, kNone}, kToSet3b{kEuSet3Second, kNone}, kFailed{kEuFailed, kFail},
    kTrail{kEuGround, kChar}, kKanaTrail{kEuGround, kKanaChar}, kSet3Trail{kEuGround, kSet3Char},
    kResume{kEuGround, kReset};

constexpr Transition kGrammar[kEuStates][kEuClasses] = {
    // clang-format off
    //               Ascii     Bad       Ss2       Ss3       Kana         Upper
    /* ground   */ {kStay,    kFailed,  kToKana,  kToSet3,  kToLead,     kToLead},
    /* lead     */ {kFailed,  kFailed,  kFailed,  kFailed,  kTrail,      kTrail},
    /* kana     */ {kFailed,  kFailed,  kFailed,  kFailed,  kKanaTrail,  kFailed},
    /* set3 1st */ {kFailed,  kFailed,  kFailed,  kFailed,  kToSet3b,    kToSet3b},
    /* set3 2nd */ {kFailed,  kFailed,  kFailed,  kFailed,  kSet3Trail,  kSet3Trail},
    /* failed   */ {kResume,  kResume,  kResume,  kResume,  kResume,     kResume},
    // clang-format on
};
}  // namespace euc

// ---------------------------------------------------------------------------
// ISO-2022-JP.

enum JisClass : std::uint8_t {
  kJiEsc,      // 1B
  kJiSo,       // 0E
  kJiSi,       // 0F
  kJiDollar,   // "$"
  kJiParen,    // "("
  kJiAmp,      // "&"
  kJiAt,       // "@"
  kJiB,        // "B"
  kJiJ,        // "J"
  kJiI,        // "I"
  kJiD,        // "D"
  kJiLow,      // the rest of 21-5F
  kJiHigh7,    // 60-7E
  kJiSpace,    // 20
  kJiControl,  // the rest of 00-1F
  kJiDel,      // 7F
  kJiHigh,     // 80-FF
  kJiClasses
};

constexpr ByteRange kJisRanges[] = {
    {0x00, 0x0D, kJiControl}, {0x0E, 0x0E, kJiSo},      {0x0F, 0x0F, kJiSi},   {0x10, 0x1A, kJiControl},
    {0x1B, 0x1B, kJiEsc},     {0x1C, 0x1F, kJiControl}, {0x20, 0x20, kJiSpace}, {0x21, 0x23, kJiLow},
    {0x24, 0x24, kJiDollar},  {0x25, 0x25, kJiLow},     {0x26, 0x26, kJiAmp},  {0x27, 0x27, kJiLow},
    {0x28, 0x28, kJiParen},   {0x29, 0x3F, kJiLow},     {0x40, 0x40, kJiAt},   {0x41, 0x41, kJiLow},
    {0x42, 0x42, kJiB},       {0x43, 0x43, kJiLow},     {0x44, 0x44, kJiD},    {0x45, 0x48, kJiLow},
    {0x49, 0x49, kJiI},       {0x4A, 0x4A, kJiJ},       {0x4B, 0x5F, kJiLow},  {0x60, 0x7E, kJiHigh7},
    {0x7F, 0x7F, kJiDel},     {0x80, 0xFF, kJiHigh},
};
static_assert(CoversEveryByteOnce(kJisRanges));

enum JisState : std::uint8_t {
  kJiGround,
  kJiEscape,
  kJiEscDollar,
  kJiEscParen,
  kJiEscAmp,
  kJiEscDollarParen,
  kJiEscAmpAt,
  kJiKanjiFirst,
  kJiKanjiSecond,
  kJiRoman,
  kJiKana,
  kJiFailed,
  kJiStates
};

// Seventeen columns per row would hide the grammar, so each row is written as
// what most bytes do and the classes that do otherwise.
constexpr std::uint32_t Bit(JisClass c) { return std::uint32_t{1} << c; }
constexpr std::uint32_t k21To5F = Bit(kJiDollar) | Bit(kJiParen) | Bit(kJiAmp) | Bit(kJiAt) | Bit(kJiB) |
                                  Bit(kJiJ) | Bit(kJiI) | Bit(kJiD) | Bit(kJiLow);
constexpr std::uint32_t kGraphic = k21To5F | Bit(kJiHigh7);  // 21-7E

struct JisRow {
  Transition otherwise;
  struct {
    std::uint32_t classes;
    Transition to;
  } cells[3];
};

constexpr Transition kJisFail{kJiFailed, kFail};

constexpr JisRow kJisRows[kJiStates] = {
    /* ground      */ {{kJiGround, kNone}, {{Bit(kJiEsc), {kJiEscape, kNone}}, {Bit(kJiHigh), kJisFail}}},
    /* ESC         */ {kJisFail, {{Bit(kJiDollar), {kJiEscDollar, kNone}},
                                  {Bit(kJiParen), {kJiEscParen, kNone}},
                                  {Bit(kJiAmp), {kJiEscAmp, kNone}}}},
    /* ESC $       */ {kJisFail, {{Bit(kJiAt), {kJiKanjiFirst, kDesig1978}},
                                  {Bit(kJiB), {kJiKanjiFirst, kDesig1983}},
                                  {Bit(kJiParen), {kJiEscDollarParen, kNone}}}},
    /* ESC (       */ {kJisFail, {{Bit(kJiJ), {kJiRoman, kDesigRoman}},
                                  {Bit(kJiB), {kJiRoman, kNone}},
                                  {Bit(kJiI), {kJiKana, kDesigKana}}}},
    /* ESC &       */ {kJisFail, {{Bit(kJiAt), {kJiEscAmpAt, kNone}}}},
    /* ESC $ (     */ {kJisFail, {{Bit(kJiD), {kJiKanjiFirst, kDesig0212}}}},
    /* ESC & @     */ {kJisFail, {{Bit(kJiEsc), {kJiEscape, kDesig1990}}}},
    // Space, controls (CR and LF among them), DEL and high bytes fail in
    // two-byte mode: a two-byte run must be closed before a line end.
    /* kanji-first */ {kJisFail, {{Bit(kJiEsc), {kJiEscape, kNone}},
                                  {kGraphic, {kJiKanjiSecond, kNone}},
                                  {Bit(kJiSo), {kJiKana, kNone}}}},
    /* kanji-second*/ {kJisFail, {{kGraphic, {kJiKanjiFirst, kChar}}}},
    /* roman       */ {{kJiRoman, kNone}, {{Bit(kJiEsc), {kJiEscape, kNone}}, {Bit(kJiHigh), kJisFail}}},
    /* kana        */ {kJisFail, {{Bit(kJiEsc), {kJiEscape, kNone}},
                                  {Bit(kJiSi), {kJiKanjiFirst, kNone}},
                                  {k21To5F, {kJiKana, kNone}}}},
    /* failed      */ {{kJiGround, kReset}, {}},
};

constexpr std::array<std::array<Transition, kJiClasses>, kJiStates> BuildJisGrammar() {
  std::array<std::array<Transition, kJiClasses>, kJiStates> g{};
  for (int s = 0; s < kJiStates; ++s) {
    for (int c = 0; c < kJiClasses; ++c) {
      g[s][c] = kJisRows[s].otherwise;
      for (const auto& cell : kJisRows[s].cells)
        if (cell.classes & Bit(static_cast<JisClass>(c))) g[s][c] = cell.to;
    }
  }
  return g;
}
constexpr auto kJisGrammar = BuildJisGrammar();

// ---------------------------------------------------------------------------
// Compiled form. An entry packs what one step (of one byte or of a byte pair)
// does: the counters to add, the raw verdict it leaves (if it sets one) and
// the next state, already multiplied by the row length of the pair table so
// that the next lookup is a single add.

constexpr int kCharsShift = 0;     // 14 bits
constexpr int kWeightShift = 14;   // 16 bits
constexpr int kResetsShift = 30;   // 14 bits
constexpr int kVerdictShift = 44;  // 5 bits: 0 keeps the verdict, else verdict + 2
constexpr int kSlowShift = 49;     // 1 bit: ISO-2022-JP must take the byte path
constexpr int kNextShift = 50;     // 14 bits
constexpr std::uint64_t kSlow = std::uint64_t{1} << kSlowShift;

// Counters accumulate in the low 44 bits of one word per recogniser, so they
// must not overflow within a block: a block of kBlock bytes has kBlock / 2
// pairs, each adding at most 1 character, 3 weight and 1 reset.
constexpr std::size_t kBlock = 4096;
static_assert(kBlock / 2 < (1u << 14) && 3 * kBlock / 2 < (1u << 16));

// A recogniser's raw verdict: what it found the text to be so far. The values
// are those the selection compares and the kind table reads; -1 while a
// recogniser has none.
enum class Verdict : int {
  None = -1,
  Tie = 0,              // EUC-JP or Shift_JIS, neither ahead
  Ascii = 1,
  JisRoman = 2,         // ESC ( J while no other verdict stands
  JisKatakana = 3,      // ESC ( I
  JisX0212 = 4,         // ESC $ ( D while the verdict is neither 1978 nor 1983
  Jis1978 = 5,          // ESC $ @
  Jis1978Katakana = 6,  // ESC $ @ after katakana was designated
  Jis1978X0212 = 7,     // ESC $ @ together with JIS X 0212
  Jis1978Broken = 8,    // one of the three with a few errors
  Jis1983 = 9,          // ESC $ B
  Jis1983Katakana = 10,
  Jis1983X0212 = 11,
  Jis1983Broken = 12,
  Jis1990 = 13,         // ESC & @ ESC
  Jis1990X0212 = 14,
  Jis1990Broken = 15,
  Euc = 16,
  EucSet3 = 17,         // with code set 3 (JIS X 0212) characters
  EucBroken = 18,
  Sjis = 19,
  SjisBroken = 20,
  Data = 21,            // too many errors: not text
};

struct Effect {
  int next = 0;
  int chars = 0, weight = 0, resets = 0;
  int verdict = 0;  // 0 keeps, else the raw verdict + 2
  bool slow = false;
};

// A verdict packed into an entry: never 0, which keeps the verdict as it was.
constexpr int VerdictCode(Verdict verdict) { return static_cast<int>(verdict) + 2; }
constexpr Verdict FromVerdictCode(std::uint32_t code) { return static_cast<Verdict>(static_cast<int>(code) - 2); }

constexpr std::uint64_t Pack(const Effect& e, int rowLength) {
  return (std::uint64_t(e.chars) << kCharsShift) | (std::uint64_t(e.weight) << kWeightShift) |
         (std::uint64_t(e.resets) << kResetsShift) | (std::uint64_t(e.verdict) << kVerdictShift) |
         (e.slow ? kSlow : 0) | (std::uint64_t(e.next * rowLength) << kNextShift);
}

// The extended states of the compiled machines carry what the grammar's
// actions need to know: EUC-JP's code-set-3 flag doubles its states;
// Shift_JIS needs nothing more.
struct SjisMachine {
  static constexpr int kStates = kSjStates;
  static constexpr int kClasses = kSjClasses;
  static constexpr Effect Step(int state, int byteClass) {
    const Transition t = sjis::kGrammar[state][byteClass];
    Effect e;
    e.next = t.next;
    switch (t.act) {
      case kFail: e.verdict = VerdictCode(Verdict::None); break;
      case kReset: e.resets = 1; break;
      case kKana: e.weight = 1; e.verdict = VerdictCode(Verdict::Sjis); break;
      case kChar: e.chars = 1; e.weight = 2; e.verdict = VerdictCode(Verdict::Sjis); break;
      default: break;
    }
    return e;
  }
};

struct EucMachine {
  static constexpr int kStates = 2 * kEuStates;  // state + kEuStates * code-set-3 flag
  static constexpr int kClasses = kEuClasses;
  static constexpr Effect Step(int state, int byteClass) {
    bool set3 = state >= kEuStates;
    const Transition t = euc::kGrammar[state % kEuStates][byteClass];
    Effect e;
    switch (t.act) {
      case kFail: e.verdict = VerdictCode(Verdict::None); break;
      case kReset: e.resets = 1; break;
      case kChar: e.chars = 1; e.weight = 2; e.verdict = VerdictCode(set3 ? Verdict::EucSet3 : Verdict::Euc); break;
      case kKanaChar: e.chars = 1; e.weight = 3; e.verdict = VerdictCode(Verdict::Euc); break;
      case kSet3Char: e.chars = 1; e.weight = 3; e.verdict = VerdictCode(Verdict::EucSet3); set3 = true; break;
      default: break;
    }
    e.next = t.next + (set3 ? kEuStates : 0);
    return e;
  }
};

// ISO-2022-JP is compiled only for the states outside escape sequences, in
// which it changes no flag and its verdict only by failing. A designation,
// or entering an escape sequence, marks the step slow.
constexpr JisState kJisFastStates[] = {kJiGround, kJiKanjiFirst, kJiKanjiSecond, kJiRoman, kJiKana, kJiFailed};
constexpr int kJisFastCount = sizeof kJisFastStates / sizeof kJisFastStates[0];

constexpr int JisFastIndex(int state) {
  for (int i = 0; i < kJisFastCount; ++i)
    if (kJisFastStates[i] == state) return i;
  return -1;
}

// In the fast states several classes behave alike (the designation letters
// are plain graphic bytes there); merging them keeps the pair table small.
struct JisReduction {
  std::uint8_t reduced[kJiClasses];
  std::uint8_t representative[kJiClasses];
  int count;
};

constexpr JisReduction ReduceJisClasses() {
  JisReduction r{};
  for (int c = 0; c < kJiClasses; ++c) {
    int same = -1;
    for (int d = 0; d < c && same < 0; ++d) {
      bool equal = true;
      for (JisState s : kJisFastStates)
        equal = equal && kJisGrammar[s][c].next == kJisGrammar[s][d].next && kJisGrammar[s][c].act == kJisGrammar[s][d].act;
      if (equal) same = r.reduced[d];
    }
    if (same < 0) {
      same = r.count++;
      r.representative[same] = static_cast<std::uint8_t>(c);
    }
    r.reduced[c] = static_cast<std::uint8_t>(same);
  }
  return r;
}
constexpr JisReduction kJisReduction = ReduceJisClasses();

struct JisFastMachine {
  static constexpr int kStates = kJisFastCount;
  static constexpr int kClasses = kJisReduction.count;
  static constexpr Effect Step(int state, int reducedClass) {
    const Transition t = kJisGrammar[kJisFastStates[state]][kJisReduction.representative[reducedClass]];
    Effect e;
    const int next = JisFastIndex(t.next);
    if (next < 0 || t.act >= kDesig1978) {
      e.slow = true;
      return e;
    }
    e.next = next;
    switch (t.act) {
      case kFail: e.verdict = VerdictCode(Verdict::None); break;
      case kReset: e.resets = 1; break;
      case kChar: e.chars = 1; break;
      default: break;
    }
    return e;
  }
};

template <class M>
struct Compiled {
  static constexpr int kPairs = M::kClasses * M::kClasses;
  std::array<std::uint64_t, M::kStates * kPairs> pair{};    // [state * kPairs + c0 * kClasses + c1]
  std::array<std::uint64_t, M::kStates * M::kClasses> one{};  // [state * kClasses + c]
};

template <class M>
constexpr Compiled<M> Compile() {
  Compiled<M> t{};
  constexpr int kPairs = Compiled<M>::kPairs;
  for (int s = 0; s < M::kStates; ++s) {
    for (int c0 = 0; c0 < M::kClasses; ++c0) {
      const Effect a = M::Step(s, c0);
      t.one[s * M::kClasses + c0] = a.slow ? kSlow : Pack(a, kPairs);
      for (int c1 = 0; c1 < M::kClasses; ++c1) {
        std::uint64_t& cell = t.pair[s * kPairs + c0 * M::kClasses + c1];
        if (a.slow) {
          cell = kSlow;
          continue;
        }
        const Effect b = M::Step(a.next, c1);
        if (b.slow) {
          cell = kSlow;
          continue;
        }
        Effect ab = b;
        ab.chars += a.chars;
        ab.weight += a.weight;
        ab.resets += a.resets;
        if (ab.verdict == 0) ab.verdict = a.verdict;
        cell = Pack(ab, kPairs);
      }
    }
  }
  return t;
}

constexpr Compiled<SjisMachine> kSjis = Compile<SjisMachine>();
constexpr Compiled<EucMachine> kEuc = Compile<EucMachine>();
constexpr Compiled<JisFastMachine> kJisFast = Compile<JisFastMachine>();

// Per byte, the classes of all three machines and two flags for the ASCII
// recogniser, packed so that one add of a first-byte entry and a second-byte
// entry gives all three pair indices: bits 0-7 Shift_JIS, 8-15 EUC-JP, 16-23
// ISO-2022-JP, then the flags (24-25 for the first byte, 26-27 for the second).
constexpr std::uint32_t kHighFlag = 1;       // 80-FF
constexpr std::uint32_t kPrintableFlag = 2;  // 20-7E

struct PairClassTables {
  std::array<std::uint32_t, 256> first{}, second{};
};

constexpr PairClassTables BuildPairClassTables() {
  constexpr auto sjis = ClassTable(kSjisRanges);
  constexpr auto euc = ClassTable(kEucRanges);
  constexpr auto jis = ClassTable(kJisRanges);
  PairClassTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint32_t flags = (b >= 0x80 ? kHighFlag : 0) | (b >= 0x20 && b <= 0x7E ? kPrintableFlag : 0);
    const std::uint32_t s = sjis[b], e = euc[b], j = kJisReduction.reduced[jis[b]];
    t.first[b] = (s * SjisMachine::kClasses) | (e * EucMachine::kClasses) << 8 |
                 (j * JisFastMachine::kClasses) << 16 | flags << 24;
    t.second[b] = s | e << 8 | j << 16 | flags << 26;
  }
  return t;
}
constexpr PairClassTables kPairClasses = BuildPairClassTables();
static_assert(SjisMachine::kClasses * SjisMachine::kClasses <= 256 &&
              EucMachine::kClasses * EucMachine::kClasses <= 256 &&
              JisFastMachine::kClasses * JisFastMachine::kClasses <= 256);

constexpr auto kJisClassOf = ClassTable(kJisRanges);

// ---------------------------------------------------------------------------
// The run over the text.

struct Tally {
  long long chars = 0, weight = 0, resets = 0;
  Verdict verdict = Verdict::None;

  void Add(std::uint64_t acc) {
    chars += static_cast<long long>((acc >> kCharsShift) & 0x3FFF);
    weight += static_cast<long long>((acc >> kWeightShift) & 0xFFFF);
    resets += static_cast<long long>((acc >> kResetsShift) & 0x3FFF);
  }
};

// A compiled machine's position: its state pre-multiplied for the pair table,
// the block's counters, and its raw verdict as a code (never 0: it starts at
// the code of -1). Kept in locals while a block runs, so they stay in registers.
struct Runner {
  std::uint32_t state = 0;
  std::uint64_t acc = 0;
  std::uint32_t verdictCode = VerdictCode(Verdict::None);

  __attribute__((always_inline)) void Take(std::uint64_t entry) {
    acc += entry;
    state = static_cast<std::uint32_t>(entry >> kNextShift);
    const auto code = static_cast<std::uint32_t>((entry >> kVerdictShift) & 31);
    verdictCode = code != 0 ? code : verdictCode;
  }
};

// ISO-2022-JP outside the compiled states: the grammar byte by byte, with
// the designations' verdict logic.
struct JisSlow {
  int state = kJiGround;
  bool katakana = false;  // ESC ( I seen
  bool x0212 = false;     // ESC $ ( D seen

  void Step(Verdict& verdict, Tally& tally, std::uint8_t byte) {
    const Transition t = kJisGrammar[state][kJisClassOf[byte]];
    state = t.next;
    switch (t.act) {
      case kFail: verdict = Verdict::None; break;
      case kReset: ++tally.resets; break;
      case kChar: ++tally.chars; break;
      case kDesig1978:
        verdict = katakana ? Verdict::Jis1978Katakana : x0212 ? Verdict::Jis1978X0212 : Verdict::Jis1978;
        break;
      case kDesig1983:
        verdict = katakana ? Verdict::Jis1983Katakana : x0212 ? Verdict::Jis1983X0212 : Verdict::Jis1983;
        break;
      case kDesig0212:
        x0212 = true;
        verdict = verdict == Verdict::Jis1978   ? Verdict::Jis1978X0212
                  : verdict == Verdict::Jis1983 ? Verdict::Jis1983X0212
                                                : Verdict::JisX0212;
        break;
      case kDesigRoman: verdict = verdict == Verdict::None ? Verdict::JisRoman : verdict; break;
      case kDesigKana:
        katakana = true;
        verdict = Verdict::JisKatakana;
        break;
      case kDesig1990: verdict = x0212 ? Verdict::Jis1990X0212 : Verdict::Jis1990; break;
      default: break;
    }
  }
};

constexpr std::uint32_t kEucGround = 0, kEucGroundSet3 = kEuStates * Compiled<EucMachine>::kPairs;
constexpr std::uint32_t kJisPairs = Compiled<JisFastMachine>::kPairs;
constexpr std::uint32_t kJisGround = JisFastIndex(kJiGround) * kJisPairs;
constexpr std::uint32_t kJisRoman = JisFastIndex(kJiRoman) * kJisPairs;
constexpr std::uint32_t kJisKanjiFirst = JisFastIndex(kJiKanjiFirst) * kJisPairs;
constexpr std::uint32_t kJisKanjiSecond = JisFastIndex(kJiKanjiSecond) * kJisPairs;
// ISO-2022-JP's runner state while it is inside an escape sequence.
constexpr std::uint32_t kJisInEscape = ~std::uint32_t{0};

class LegacyRun {
 public:
  // Without ISO-2022-JP's machine for a text that holds no ESC: it could
  // then count neither a character nor a verdict, and its resets count only
  // beside characters, so it cannot change the result.
  // kSevenBit: the text holds no byte from 80 up, which leaves Shift_JIS
  // and EUC-JP between characters with nothing counted, so only
  // ISO-2022-JP (and the ASCII recogniser) run.
  template <bool kWithJis, bool kTwoEuc = false, bool kSevenBit = false>
  void Block(const std::uint8_t* p, std::size_t n);
  KanjiCode Result();

  // A run over a stretch of a text without ESC that begins where Shift_JIS
  // and EUC-JP are between characters, with or without EUC-JP's code-set-3
  // flag (not known yet): EUC-JP runs both ways, and no verdict is set
  // until a byte sets one.
  void StartStretch() {
    sjis_.verdictCode = euc_.verdictCode = euc2_.verdictCode = 0;
    euc2_.state = kEucGroundSet3;
  }
  // Whether the run ended between characters in both machines: the next
  // stretch may then begin there.
  bool BetweenCharacters() const { return sjis_.state == 0 && (euc_.state == kEucGround || euc_.state == kEucGroundSet3); }
  // Continues this run with the stretch that followed it.
  void Append(const LegacyRun& next) {
    const bool flagged = euc_.state == kEucGroundSet3;
    const Runner& euc = flagged ? next.euc2_ : next.euc_;
    if (next.sjis_.verdictCode != 0) sjis_.verdictCode = next.sjis_.verdictCode;
    if (euc.verdictCode != 0) euc_.verdictCode = euc.verdictCode;
    sjis_.state = next.sjis_.state;
    euc_.state = euc.state;
    sjisTally_.chars += next.sjisTally_.chars, sjisTally_.weight += next.sjisTally_.weight;
    sjisTally_.resets += next.sjisTally_.resets;
    eucTally_.chars += next.eucTally_.chars, eucTally_.weight += next.eucTally_.weight;
    eucTally_.resets += next.eucTally_.resets;
    asciiFlags_ |= next.asciiFlags_;
  }

 private:
  // Runs ISO-2022-JP byte by byte from the runner's state over bytes that
  // enter or leave an escape sequence; gives the runner brought up to date.
  // (By value, so that the caller's runner need not leave its registers.)
  Runner JisBytes(Runner jis, const std::uint8_t* bytes, int count);

  Runner sjis_, euc_, jis_;
  Runner euc2_;  // EUC-JP with the code-set-3 flag, for a stretch
  JisSlow jisSlow_;
  Tally sjisTally_, eucTally_, jisTally_;
  std::uint32_t asciiFlags_ = 0;
};

Runner LegacyRun::JisBytes(Runner jis, const std::uint8_t* bytes, int count) {
  if (jis.state != kJisInEscape) jisSlow_.state = kJisFastStates[jis.state / kJisPairs];
  Verdict verdict = FromVerdictCode(jis.verdictCode);
  for (int i = 0; i < count; ++i) jisSlow_.Step(verdict, jisTally_, bytes[i]);
  jis.verdictCode = static_cast<std::uint32_t>(VerdictCode(verdict));
  const int fast = JisFastIndex(jisSlow_.state);
  jis.state = fast >= 0 ? static_cast<std::uint32_t>(fast) * kJisPairs : kJisInEscape;
  return jis;
}

using word::kHigh;
using word::kOnes;
inline std::uint64_t LoadWord(const std::uint8_t* p) { return word::Load(p); }

// n bytes, none of them zero; n is even unless this is the end of the text.
template <bool kWithJis, bool kTwoEuc, bool kSevenBit>
void LegacyRun::Block(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t kEscapes = kOnes * 0x1B;
  Runner sjis = sjis_, euc = euc_, jis = jis_, euc2 = euc2_;
  std::uint32_t flags = asciiFlags_;

  // One byte pair through all three machines; ISO-2022-JP leaves the
  // compiled table for escape sequences. Inlined even at -O2: as a call it
  // would take the machines' states out of registers.
  auto pair = [&](std::uint8_t b0, std::uint8_t b1) __attribute__((always_inline)) {
    const std::uint32_t c = kPairClasses.first[b0] + kPairClasses.second[b1];
    flags |= c;
    if constexpr (!kSevenBit) {
      sjis.Take(kSjis.pair[sjis.state + (c & 0xFF)]);
      euc.Take(kEuc.pair[euc.state + ((c >> 8) & 0xFF)]);
      if constexpr (kTwoEuc) euc2.Take(kEuc.pair[euc2.state + ((c >> 8) & 0xFF)]);
    }
    if constexpr (!kWithJis) return;
    if (jis.state != kJisInEscape) {
      const std::uint64_t entry = kJisFast.pair[jis.state + ((c >> 16) & 0xFF)];
      if ((entry & kSlow) == 0) {
        jis.Take(entry);
        return;
      }
    }
    const std::uint8_t bytes[2] = {b0, b1};
    jis = JisBytes(jis, bytes, 2);
  };

  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Eight 7-bit bytes without ESC change nothing while every machine is
    // between characters (ISO-2022-JP in ASCII or JIS X 0201 Roman): only the
    // ASCII recogniser needs to know whether one of them is printable.
    const std::uint64_t w = LoadWord(p + i);
    const std::uint64_t x = w ^ kEscapes;
    const std::uint64_t escapes = (x - kOnes) & ~x & kHigh;
    if (((w & kHigh) | escapes) == 0 && sjis.state == 0 &&
        (euc.state == kEucGround || euc.state == kEucGroundSet3) &&
        (!kTwoEuc || euc2.state == kEucGround || euc2.state == kEucGroundSet3) &&
        (jis.state == kJisGround || jis.state == kJisRoman)) {
      // A 7-bit byte is printable when it is at least 0x20 and not 0x7F.
      const std::uint64_t atLeastSpace = (w + kOnes * (0x80 - 0x20)) & kHigh;
      const std::uint64_t del = w ^ (kOnes * 0x7F);
      const std::uint64_t notDel = (((del & ~kHigh) + ~kHigh) | del) & kHigh;
      if ((atLeastSpace & notDel) != 0) flags |= kPrintableFlag << 24;
      continue;
    }
    // Eight bytes of 21-7E in ISO-2022-JP's two-byte mode complete four
    // characters and leave it where it was (at a character's first or second
    // byte); to the other machines, between characters, they are 7-bit text
    // that changes nothing.
    if ((jis.state == kJisKanjiFirst || jis.state == kJisKanjiSecond) && word::NotGraphic(w) == 0 &&
        sjis.state == 0 && !kTwoEuc &&
        (euc.state == kEucGround || euc.state == kEucGroundSet3)) {
      jis.acc += std::uint64_t{4} << kCharsShift;
      flags |= kPrintableFlag << 24;
      continue;
    }
    pair(p[i], p[i + 1]);
    pair(p[i + 2], p[i + 3]);
    pair(p[i + 4], p[i + 5]);
    pair(p[i + 6], p[i + 7]);
  }
  for (; i + 2 <= n; i += 2) pair(p[i], p[i + 1]);
  if (i < n) {
    // The odd last byte of the text, through the single-byte tables.
    const std::uint32_t c = kPairClasses.second[p[i]];
    flags |= c;
    if constexpr (!kSevenBit) {
      sjis.Take(kSjis.one[sjis.state / Compiled<SjisMachine>::kPairs * SjisMachine::kClasses + (c & 0xFF)]);
      euc.Take(kEuc.one[euc.state / Compiled<EucMachine>::kPairs * EucMachine::kClasses + ((c >> 8) & 0xFF)]);
    }
    if constexpr (kTwoEuc)
      euc2.Take(kEuc.one[euc2.state / Compiled<EucMachine>::kPairs * EucMachine::kClasses + ((c >> 8) & 0xFF)]);
    if constexpr (kWithJis) {
      const std::uint64_t entry =
          jis.state == kJisInEscape
              ? kSlow
              : kJisFast.one[jis.state / kJisPairs * JisFastMachine::kClasses + ((c >> 16) & 0xFF)];
      if ((entry & kSlow) == 0)
        jis.Take(entry);
      else
        jis = JisBytes(jis, p + i, 1);
    }
  }

  sjisTally_.Add(sjis.acc);
  eucTally_.Add(euc.acc);
  jisTally_.Add(jis.acc);
  sjis.acc = euc.acc = jis.acc = euc2.acc = 0;
  sjis_ = sjis;
  euc_ = euc;
  jis_ = jis;
  euc2_ = euc2;
  asciiFlags_ = flags;
}

// The kind a selected verdict stands for.
KanjiCode KindOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::None: return KC_UNKNOWN;
    case Verdict::Tie: return KC_EUCorSJIS;
    case Verdict::Ascii: return KC_ASCII;
    case Verdict::JisRoman:
    case Verdict::JisKatakana:
    case Verdict::JisX0212:
    case Verdict::Jis1978:
    case Verdict::Jis1978Katakana:
    case Verdict::Jis1978X0212:
    case Verdict::Jis1983:
    case Verdict::Jis1983Katakana:
    case Verdict::Jis1983X0212:
    case Verdict::Jis1990:
    case Verdict::Jis1990X0212: return KC_JIS;
    case Verdict::Euc:
    case Verdict::EucSet3: return KC_EUC;
    case Verdict::Sjis: return KC_SJIS;
    case Verdict::Jis1978Broken:
    case Verdict::Jis1983Broken:
    case Verdict::Jis1990Broken:
    case Verdict::EucBroken:
    case Verdict::SjisBroken: return KC_BROKEN;
    case Verdict::Data: return KC_DATA;
  }
  return KC_UNKNOWN;
}

// ISO-2022-JP with some errors: its designation's broken verdict when they
// are few, data otherwise; verdicts without a designation stay.
Verdict JisWithErrors(Verdict verdict, bool few) {
  switch (verdict) {
    case Verdict::Jis1978:
    case Verdict::Jis1978Katakana:
    case Verdict::Jis1978X0212: return few ? Verdict::Jis1978Broken : Verdict::Data;
    case Verdict::Jis1983:
    case Verdict::Jis1983Katakana:
    case Verdict::Jis1983X0212: return few ? Verdict::Jis1983Broken : Verdict::Data;
    case Verdict::Jis1990:
    case Verdict::Jis1990X0212: return few ? Verdict::Jis1990Broken : Verdict::Data;
    case Verdict::None:
    case Verdict::Tie:
    case Verdict::Ascii:
    case Verdict::JisRoman:
    case Verdict::JisKatakana:
    case Verdict::JisX0212:
    case Verdict::Jis1978Broken:
    case Verdict::Jis1983Broken:
    case Verdict::Jis1990Broken:
    case Verdict::Euc:
    case Verdict::EucSet3:
    case Verdict::EucBroken:
    case Verdict::Sjis:
    case Verdict::SjisBroken:
    case Verdict::Data: return verdict;
  }
  return verdict;
}

KanjiCode LegacyRun::Result() {
  sjisTally_.verdict = FromVerdictCode(sjis_.verdictCode);
  eucTally_.verdict = FromVerdictCode(euc_.verdictCode);
  jisTally_.verdict = FromVerdictCode(jis_.verdictCode);
  const bool anyHigh = (asciiFlags_ & (kHighFlag << 24 | kHighFlag << 26)) != 0;
  const bool anyPrintable = (asciiFlags_ & (kPrintableFlag << 24 | kPrintableFlag << 26)) != 0;
  const bool ascii = !anyHigh && anyPrintable;

  // Error ratio: at most one recogniser is adjusted. r is computed in 64
  // bits so that a huge broken file cannot overflow it.
  auto ratio = [](const Tally& t) { return t.resets * 100 / t.chars; };
  Tally& jis = jisTally_;
  Tally& sjis = sjisTally_;
  Tally& euc = eucTally_;
  if (jis.resets > 0 && jis.chars > 0) {
    jis.verdict = JisWithErrors(jis.verdict, ratio(jis) < 12);
  } else if (sjis.verdict != Verdict::None && sjis.resets > 0 && sjis.chars > 0) {
    sjis.verdict = ratio(sjis) < 12 ? Verdict::SjisBroken : Verdict::Data;
  } else if (euc.verdict != Verdict::None && euc.resets > 0 && euc.chars > 0) {
    euc.verdict = ratio(euc) < 12 ? Verdict::EucBroken : Verdict::Data;
  }

  Verdict verdict = Verdict::None;
  if (jis.verdict == Verdict::None && euc.verdict == Verdict::None && sjis.verdict == Verdict::None && ascii) {
    verdict = Verdict::Ascii;
  } else if (euc.verdict != Verdict::None && sjis.verdict != Verdict::None) {
    if (euc.weight > sjis.weight && euc.chars >= sjis.chars) verdict = euc.verdict;
    else if (euc.weight < sjis.weight && euc.chars <= sjis.chars) verdict = sjis.verdict;
    else if (euc.chars > sjis.chars) verdict = euc.verdict;
    else if (euc.chars < sjis.chars) verdict = sjis.verdict;
    else verdict = Verdict::Tie;
  } else if (euc.verdict != Verdict::None) {
    verdict = euc.verdict;
  } else if (sjis.verdict != Verdict::None) {
    verdict = sjis.verdict;
  } else {
    verdict = jis.verdict;
  }
  return KindOf(verdict);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Clean texts. A text without ESC that Shift_JIS (or EUC-JP) reads from end
// to end without an error leaves that recogniser with no reset and its own
// verdict; the other's counts are bounded by how many of its bytes the text
// holds. Where the bound alone settles the selection, the other recogniser
// need not run: the answer is the one the whole run gives.
//
// EUC-JP, failing or not, makes each character of at least two bytes from
// A1-FE, 8E and 8F (the "EUC bytes"), each byte in one character at most;
// Shift_JIS makes each character from a lead byte (81-9F, E0-EF) it met
// between characters. The selection takes the recogniser with more
// characters whatever the weights, when both have a verdict, and the one
// with a verdict otherwise.
//
// A clean run is found a window of 64 bytes at a time from bit masks of the
// byte classes: where every lead byte met between characters begins a
// two-byte character and no second byte begins one, the characters' first
// bytes are the even-numbered bytes of each run of lead bytes.

enum CleanClass : std::uint8_t {
  kClHigh = 1,         // 80-FF
  kClLead = 2,         // Shift_JIS lead: 81-9F, E0-EF
  kClKana = 4,         // A1-DF
  kClFailGround = 8,   // Shift_JIS fails on it between characters: 80, A0, F0-FF
  kClFailSecond = 16,  // Shift_JIS fails on it after a lead: 00-3F, 7F, FD-FF
  kClEucPair = 32,     // A1-FE
  kClSs2 = 64,         // 8E
  kClSs3 = 128,        // 8F
};

// One bit per byte of a window, for each class a run needs; `stop` marks a
// zero or an ESC, which the clean runs leave to the run in order.
struct ClassMasks {
  std::uint64_t high = 0, lead = 0, kana = 0, failGround = 0, failSecond = 0, eucBytes = 0, eucPair = 0, ss2 = 0,
                ss3 = 0, stop = 0;
};

#if TARNWICK_LEGACY_SSE2
inline __m128i InRange(__m128i v, std::uint8_t low, std::uint8_t high) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(high - low))), shifted);
}
inline __m128i Equal(__m128i v, std::uint8_t b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))); }
inline std::uint64_t Bits(__m128i m) { return static_cast<std::uint16_t>(_mm_movemask_epi8(m)); }
#else
// The classes a byte at a time, where no vectors are to be had.
constexpr std::array<std::uint8_t, 256> BuildCleanClasses() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t c = 0;
    if (b >= 0x80) c |= kClHigh;
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) c |= kClLead;
    if (b >= 0xA1 && b <= 0xDF) c |= kClKana;
    if (b == 0x80 || b == 0xA0 || b >= 0xF0) c |= kClFailGround;
    if (b <= 0x3F || b == 0x7F || b >= 0xFD) c |= kClFailSecond;
    if (b >= 0xA1 && b <= 0xFE) c |= kClEucPair;
    if (b == 0x8E) c |= kClSs2;
    if (b == 0x8F) c |= kClSs3;
    t[b] = c;
  }
  return t;
}
constexpr auto kCleanClasses = BuildCleanClasses();
#endif

// The masks of 64 readable bytes, for Shift_JIS's run or EUC-JP's.
template <bool kShiftJis>
inline ClassMasks Classify(const std::uint8_t* p) {
  ClassMasks m;
#if TARNWICK_LEGACY_SSE2
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const int at = 16 * k;
    const __m128i ss2 = Equal(v, 0x8E), ss3 = Equal(v, 0x8F);
    m.high |= Bits(v) << at;
    m.lead |= Bits(_mm_or_si128(InRange(v, 0x81, 0x9F), InRange(v, 0xE0, 0xEF))) << at;
    m.kana |= Bits(InRange(v, 0xA1, 0xDF)) << at;
    m.stop |= Bits(_mm_or_si128(Equal(v, 0x00), Equal(v, 0x1B))) << at;
    if constexpr (kShiftJis) {
      const __m128i above = InRange(v, 0xF0, 0xFF);
      m.failGround |= Bits(_mm_or_si128(above, _mm_or_si128(Equal(v, 0x80), Equal(v, 0xA0)))) << at;
      m.failSecond |= Bits(_mm_or_si128(InRange(v, 0x00, 0x3F), _mm_or_si128(Equal(v, 0x7F), InRange(v, 0xFD, 0xFF))))
                      << at;
      m.eucBytes |= Bits(_mm_or_si128(InRange(v, 0xA1, 0xFE), _mm_or_si128(ss2, ss3))) << at;
    } else {
      m.eucPair |= Bits(InRange(v, 0xA1, 0xFE)) << at;
      m.ss2 |= Bits(ss2) << at;
      m.ss3 |= Bits(ss3) << at;
    }
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint8_t c = kCleanClasses[p[i]];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c & kClHigh) m.high |= bit;
    if (c & kClLead) m.lead |= bit;
    if (c & kClKana) m.kana |= bit;
    if (c & kClFailGround) m.failGround |= bit;
    if (c & kClFailSecond) m.failSecond |= bit;
    if (c & (kClEucPair | kClSs2 | kClSs3)) m.eucBytes |= bit;
    if (c & kClEucPair) m.eucPair |= bit;
    if (c & kClSs2) m.ss2 |= bit;
    if (c & kClSs3) m.ss3 |= bit;
    if (p[i] == 0 || p[i] == 0x1B) m.stop |= bit;
  }
#endif
  return m;
}

#if TARNWICK_LEGACY_AVX2
__attribute__((target("avx2"))) inline __m256i InRange32(__m256i v, std::uint8_t low, std::uint8_t high) {
  const __m256i shifted = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low)));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(static_cast<char>(high - low))), shifted);
}
__attribute__((target("avx2"))) inline __m256i Equal32(__m256i v, std::uint8_t b) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(b)));
}
__attribute__((target("avx2"))) inline std::uint64_t Bits32(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

// Classify thirty-two bytes at a time.
template <bool kShiftJis>
__attribute__((target("avx2"))) ClassMasks ClassifyAvx2(const std::uint8_t* p) {
  ClassMasks m;
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const int at = 32 * k;
    const __m256i ss2 = Equal32(v, 0x8E), ss3 = Equal32(v, 0x8F);
    m.high |= Bits32(v) << at;
    m.lead |= Bits32(_mm256_or_si256(InRange32(v, 0x81, 0x9F), InRange32(v, 0xE0, 0xEF))) << at;
    m.kana |= Bits32(InRange32(v, 0xA1, 0xDF)) << at;
    m.stop |= Bits32(_mm256_or_si256(Equal32(v, 0x00), Equal32(v, 0x1B))) << at;
    if constexpr (kShiftJis) {
      const __m256i above = InRange32(v, 0xF0, 0xFF);
      m.failGround |= Bits32(_mm256_or_si256(above, _mm256_or_si256(Equal32(v, 0x80), Equal32(v, 0xA0)))) << at;
      m.failSecond |=
          Bits32(_mm256_or_si256(InRange32(v, 0x00, 0x3F), _mm256_or_si256(Equal32(v, 0x7F), InRange32(v, 0xFD, 0xFF))))
          << at;
      m.eucBytes |= Bits32(_mm256_or_si256(InRange32(v, 0xA1, 0xFE), _mm256_or_si256(ss2, ss3))) << at;
    } else {
      m.eucPair |= Bits32(InRange32(v, 0xA1, 0xFE)) << at;
      m.ss2 |= Bits32(ss2) << at;
      m.ss3 |= Bits32(ss3) << at;
    }
  }
  return m;
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

// The masks of 64 readable bytes, by the widest vectors the processor has.
template <bool kShiftJis>
inline ClassMasks ClassifyWindow(const std::uint8_t* p) {
#if TARNWICK_LEGACY_AVX2
  if (HaveAvx2()) return ClassifyAvx2<kShiftJis>(p);
#endif
  return Classify<kShiftJis>(p);
}

// Set bits, without the processor's instruction (not every target has it).
inline long long Count(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<long long>((x * 0x0101010101010101u) >> 56);
}

// The first bytes of two-byte characters among `leads`, where the window's
// first byte is a second byte when `second0` is 1: in each run of lead bytes
// (which begins between characters) every other byte from its first.
inline std::uint64_t CharacterStarts(std::uint64_t leads, std::uint64_t second0) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t l = leads & ~second0;
  const std::uint64_t edges = l & ~(l << 1);
  // Adding a run's first bit clears the run: the runs that begin at an even
  // bit are those the sum leaves out.
  const std::uint64_t evenRuns = l & ~(l + (edges & kEven));
  return (evenRuns & kEven) | (l & ~evenRuns & ~kEven);
}

// The windows of a buffer of n bytes, the last one copied into zeros;
// false as soon as one gives false or holds a zero or an ESC.
template <bool kShiftJis, typename Window>
bool ForEachWindow(const std::uint8_t* p, std::size_t n, Window&& window) {
  std::size_t at = 0;
  for (; at + 64 <= n; at += 64) {
    const ClassMasks m = ClassifyWindow<kShiftJis>(p + at);
    if (m.stop || !window(m, ~std::uint64_t{0})) return false;
  }
  if (at < n) {
    std::uint8_t last[64] = {};
    std::memcpy(last, p + at, n - at);
    const std::uint64_t valid = (std::uint64_t{1} << (n - at)) - 1;
    const ClassMasks m = ClassifyWindow<kShiftJis>(last);
    if ((m.stop & valid) || !window(m, valid)) return false;
  }
  return true;
}

struct CleanRun {
  long long chars = 0, weight = 0;
  long long eucBytes = 0;  // Shift_JIS's run: what bounds EUC-JP's characters
  long long leads = 0;     // EUC-JP's run: what bounds Shift_JIS's characters
  bool high = false;
};

// Shift_JIS over the whole buffer without an error, counted; false at the
// first error, zero or ESC.
bool CleanShiftJis(const std::uint8_t* p, std::size_t n, CleanRun& run) {
  std::uint64_t carry = 0;  // the window's first byte is a second byte
  long long kana = 0;
  const bool clean = ForEachWindow<true>(p, n, [&](const ClassMasks& m, std::uint64_t valid) {
    const std::uint64_t starts = CharacterStarts(m.lead & valid, carry);
    const std::uint64_t second = ((starts << 1) | carry) & valid;
    const std::uint64_t between = valid & ~second & ~starts;
    if ((between & m.failGround) | (second & m.failSecond)) return false;
    run.chars += Count(second);
    kana += Count(between & m.kana);
    run.eucBytes += Count(valid & m.eucBytes);
    run.high = run.high || (m.high & valid) != 0;
    carry = starts >> 63;
    return true;
  });
  run.weight = 2 * run.chars + kana;
  return clean;
}

// EUC-JP over the whole buffer without an error and without code set 3
// (whose flag would change the verdict), counted; false at the first
// error, zero or ESC.
bool CleanEucJp(const std::uint8_t* p, std::size_t n, CleanRun& run) {
  std::uint64_t carry = 0, carryKana = 0;  // the window's first byte is a second byte (of SS2)
  long long kanaChars = 0;
  const bool clean = ForEachWindow<false>(p, n, [&](const ClassMasks& m, std::uint64_t valid) {
    const std::uint64_t eucBad = m.high & ~(m.eucPair | m.ss2 | m.ss3);
    if (valid & (eucBad | m.ss3)) return false;
    const std::uint64_t starts = CharacterStarts((m.eucPair | m.ss2) & valid, carry);
    const std::uint64_t second = ((starts << 1) | carry) & valid;
    const std::uint64_t kanaSecond = (((starts & m.ss2) << 1) | carryKana) & valid;
    if ((second & ~m.eucPair) | (kanaSecond & ~m.kana)) return false;
    run.chars += Count(second);
    kanaChars += Count(kanaSecond);
    run.leads += Count(valid & m.lead);
    carry = starts >> 63;
    carryKana = (starts & m.ss2) >> 63;
    return true;
  });
  run.weight = 2 * run.chars + kanaChars;
  return clean;
}

// The kind of a buffer of n bytes when it holds no zero and no ESC and a
// clean run settles it.
bool HasHighByte(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 32 <= n && ((word::Load(p + i) | word::Load(p + i + 8) | word::Load(p + i + 16) | word::Load(p + i + 24)) &
                         word::kHigh) == 0)
    i += 32;
  while (i < n && p[i] < 0x80) ++i;
  return i < n;
}

std::optional<KanjiCode> CleanTextKind(const std::uint8_t* p, std::size_t n) {
  // A 7-bit text gives neither recogniser anything to count: not looked
  // at twice. (A Japanese text has its first high byte near the start.)
  if (!HasHighByte(p, n)) return std::nullopt;
  CleanRun sjis;
  if (CleanShiftJis(p, n, sjis)) {
    // Its verdict is Shift_JIS where it counted a character; it is chosen
    // when EUC-JP has fewer characters, whatever the weights and EUC-JP's
    // verdict.
    if (sjis.chars > 0 && sjis.eucBytes / 2 < sjis.chars) return KC_SJIS;
    if (!sjis.high) return std::nullopt;  // 7-bit: neither counts anything
  }
  CleanRun euc;
  // Its verdict is EUC-JP where it counted a character; it is chosen when it
  // has more characters than Shift_JIS could, whatever the weights.
  if (CleanEucJp(p, n, euc) && euc.chars > 0 && euc.chars > euc.leads) return KC_EUC;
  return std::nullopt;
}

}  // namespace

namespace {

std::atomic<unsigned> gThreads{1};
// Texts from this size on are cut into stretches run at once.
std::atomic<std::size_t> gStretchFrom{std::size_t{32} << 20};

bool Plain(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D; }

// Where a stretch may begin at or after `from`: just after three plain 7-bit
// bytes, which leave both machines between characters whatever state they
// met the first in, at an even distance from `start` (each stretch but the
// last is read in byte pairs). `end` when there is none.
std::size_t StretchStart(const std::uint8_t* p, std::size_t start, std::size_t from, std::size_t end) {
  int plain = 0;
  for (std::size_t i = from; i < end; ++i) {
    plain = Plain(p[i]) ? plain + 1 : 0;
    if (plain >= 3 && (i + 1 - start) % 2 == 0) return i + 1;
  }
  return end;
}

template <bool kWithJis, bool kTwoEuc>
void RunBlocks(LegacyRun& run, const std::uint8_t* p, std::size_t n) {
  for (std::size_t at = 0; at < n; at += kBlock) run.Block<kWithJis, kTwoEuc>(p + at, std::min(kBlock, n - at));
}

}  // namespace

void SetLegacyDetectorThreads(unsigned threads, std::size_t from) {
  gThreads = std::max(1u, threads);
  gStretchFrom = std::max<std::size_t>(from, 64);
}

namespace {

// A text of `bound` bytes (a zero after them) that holds no zero and no ESC
// decided in stretches on several threads, each stretch checked for both
// by its own thread; none when it holds either (or cannot be cut).
std::optional<KanjiCode> InStretches(const std::uint8_t* text, std::size_t bound, unsigned threads) {
  const std::size_t parts = std::min<std::size_t>(threads, bound / (gStretchFrom / 4));
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t at = StretchStart(text, 0, std::max(starts.back() + 1, bound / parts * k), bound);
    if (at < bound) starts.push_back(at);
  }
  starts.push_back(bound);
  const std::size_t count = starts.size() - 1;
  if (count < 2) return std::nullopt;
  std::vector<LegacyRun> runs(count);
  std::vector<char> plain(count, 0);
  auto stretch = [&](std::size_t k) {
    const std::uint8_t* p = text + starts[k];
    const std::size_t n = starts[k + 1] - starts[k];
    if (std::memchr(p, 0, n) || std::memchr(p, 0x1B, n)) return;
    if (k > 0) runs[k].StartStretch();
    if (k > 0) RunBlocks<false, true>(runs[k], p, n);
    else RunBlocks<false, false>(runs[k], p, n);
    plain[k] = 1;
  };
  RunStretches(count, stretch);
  if (std::find(plain.begin(), plain.end(), 0) != plain.end()) return std::nullopt;
  std::size_t k = 1;
  for (; k < count && runs[0].BetweenCharacters(); ++k) runs[0].Append(runs[k]);
  if (k < count) RunBlocks<false, false>(runs[0], text + starts[k], bound - starts[k]);
  return runs[0].Result();
}

}  // namespace

KanjiCode DetectLegacyKind(const std::uint8_t* text, std::size_t* examined, std::size_t bound) {
  // A large text whose length is known: cut into stretches at once, each
  // checked on its own thread for what would end the text or need
  // ISO-2022-JP's machine.
  const unsigned threads = gThreads;
  if (threads > 1 && bound != kUnknownLength && bound >= gStretchFrom) {
    if (const std::optional<KanjiCode> kind = InStretches(text, bound, threads)) {
      if (examined) *examined = bound;
      return *kind;
    }
  }
  LegacyRun run;
  const char* p = reinterpret_cast<const char*>(text);
  // The text's length and whether it holds an ESC: where the buffer's size
  // is known, by the library's quickest searches; else up to the first ESC
  // or the end of the text, in one pass.
  std::size_t plain = 0;  // up to the first ESC, or the text's length
  bool escapes = false;
  std::optional<std::size_t> known;  // the text's length, where found
  if (bound != kUnknownLength) {
    // A buffer without zero or ESC that one code reads cleanly is decided
    // before it is searched for either.
    if (const std::optional<KanjiCode> kind = CleanTextKind(text, bound)) {
      if (examined) *examined = bound;
      return *kind;
    }
    const void* zero = std::memchr(p, 0, bound);
    known = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - p) : bound;
    const void* esc = std::memchr(p, 0x1B, *known);
    escapes = esc != nullptr;
    plain = esc ? static_cast<std::size_t>(static_cast<const char*>(esc) - p) : *known;
  } else {
    plain = std::strcspn(p, "\x1B");
    escapes = p[plain] != '\0';
  }
  // Without ESC, a large one in stretches all the same, each joined to the
  // run before it where that run ended between characters, as it began the
  // next; where one did not, the rest runs on in order.
  if (!escapes && threads > 1 && plain >= gStretchFrom) {
    if (const std::optional<KanjiCode> kind = InStretches(text, plain, threads)) {
      if (examined) *examined = plain;
      return *kind;
    }
  }
  std::size_t length = 0;
  if (known) {
    length = *known;
    // (Found where an ESC makes ISO-2022-JP's machine run: it alone then.)
    const bool sevenBit = escapes && !HasHighByte(text, length);
    for (std::size_t at = 0; at < length; at += kBlock) {
      const std::size_t n = std::min(kBlock, length - at);
      if (escapes && sevenBit) run.Block<true, false, true>(text + at, n);
      else if (escapes) run.Block<true>(text + at, n);
      else run.Block<false>(text + at, n);
    }
    if (examined) *examined = length;
    return run.Result();
  }
  // strnlen never reads past the terminator, so each block is read once and
  // the text is never read beyond its zero.
  for (;;) {
    const std::size_t n = strnlen(p, kBlock);
    if (escapes) run.Block<true>(reinterpret_cast<const std::uint8_t*>(p), n);
    else run.Block<false>(reinterpret_cast<const std::uint8_t*>(p), n);
    length += n;
    if (n < kBlock) break;
    p += n;
  }
  if (examined) *examined = length;
  return run.Result();
}

}  // namespace tarnwick
