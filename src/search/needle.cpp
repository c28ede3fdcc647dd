// Building the needles (the required text as each kind's bytes, where one
// encoding alone can stand for it) and the prefilter that looks for them in
// a file's raw bytes, with SSE2 and AVX2 where the machine has them.
#include "search/needle.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_PREFILTER_AVX2 1
#include <immintrin.h>
#endif

#include "detect/unicode_detector.h"
#include "document/converter.h"

namespace tarnwick::search {

namespace {

// The needles the prefilter's scan compares at once.
constexpr std::size_t kMostNeedles = 16;

// The lead byte gives the length and the mask, and the input is taken as well-formed. E3 81 82 has
// n = 3 and the mask 0x7F >> 3 = 0x0F, which leaves 3; two shifts by six then give 0xC1 and
// 0x3042. The test on utf8.size() keeps a cut-off last sequence from reading past the end.
std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t cp = n == 1 ? b : (b & (0x7F >> n));
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

// Converts with a descriptor opened for this one call; false on failure.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
  // A fresh converter carries no shift state over from an earlier character. The ISO-2022-JP case
  // of Build depends on this, as it expects each result to begin with its own escape sequence.
  Converter converter;
  if (!converter.Open(to, from)) return false;
  return converter.Convert(in.data(), in.size(), 4 * in.size() + 16, out);
}

std::string Utf16(std::u32string_view text, bool little) {
  std::string out;
  auto unit = [&](char16_t u) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    if (little) out += lo, out += hi;
    else out += hi, out += lo;
  };
  for (char32_t cp : text) {
    // Above U+FFFF a character takes a surrogate pair: U+20BB7 less 0x10000 is 0x10BB7, whose
    // upper bits 0x42 give D842 and whose lower ten bits 0x3B7 give DFB7. In little-endian order
    // the bytes are 42 D8 B7 DF.
    if (cp >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
  else if (cp < 0x10000)
    out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
        out += static_cast<char>(0x80 | (cp & 0x3F));
  else
    out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

// The longest run of characters that `encode` gives bytes for (an empty
// answer breaks the run; `sameRun` may break it between two characters).
template <typename Encode, typename SameRun>
std::optional<std::string> LongestRun(std::u32string_view text, Encode&& encode, SameRun&& sameRun) {
  // Length is counted in bytes, and of equal runs the first is kept. If X has no bytes, "aXbc"
  // yields the runs "a" and "bc", and "bc" wins.
  std::string best, run;
  char32_t previous = 0;
  bool havePrevious = false;
  for (char32_t cp : text) {
    const std::string bytes = encode(cp);
    if (bytes.empty()) {
      if (run.size() > best.size()) best = run;
      run.clear();
      // The next character starts a new run, so sameRun must not compare it with one from before
      // the gap.
      havePrevious = false;
      continue;
    }
    if (havePrevious && !sameRun(previous, cp)) {
      if (run.size() > best.size()) best = run;
      run.clear();
    }
    run += bytes;
    previous = cp;
    havePrevious = true;
  }
  // The last run has no break after it and is compared here.
  if (run.size() > best.size()) best = run;
  // An empty needle would be found at every position, so it is reported as none.
  if (best.empty()) return std::nullopt;
  return best;
}

}  // namespace

namespace {

// Enumerates a charset's sequences in pieces of work taken one at a time
// by a few threads: a lead byte (it alone, else it with every second byte),
// and, for EUC-JP, 8F with one second byte and every third (the slowest
// lead, cut into 94 pieces so that no thread waits long for another). Each
// piece writes the map's entries of its own sequences only; the characters
// are counted from the map at the end.
class MapBuilder {
 public:
  MapBuilder(const char* charset, CharsetMap& map)
      : charset_(charset), map_(map), euc_(std::strcmp(charset, "EUC-JP") == 0) {}

  void Run() {
    // The library loads a charset's module with the first descriptor, and
    // no thread starts while a module loads: loaded first, here.
    Converter first;
    if (!first.Open("UTF-32LE", charset_)) return;
    std::string out;
    out.reserve(kOutput);
    constexpr unsigned kThreads = 8;
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (unsigned k = 1; k < kThreads; ++k) {
      try {
        workers.emplace_back([this] {
          // What a thread needs is had before it takes a piece: one that
          // cannot have it takes none, and leaves them to the others.
          Converter converter;
          std::string buffer;
          try {
            buffer.reserve(kOutput);
          } catch (const std::bad_alloc&) {
            return;
          }
          if (converter.Open("UTF-32LE", charset_)) Take(converter, buffer);
        });
      } catch (const std::exception&) {
        break;  // no thread to be had, or no memory for one: fewer take the same pieces
      }
    }
    Take(first, out);
    for (auto& w : workers) w.join();
    Count();
  }

 private:
  // Pieces 0-255: the lead bytes; then EUC-JP's 8F with A1 to FE.
  static constexpr unsigned kLeads = 256, kTripleSeconds = 0xFF - 0xA1;
  static constexpr std::size_t kOutput = 64;  // a decoded sequence's room

  // Allocates nothing: `out` holds kOutput bytes.
  void Take(Converter& converter, std::string& out) {
    // Each sequence from the initial state: a conversion that fails may
    // leave the descriptor amid a character, one that succeeds leaves it
    // between characters, where it began.
    auto decodeOne = [&](const std::uint8_t* bytes, std::size_t n, char32_t& cp) -> bool {
      if (!converter.Convert(bytes, n, kOutput, out)) {
        converter.Reset();
        return false;
      }
      if (out.size() != 4) return false;
      std::memcpy(&cp, out.data(), 4);
      return true;
    };
    const unsigned pieces = kLeads + (euc_ ? kTripleSeconds : 0);
    for (unsigned piece; (piece = next_.fetch_add(1)) < pieces;) {
      if (piece < kLeads) {
        std::uint8_t seq[2] = {static_cast<std::uint8_t>(piece), 0};
        if (decodeOne(seq, 1, map_.single[piece])) continue;
        for (unsigned trail = 0; trail < 256; ++trail) {
          seq[1] = static_cast<std::uint8_t>(trail);
          decodeOne(seq, 2, map_.pair[piece << 8 | trail]);
        }
        continue;
      }
      // Three bytes only where neither 8F alone nor 8F with this byte is a
      // character (decoded again here; the lead's piece enters them).
      const unsigned second = 0xA1 + (piece - kLeads);
      std::uint8_t seq[3] = {0x8F, static_cast<std::uint8_t>(second), 0};
      char32_t decoded = 0;
      if (decodeOne(seq, 1, decoded) || decodeOne(seq, 2, decoded)) continue;
      for (unsigned third = 0xA1; third < 0xFF; ++third) {
        seq[2] = static_cast<std::uint8_t>(third);
        decodeOne(seq, 3, map_.triple[second << 8 | third]);
      }
    }
  }

  // How many sequences decode to each character: every entry of the map
  // (a sequence that does not decode alone leaves its entry kNone).
  void Count() {
    map_.counts.reserve(1 << 15);
    for (const std::vector<char32_t>* entries : {&map_.single, &map_.pair, &map_.triple})
      for (char32_t cp : *entries)
        if (cp != CharsetMap::kNone) ++map_.counts[cp];
  }

  const char* charset_;
  CharsetMap& map_;
  const bool euc_;
  std::atomic<unsigned> next_{0};
};

}  // namespace

const CharsetMap& CharsetMapOf(const char* charset) {
  // Each charset's map made once; two charsets' may be made at once.
  struct Entry {
    std::once_flag once;
    CharsetMap map;
  };
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<Entry>> maps;
  Entry* entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<Entry>& slot = maps[charset];
    if (!slot) slot = std::make_unique<Entry>();
    entry = slot.get();
  }
  // A search waits for this before its first file. Where memory runs out
  // the map keeps what it has (each entry a true decoding; the others are
  // asked of the library) but counts nothing: no character is then taken
  // for one of a single encoding, and no needle is made from the counts.
  // Nothing is thrown through the once-call (the C library's own frame).
  std::call_once(entry->once, [&] {
    try {
      MapBuilder(charset, entry->map).Run();
    } catch (const std::bad_alloc&) {
      entry->map.counts.clear();
    }
  });
  return entry->map;
}

const std::unordered_map<char32_t, int>& EncodingsPerCharacter(const char* charset) {
  return CharsetMapOf(charset).counts;
}

bool DecodeByMap(const CharsetMap& map, std::string_view raw, std::u16string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n;) {
    char32_t cp = map.single[p[i]];
    if (cp != CharsetMap::kNone) {
      i += 1;
    } else if (i + 1 < n && (cp = map.pair[p[i] << 8 | p[i + 1]]) != CharsetMap::kNone) {
      i += 2;
    } else if (p[i] == 0x8F && i + 2 < n && (cp = map.triple[p[i + 1] << 8 | p[i + 2]]) != CharsetMap::kNone) {
      i += 3;
    } else {
      return false;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return true;
}

bool PlainIso2022Jp(const std::uint8_t* p, std::size_t size) {
  // A shift byte anywhere makes the answer no; so does any escape sequence
  // but the four designations. Only the escape sequences are visited: a
  // two-byte set designated while one is in force is a no unless a CR or LF
  // (where each line starts afresh) stands between the two.
  if (size == 0) return true;  // (an empty content may come without a buffer)
  if (std::memchr(p, 0x0E, size) || std::memchr(p, 0x0F, size)) return false;
  constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t twoByteFrom = kNone;  // just after the designation in force
  auto lineEndBetween = [&](std::size_t from, std::size_t to) {
    return std::memchr(p + from, 0x0A, to - from) || std::memchr(p + from, 0x0D, to - from);
  };
  for (std::size_t i = 0; i < size;) {
    const auto* esc = static_cast<const std::uint8_t*>(std::memchr(p + i, 0x1B, size - i));
    if (!esc) return true;
    i = static_cast<std::size_t>(esc - p);
    const std::uint8_t a = i + 1 < size ? p[i + 1] : 0, c = i + 2 < size ? p[i + 2] : 0;
    if (a == '$' && (c == '@' || c == 'B')) {
      if (twoByteFrom != kNone && !lineEndBetween(twoByteFrom, i)) return false;
      twoByteFrom = i + 3;
    } else if (a == '(' && (c == 'B' || c == 'J')) {
      twoByteFrom = kNone;
    } else {
      return false;
    }
    i += 3;
  }
  return true;
}

// Called by For with mutex_ held and required_ not empty.
std::optional<std::string> NeedleTable::Build(KanjiCode kind) {
  const std::u32string text = CodePoints(required_);
  auto always = [](char32_t, char32_t) { return true; };
  switch (kind) {
    case KC_ASCII:
    case KC_UTF8:
    case KC_UTF8N:
      return required_;
    case KC_UTF16LE:
    case KC_UTF16LE_NOBOM:
      return Utf16(text, true);
    case KC_UTF16BE:
    case KC_UTF16BE_NOBOM:
      return Utf16(text, false);
    case KC_EUCorSJIS:
    case KC_SJIS:
    case KC_EUC: {
      const char* charset = KanjiCodeCharset(kind);
      const auto& counts = EncodingsPerCharacter(charset);
      auto encode = [&](char32_t cp) -> std::string {
        const auto found = counts.find(cp);
        // U+2252 stands at both 81 E0 and 87 90 in CP932, so its count is 2. A file may hold
        // either form while the conversion gives just one, so such a character ends the run.
        if (found == counts.end() || found->second != 1) return {};
        std::string bytes;
        if (!Convert(charset, "UTF-8", Utf8(cp), bytes)) return {};
        return bytes;
      };
      return LongestRun(text, encode, always);
    }
    case KC_JIS: {
      // ASCII stands as itself; a JIS X 0208 character as its two bytes
      // after ESC $ B. A run keeps to one of the two.
      auto encode = [&](char32_t cp) -> std::string {
        // The space is outside this range and gets no bytes below, so "ab cde" leaves "cde" as the
        // needle.
        if (cp >= 0x21 && cp < 0x7F) return std::string(1, static_cast<char>(cp));
        std::string bytes;
        if (cp < 0x80 || !Convert("ISO-2022-JP", "UTF-8", Utf8(cp), bytes)) return {};
        // The conversion is not flushed: the return to ASCII may be missing.
        if ((bytes.size() != 5 && bytes.size() != 8) || bytes.compare(0, 3, "\x1B$B") != 0 ||
            (bytes.size() == 8 && bytes.compare(5, 3, "\x1B(B") != 0))
          return {};
        // U+3042 converts to ESC $ B 24 22, with or without ESC ( B after it; only 24 22 is kept,
        // as in running text the next character follows directly.
        return bytes.substr(3, 2);
      };
      // An escape sequence stands between ASCII and two-byte text, so a run cannot cross from one
      // to the other.
      return LongestRun(text, encode, [](char32_t a, char32_t b) { return (a < 0x80) == (b < 0x80); });
    }
    default:
      return std::nullopt;  // UTF-7 shifts runs of characters by base64 in any alignment
  }
}

std::optional<std::string> NeedleTable::For(KanjiCode kind, const std::uint8_t* content, std::size_t size) {
  if (required_.empty() || kind < 0 || kind >= 15) return std::nullopt;
  std::optional<std::string> needle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto index = static_cast<std::size_t>(kind);
    // A separate flag is needed because "no needle" is also a result to remember; without it such
    // a kind would be built again on each call.
    if (!built_[index]) {
      needles_[index] = Build(kind);
      built_[index] = true;
    }
    needle = needles_[index];
  }
  // This depends on the content of the one file, so it cannot be cached with the needle. It runs
  // after the lock is released, so a long scan does not hold up other threads.
  if (needle && kind == KC_JIS && !PlainIso2022Jp(content, size)) return std::nullopt;
  return needle;
}

namespace {

std::uint8_t Lower(std::uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b | 0x20) : b; }
std::uint8_t Upper(std::uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<std::uint8_t>(b & ~0x20) : b; }

bool SameCaseless(const std::uint8_t* p, std::string_view needle) {
  for (std::size_t j = 0; j < needle.size(); ++j)
    if (Lower(p[j]) != Lower(static_cast<std::uint8_t>(needle[j]))) return false;
  return true;
}

}  // namespace

namespace {

// How common a byte is in the texts searched (Japanese in every charset,
// English, line ends), roughly: FindNeedle compares first the needle's two
// bytes that are least common, so that fewer places need the whole needle
// compared.
constexpr std::array<std::uint8_t, 256> BuildCommonness() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || (b >= 0x80 && b < 0xC0)) t[b] = 1;
  }
  for (const char c : std::string_view("etaoinsrhldcu")) t[static_cast<unsigned char>(c)] = 2;
  // Space, line ends, UTF-16's zero and kana row, UTF-8's kana lead, the
  // Shift_JIS and EUC-JP leads of kana and punctuation.
  for (const unsigned b : {0x00u, 0x20u, 0x0Au, 0x0Du, 0x30u, 0xE3u, 0x81u, 0x82u, 0x83u, 0xA1u, 0xA4u, 0xA5u}) t[b] = 3;
  return t;
}
constexpr std::array<std::uint8_t, 256> kCommonness = BuildCommonness();

// The two places in the needle (first < second) whose bytes are compared
// before the rest: the least common, the first of equals for one and the
// last of equals for the other.
void RarePlaces(std::string_view needle, std::size_t& first, std::size_t& second, bool caseless) {
  auto rank = [&](std::size_t i) {
    auto b = static_cast<std::uint8_t>(needle[i]);
    if (caseless) b = Lower(b);
    return kCommonness[b];
  };
  std::size_t a = 0;
  for (std::size_t i = 1; i < needle.size(); ++i)
    if (rank(i) < rank(a)) a = i;
  std::size_t b = a == needle.size() - 1 ? 0 : needle.size() - 1;
  for (std::size_t i = needle.size(); i-- > 0;)
    if (i != a && rank(i) < rank(b)) b = i;
  first = std::min(a, b);
  second = std::max(a, b);
}

#if TARNWICK_PREFILTER_AVX2
// FindNeedle's scan thirty-two places at a time, where the processor has
// AVX2: the places before the one it gives are not the needle's; `found`
// when the needle begins there.
__attribute__((target("avx2"))) std::size_t ScanNeedleAvx2(const std::uint8_t* hay, std::size_t last,
                                                           std::string_view needle, bool caseless, std::size_t p1,
                                                           std::size_t p2, bool& found) {
  const std::size_t m = needle.size();
  const auto fold = static_cast<char>(caseless ? 0x20 : 0);
  const __m256i foldMask = _mm256_set1_epi8(fold);
  const __m256i one = _mm256_set1_epi8(static_cast<char>(needle[p1] | fold));
  const __m256i two = _mm256_set1_epi8(static_cast<char>(needle[p2] | fold));
  std::size_t i = 0;
  for (; i + 32 <= last + 1; i += 32) {
    const __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + p1)), foldMask);
    const __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + p2)), foldMask);
    for (unsigned bits = static_cast<unsigned>(
             _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, one), _mm256_cmpeq_epi8(b, two))));
         bits != 0; bits &= bits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (caseless ? SameCaseless(hay + at, needle) : std::memcmp(hay + at, needle.data(), m) == 0) {
        found = true;
        return at;
      }
    }
  }
  return i;
}
#endif

}  // namespace

const std::uint8_t* FindNeedle(const std::uint8_t* hay, std::size_t size, std::string_view needle, bool caseless) {
  if (needle.empty() || size < needle.size()) return nullptr;
  const std::size_t m = needle.size(), last = size - m;  // the last place it may begin
  std::size_t i = 0;
#if TARNWICK_PREFILTER_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && m >= 2 && last >= 64) {
    std::size_t p1 = 0, p2 = 0;
    RarePlaces(needle, p1, p2, caseless);
    bool found = false;
    i = ScanNeedleAvx2(hay, last, needle, caseless, p1, p2, found);
    if (found) return hay + i;
  }
#endif
#if defined(__SSE2__)
  // Where the needle's two least common bytes both stand (in either case of
  // a letter: the bytes with bit 5 set), the whole needle is compared. A
  // search is resumed after every hit, so this needs little set-up.
  if (m >= 2) {
    std::size_t p1 = 0, p2 = 0;
    RarePlaces(needle, p1, p2, caseless);
    const auto fold = static_cast<char>(caseless ? 0x20 : 0);
    const __m128i foldMask = _mm_set1_epi8(fold);
    const __m128i one = _mm_set1_epi8(static_cast<char>(needle[p1] | fold));
    const __m128i two = _mm_set1_epi8(static_cast<char>(needle[p2] | fold));
    for (; i + 16 <= last + 1; i += 16) {
      const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + p1)), foldMask);
      const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + p2)), foldMask);
      for (unsigned bits = static_cast<unsigned>(
               _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, one), _mm_cmpeq_epi8(b, two))));
           bits != 0; bits &= bits - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
        if (caseless ? SameCaseless(hay + at, needle) : std::memcmp(hay + at, needle.data(), m) == 0) return hay + at;
      }
    }
    if (i > last) return nullptr;
  }
#endif
  if (!caseless)
    return static_cast<const std::uint8_t*>(memmem(hay + i, size - i, needle.data(), m));
  // Where the first byte stands in either case, the rest is compared.
  const std::uint8_t a = Lower(static_cast<std::uint8_t>(needle[0])), b = Upper(a);
  for (; i <= last; ++i)
    if ((hay[i] == a || hay[i] == b) && SameCaseless(hay + i, needle)) return hay + i;
  return nullptr;
}

Prefilter::Prefilter(NeedleTable& table) : caseless_(table.caseless()) {
  // The needles of CP932 and EUC-JP need each charset's map: both made at
  // once, since the first file waits for them.
  if (table.hasRequiredText()) {
    std::thread euc;
    try {
      euc = std::thread([] { CharsetMapOf("EUC-JP"); });
    } catch (const std::exception&) {  // no thread, or no memory for one
      CharsetMapOf("EUC-JP");  // no thread to be had: one after the other
    }
    CharsetMapOf("CP932");
    if (euc.joinable()) euc.join();
  }
  // One file of each text kind's needle; the content does not matter to
  // any of them but ISO-2022-JP's, whose file is checked in MayMatch.
  static const std::uint8_t kPlain[8] = {};
  auto add = [&](const std::string& needle) {
    if (std::find(needles_.begin(), needles_.end(), needle) == needles_.end()) needles_.push_back(needle);
  };
  for (KanjiCode kind : {KC_UTF8N, KC_SJIS, KC_EUC, KC_JIS, KC_UTF16LE, KC_UTF16BE}) {
    const std::optional<std::string> needle = table.For(kind, kPlain, 0);
    if (!needle || needle->empty()) return;
    if (!caseless_) {
      add(*needle);
      continue;
    }
    for (int variant = 0; variant < 4; ++variant) {
      std::string v = *needle;
      auto u = [](char c, bool upper) {
        const auto b = static_cast<std::uint8_t>(c);
        return static_cast<char>(upper ? Upper(b) : Lower(b));
      };
      v[0] = u(v[0], variant & 1);
      if (v.size() > 1) v[1] = u(v[1], variant & 2);
      add(v);
    }
  }
  usable_ = needles_.size() <= kMostNeedles;
}

namespace {

#if TARNWICK_PREFILTER_AVX2
// The scan of MayMatch, thirty-two positions at a time where the processor
// has AVX2. Gives the position up to which it looked; `hit` when a needle
// stands in that stretch.
//
// Each position's first two bytes are looked up by their halves in tables
// of bits: bit k of all four answers is set where the two bytes are the
// first two of a needle in group k (needle k, or several needles when more
// than seven), bit 7 of the first byte's where it may be ESC, SO or SI. Only
// where a needle's group matches is the whole of every needle compared.
__attribute__((target("avx2"))) std::size_t ScanAvx2(const std::uint8_t* p, std::size_t size,
                                                     const std::vector<std::string>& needles, bool caseless,
                                                     bool& hit, bool& high, bool& escape) {
  auto hitAt = [&](std::size_t at) {
    for (const auto& n : needles)
      if (at + n.size() <= size &&
          (caseless ? SameCaseless(p + at, n) : std::memcmp(p + at, n.data(), n.size()) == 0))
        return true;
    return false;
  };
  alignas(16) std::uint8_t tables[4][16] = {};  // first byte low, high half; second byte low, high half
  for (std::size_t k = 0; k < needles.size(); ++k) {
    const auto bit = static_cast<std::uint8_t>(1u << (k % 7));
    const auto first = static_cast<std::uint8_t>(needles[k][0]);
    tables[0][first & 15] |= bit;
    tables[1][first >> 4] |= bit;
    if (needles[k].size() > 1) {
      const auto second = static_cast<std::uint8_t>(needles[k][1]);
      tables[2][second & 15] |= bit;
      tables[3][second >> 4] |= bit;
    } else {
      for (int h = 0; h < 16; ++h) tables[2][h] |= bit, tables[3][h] |= bit;  // any second byte
    }
  }
  // ESC (1B), SO (0E), SI (0F), and with them 0B, 1E and 1F: only a sign
  // to look more closely.
  for (const unsigned b : {0x1Bu, 0x0Eu, 0x0Fu}) tables[0][b & 15] |= 0x80, tables[1][b >> 4] |= 0x80;
  for (int h = 0; h < 16; ++h) tables[2][h] |= 0x80, tables[3][h] |= 0x80;
  const __m256i firstLow = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables[0])));
  const __m256i firstHigh = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables[1])));
  const __m256i secondLow = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables[2])));
  const __m256i secondHigh = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables[3])));
  const __m256i nibble = _mm256_set1_epi8(15), groups = _mm256_set1_epi8(0x7F), zero = _mm256_setzero_si256();
  __m256i any = zero, shifts = zero;
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    any = _mm256_or_si256(any, v0);
    const __m256i a = _mm256_and_si256(_mm256_shuffle_epi8(firstLow, _mm256_and_si256(v0, nibble)),
                                       _mm256_shuffle_epi8(firstHigh, _mm256_and_si256(_mm256_srli_epi16(v0, 4), nibble)));
    const __m256i b = _mm256_and_si256(_mm256_shuffle_epi8(secondLow, _mm256_and_si256(v1, nibble)),
                                       _mm256_shuffle_epi8(secondHigh, _mm256_and_si256(_mm256_srli_epi16(v1, 4), nibble)));
    const __m256i m = _mm256_and_si256(a, b);
    shifts = _mm256_or_si256(shifts, m);
    const auto bits = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(m, groups), zero)));
    for (unsigned left = bits; left != 0; left &= left - 1) {
      if (hitAt(i + static_cast<std::size_t>(__builtin_ctz(left)))) {
        hit = true;
        return i;
      }
    }
  }
  high = _mm256_movemask_epi8(any) != 0;
  escape = _mm256_movemask_epi8(shifts) != 0;  // bit 7 of a byte
  return i;
}
#endif

}  // namespace

bool Prefilter::MayMatch(const std::uint8_t* p, std::size_t size) const {
  if (!usable_) return true;
  if (size == 0) return false;
  auto hitAt = [&](std::size_t at) {
    for (const auto& n : needles_)
      if (at + n.size() <= size &&
          (caseless_ ? SameCaseless(p + at, n) : std::memcmp(p + at, n.data(), n.size()) == 0))
        return true;
    return false;
  };
  bool high = false, escape = false;
  std::size_t i = 0;
#if TARNWICK_PREFILTER_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    bool hit = false;
    i = ScanAvx2(p, size, needles_, caseless_, hit, high, escape);
    if (hit) return true;
  }
#endif
#if defined(__SSE2__)
  // Sixteen positions at a time: where the first two bytes of a needle
  // stand, the whole needle is compared. The second load reads one byte
  // past the block, into the zero padding at the end.
  __m128i first[kMostNeedles], second[kMostNeedles];
  const std::size_t count = needles_.size();
  for (std::size_t k = 0; k < count; ++k) {
    first[k] = _mm_set1_epi8(static_cast<char>(needles_[k][0]));
    second[k] = _mm_set1_epi8(static_cast<char>(needles_[k].size() > 1 ? needles_[k][1] : 0));
  }
  const __m128i esc = _mm_set1_epi8(0x1B), so = _mm_set1_epi8(0x0E), si = _mm_set1_epi8(0x0F);
  __m128i any = _mm_setzero_si128(), shifts = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    any = _mm_or_si128(any, v0);
    shifts = _mm_or_si128(shifts, _mm_or_si128(_mm_cmpeq_epi8(v0, esc),
                                               _mm_or_si128(_mm_cmpeq_epi8(v0, so), _mm_cmpeq_epi8(v0, si))));
    __m128i m = _mm_setzero_si128();
    for (std::size_t k = 0; k < count; ++k) {
      const __m128i two = needles_[k].size() > 1 ? _mm_cmpeq_epi8(v1, second[k]) : _mm_cmpeq_epi8(v1, v1);
      m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(v0, first[k]), two));
    }
    for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m)); bits != 0; bits &= bits - 1)
      if (hitAt(i + static_cast<std::size_t>(__builtin_ctz(bits)))) return true;
  }
  high = high || _mm_movemask_epi8(any) != 0;
  escape = escape || _mm_movemask_epi8(shifts) != 0;
#endif
  for (; i < size; ++i) {
    high = high || p[i] >= 0x80;
    escape = escape || p[i] == 0x1B || p[i] == 0x0E || p[i] == 0x0F;
    if (hitAt(i)) return true;
  }
  // An ISO-2022-JP file whose designations could stand between the bytes of
  // a needle is searched line by line.
  if (escape && !PlainIso2022Jp(p, size)) return true;
  // Only a file without high bytes can be UTF-7, and only the Unicode
  // detector's answer makes it so.
  if (!high && DetectsUtf7(p, static_cast<std::uint32_t>(size))) return true;
  return false;
}

}  // namespace tarnwick::search
