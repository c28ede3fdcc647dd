// The name nkf 2.0.8's guess mode (`nkf -g`) gives a file's input code: three
// byte checkers (EUC-JP, Shift_JIS, UTF-8) scored side by side, a coordinator
// that settles on one, a 2048-byte look-ahead when they disagree, and nkf's
// reader with its own pairing of bytes, escape sequences and MIME words.
#include "detect/nkf_guess.h"

#include <cstring>
#include <vector>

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

// Codes, in checker order first: ties between checkers go to the lower one.
enum Code : std::uint8_t { kEuc, kSjis, kUtf8, kUtf16, kUtf32, kJis, kNoCode };
constexpr const char* kNames[] = {"EUC-JP", "Shift_JIS", "UTF-8", "UTF-16", "UTF-32", "ISO-2022-JP", ""};

// A checker's state: idle, busy (1-3 bytes still needed) or disabled.
constexpr std::uint8_t kIdle = 0;
constexpr std::uint8_t kDisabled = 8;

enum class JisMode : std::uint8_t { kAscii, kX0208, kX0212, kX0213, kHalfKana };

constexpr std::size_t kHoldSize = 2048;
constexpr std::uint8_t kEsc = 0x1B;

constexpr std::uint8_t kUtf8ClassBits[4] = {0, kL2, kDepend, kNoExist};

std::uint8_t JisCellClass(int row, int cell) {  // both 1..94
  return kNkfJisCellClass[(row - 1) * 94 + (cell - 1)];
}

std::uint8_t SjisClass(std::uint8_t lead, std::uint8_t trail) {
  // NEC-selected IBM extensions go through nkf's IBM and JIS X 0212 tables.
  if (lead == 0xED) return kNkfSjisEdClass[trail - 0x40];
  if (lead == 0xEE) return kNkfSjisEeClass[trail - 0x40];
  int row = 2 * (lead <= 0x9F ? lead - 0x81 : lead - 0xC1) + 1;
  int cell;
  if (trail >= 0x9F) {
    ++row;
    cell = trail - 0x9E;
  } else {
    cell = trail - (trail >= 0x80 ? 0x40 : 0x3F);
  }
  return JisCellClass(row, cell);
}

std::uint8_t Utf8Class(std::uint32_t cp) {
  std::uint8_t byte = kNkfUtf8Bits[kNkfUtf8Block[cp >> 7]][(cp & 127) >> 2];
  return kUtf8ClassBits[(byte >> ((cp & 3) * 2)) & 3];
}

// Byte classes for skipping ASCII in bulk: 1 for the 7-bit bytes the reader
// treats as plain characters whatever their neighbours.
constexpr bool IsSpecialAscii(std::uint8_t b) { return b == kEsc || b == 0x0E || b == 0x0F || b == '='; }

struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool AtEnd() const { return p >= end; }
};

// MIME encoded-word prefixes nkf 2.0.8 decodes (after the "=?").
struct MimePrefix {
  const char* text;
  Code code;  // kNoCode: the word's charset names no checker
  bool base64;
};
constexpr MimePrefix kMimePrefixes[] = {
    {"EUC-JP?B?", kEuc, true},          {"SHIFT_JIS?B?", kSjis, true},   {"ISO-8859-1?Q?", kNoCode, false},
    {"ISO-8859-1?B?", kNoCode, true},   {"ISO-2022-JP?B?", kNoCode, true}, {"ISO-2022-JP?Q?", kNoCode, false},
    {"UTF-8?B?", kUtf8, true},          {"UTF-8?Q?", kUtf8, false},      {"US-ASCII?Q?", kNoCode, false},
};

int Base64Value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

class Guess {
 public:
  const char* Run(const std::uint8_t* data, std::size_t size) {
    Cursor in{data, data + size};
    if (ReadBom(in)) return kNames[name_];
    Read(in, false);
    return kNames[name_];
  }

 private:
  // ---- checkers -------------------------------------------------------

  void Disable(Code c, std::uint8_t& st, std::uint8_t& score) {
    st = kDisabled;
    score |= kError;
    if (established_ && current_ == c) established_ = false;
  }

  // A disabled checker comes back on a 7-bit byte while a code is established
  // (as the flag stands at that point of this byte's update).
  bool Revives(std::uint8_t b) const { return b < 0x80 && established_; }

  void FeedEuc(std::uint8_t b) {
    switch (eucSt_) {
      case kIdle:
        if (b < 0x80) return;
        if (b >= 0xA1 && b <= 0xFE) {
          eucLead_ = b;
          eucSt_ = 1;
        } else if (b == 0x8E) {
          eucLead_ = b;
          eucSt_ = 1;
        } else if (b == 0x8F) {
          eucLead_ = b;
          eucSt_ = 2;
        } else {
          Disable(kEuc, eucSt_, eucScore_);
        }
        return;
      case 1:
        if (b < 0xA1 || b > 0xFE) return Disable(kEuc, eucSt_, eucScore_);
        eucSt_ = kIdle;
        if (eucLead_ == 0x8E) {
          eucScore_ |= kKana;  // any A1-FE after SS2, not only real katakana
        } else if (eucLead_ == 0x8F) {
          eucScore_ |= kNoExist;  // JIS X 0212: not scored by row in 2.0.8
        } else {
          eucScore_ |= JisCellClass(eucLead_ - 0xA0, b - 0xA0);
        }
        return;
      case 2:
        if (b < 0xA1 || b > 0xFE) return Disable(kEuc, eucSt_, eucScore_);
        eucSt_ = 1;
        return;
      default:
        if (Revives(b)) ResetEuc();
        return;
    }
  }

  void FeedSjis(std::uint8_t b) {
    switch (sjisSt_) {
      case kIdle:
        if (b < 0x80) return;
        if (b >= 0xA1 && b <= 0xDF) {
          sjisScore_ |= kKana;
        } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) {
          // 2.0.8 knows no lead above EF: IBM extensions (FA-FC) and the user
          // area (F0-F9) disable the checker.
          sjisLead_ = b;
          sjisSt_ = 1;
        } else {
          Disable(kSjis, sjisSt_, sjisScore_);
        }
        return;
      case 1:
        if (b < 0x40 || b == 0x7F || b > 0xFC) return Disable(kSjis, sjisSt_, sjisScore_);
        sjisSt_ = kIdle;
        sjisScore_ |= SjisClass(sjisLead_, b);
        return;
      default:
        if (Revives(b)) ResetSjis();
        return;
    }
  }

  void FeedUtf8(std::uint8_t b) {
    if (utf8St_ == kIdle) {
      if (b < 0x80) return;
      // No value checks: overlong leads C0/C1 and F1-F4 beyond U+10FFFF pass.
      if (b >= 0xC0 && b <= 0xDF) {
        utf8Cp_ = b & 0x1Fu;
        utf8St_ = 1;
        utf8Len_ = 2;
      } else if (b >= 0xE0 && b <= 0xEF) {
        utf8Cp_ = b & 0x0Fu;
        utf8St_ = 2;
        utf8Len_ = 3;
      } else if (b >= 0xF0 && b <= 0xF4) {
        utf8Cp_ = b & 0x07u;
        utf8St_ = 3;
        utf8Len_ = 4;
      } else {
        Disable(kUtf8, utf8St_, utf8Score_);
      }
      return;
    }
    if (utf8St_ == kDisabled) {
      if (Revives(b)) ResetUtf8();
      return;
    }
    if (b < 0x80 || b > 0xBF) return Disable(kUtf8, utf8St_, utf8Score_);
    utf8Cp_ = utf8Cp_ << 6 | (b & 0x3Fu);
    if (--utf8St_ != kIdle) return;
    if (utf8Len_ == 2) {
      utf8Score_ |= Utf8Class(utf8Cp_);  // C0/C1 overlongs land below U+0080: NO_EXIST
    } else if (utf8Len_ == 3) {
      // Overlong three-byte forms have no JIS counterpart; U+FEFF scores nothing.
      utf8Score_ |= utf8Cp_ < 0x800 ? kNoExist : Utf8Class(utf8Cp_);
    }
    // four-byte characters add nothing
  }

  void ResetEuc() { eucSt_ = kIdle, eucScore_ = kPref; }
  void ResetSjis() { sjisSt_ = kIdle, sjisScore_ = kPref; }
  void ResetUtf8() { utf8St_ = kIdle, utf8Score_ = kPref; }
  void ResetAll() { ResetEuc(), ResetSjis(), ResetUtf8(); }

  // After every byte given to the checkers.
  void Coordinate(bool sevenBit) {
    int busy = (eucSt_ != kIdle && eucSt_ != kDisabled) + (sjisSt_ != kIdle && sjisSt_ != kDisabled) +
               (utf8St_ != kIdle && utf8St_ != kDisabled);
    if (busy) return;
    int idle = (eucSt_ == kIdle) + (sjisSt_ == kIdle) + (utf8St_ == kIdle);
    if (idle >= 2) return;
    if (idle == 1 && !established_) {
      Establish(eucSt_ == kIdle ? kEuc : sjisSt_ == kIdle ? kSjis : kUtf8);
    } else if (sevenBit) {
      ResetAll();
    }
  }

  void Feed(std::uint8_t b) {
    FeedEuc(b);
    FeedSjis(b);
    FeedUtf8(b);
    Coordinate(b < 0x80);
  }

  // The end-of-input marker: below every byte, so 7-bit, and never a valid
  // trail byte. Only fed while nothing is established.
  void FeedEnd() {
    if (eucSt_ != kIdle && eucSt_ != kDisabled) Disable(kEuc, eucSt_, eucScore_);
    if (sjisSt_ != kIdle && sjisSt_ != kDisabled) Disable(kSjis, sjisSt_, sjisScore_);
    if (utf8St_ != kIdle && utf8St_ != kDisabled) Disable(kUtf8, utf8St_, utf8Score_);
    Coordinate(true);
  }

  // ---- names ----------------------------------------------------------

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

  // ---- reader ---------------------------------------------------------

  // Returns true when the answer is final (a UTF-16 or UTF-32 mark).
  bool ReadBom(Cursor& in) {
    std::size_t n = static_cast<std::size_t>(in.end - in.p);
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

  // True when a run of plain 7-bit bytes can change nothing: no pending
  // byte, ASCII mode, and checkers that such bytes leave as they are.
  bool AsciiInert() const {
    if (pending_ || mode_ != JisMode::kAscii) return false;
    bool busy = (eucSt_ != kIdle && eucSt_ != kDisabled) || (sjisSt_ != kIdle && sjisSt_ != kDisabled) ||
                (utf8St_ != kIdle && utf8St_ != kDisabled);
    if (busy) return false;
    int idle = (eucSt_ == kIdle) + (sjisSt_ == kIdle) + (utf8St_ == kIdle);
    // Established: every checker alive (none to revive) or at most one idle
    // (a reset would follow). Not established: two or more idle.
    return established_ ? idle == 3 : idle >= 2;
  }

  static const std::uint8_t* SkipPlainAscii(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    auto hasByte = [](std::uint64_t w, std::uint8_t v) {
      std::uint64_t x = w ^ (kOnes * v);
      return (x - kOnes) & ~x & kHigh;
    };
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & kHigh) | hasByte(w, kEsc) | hasByte(w, 0x0E) | hasByte(w, 0x0F) | hasByte(w, '=')) break;
      p += 8;
    }
    while (p < end && *p < 0x80 && !IsSpecialAscii(*p)) ++p;
    return p;
  }

  void Read(Cursor& in, bool inMime) {
    while (!in.AtEnd()) {
      if (AsciiInert()) {
        in.p = SkipPlainAscii(in.p, in.end);
        if (in.AtEnd()) break;
      }
      std::uint8_t b = *in.p++;
      Feed(b);
      Take(b, in, inMime);
    }
    pending_ = false;  // a first byte left at the end is dropped
  }

  // Reads the byte after a character's first bytes, for the checkers only.
  void FeedExtra(Cursor& in, int count) {
    for (; count > 0 && !in.AtEnd(); --count) Feed(*in.p++);
  }

  // The reader's handling of byte b, already given to the checkers.
  void Take(std::uint8_t b, Cursor& in, bool inMime) {
    if (pending_) {
      pending_ = false;
      std::uint8_t p = pendingByte_;
      if (p < 0x80) return;  // a 7-bit JIS pair; b is used up with it
      if (!established_) {
        // Inside a MIME word only the sole-survivor rule can settle a code.
        if (!inMime) LookAhead(in);
        return;
      }
      if (b < 0x40) return;  // the pair is thrown away
      if (mode_ == JisMode::kAscii) {
        if (current_ == kEuc && p == 0x8F) {
          FeedExtra(in, 1);
        } else if (current_ == kUtf8 && p >= 0xE0 && p <= 0xEF) {
          FeedExtra(in, 1);
        } else if (current_ == kUtf8 && p >= 0xF0 && p <= 0xF4) {
          FeedExtra(in, 2);
        }
      }
      return;
    }
    if (b >= 0x80) {
      if (established_ && current_ == kSjis && b >= 0xA0 && b <= 0xDF) return;
      if (established_ && b == 0x8E && current_ != kSjis) return FeedExtra(in, 1);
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
    std::uint8_t c1 = *in.p++;
    if (c1 == '$') {
      if (in.AtEnd()) return;
      std::uint8_t c2 = *in.p++;
      if (c2 == '@' || c2 == 'B') {
        // 2.0.8 records ISO-2022-JP for these two only, every time.
        SetMode(JisMode::kX0208);
        Record(kJis);
      } else if (c2 == '(') {
        if (in.AtEnd()) return;
        std::uint8_t c3 = *in.p++;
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
      std::uint8_t c2 = *in.p++;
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
      if (in.AtEnd()) {
        atEnd = true;
        break;
      }
      if (*in.p == kEsc) break;  // left for the reader
      Feed(*in.p++);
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
    FeedExtra(in, Replay(hold, held));
  }

  // nkf reads the held bytes again as characters of the code now current;
  // returns how many bytes the last character still takes from the input.
  int Replay(const std::uint8_t* hold, std::size_t held) const {
    std::size_t i = 0;
    while (i < held) {
      std::uint8_t c = hold[i];
      if (c < 0x80 || (current_ == kSjis && c >= 0xA1 && c <= 0xDF)) {
        ++i;
        continue;
      }
      int more = 0;
      if ((current_ == kEuc && c == 0x8F) || (current_ == kUtf8 && c >= 0xE0 && c <= 0xEF)) more = 1;
      bool four = current_ == kUtf8 && c >= 0xF0 && c <= 0xF4;
      if (four) more = 2;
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

  // '=' was just read as a first byte in ASCII mode.
  void TryMimeWord(Cursor& in) {
    if (mode_ != JisMode::kAscii || in.AtEnd() || *in.p != '?') return;
    const std::uint8_t* start = in.p + 1;
    std::size_t left = static_cast<std::size_t>(in.end - start);
    const MimePrefix* prefix = nullptr;
    std::size_t prefixLen = 0;
    for (const MimePrefix& m : kMimePrefixes) {
      std::size_t len = std::strlen(m.text);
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
        int v = Base64Value(*q);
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
    Code saved = current_;
    bool named = prefix->code != kNoCode;
    if (named) {
      current_ = prefix->code;
      established_ = false;
      if (current_ == kEuc) eucScore_ &= static_cast<std::uint8_t>(~kPref);
      if (current_ == kSjis) sjisScore_ &= static_cast<std::uint8_t>(~kPref);
      if (current_ == kUtf8) utf8Score_ &= static_cast<std::uint8_t>(~kPref);
    }
    Cursor word{decoded.data(), decoded.data() + decoded.size()};
    Read(word, true);
    if (named) {
      current_ = saved;
      established_ = false;
    }
  }

  // checkers
  std::uint8_t eucSt_ = kIdle, eucLead_ = 0, eucScore_ = kPref;
  std::uint8_t sjisSt_ = kIdle, sjisLead_ = 0, sjisScore_ = kPref;
  std::uint8_t utf8St_ = kIdle, utf8Len_ = 0, utf8Score_ = kPref;
  std::uint32_t utf8Cp_ = 0;
  // coordinator
  bool established_ = false;
  Code current_ = kEuc;
  Code lastEstablished_ = kNoCode;
  Code name_ = kNoCode;
  // reader
  bool pending_ = false;
  std::uint8_t pendingByte_ = 0;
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
