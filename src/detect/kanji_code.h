// Charset kinds: the one number that says how a file's bytes are to be read,
// and one table of what each kind is (its two names, for messages and for
// iconv; whether it is text; its code unit; its signature; how its long lines
// are measured), which every other part looks up instead of listing kinds.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

using KanjiCode = std::int32_t;

enum : KanjiCode {
  KC_UNKNOWN = -1,       // no detector could tell (not text)
  KC_EUCorSJIS = 0,      // EUC-JP or Shift_JIS, undecided
  KC_ASCII = 1,          // 7-bit only; converted as UTF-8
  KC_JIS = 2,            // ISO-2022-JP
  KC_EUC = 3,            // EUC-JP
  KC_SJIS = 4,           // Shift_JIS (CP932)
  KC_BROKEN = 5,         // legacy code with a few invalid sequences (not text)
  KC_DATA = 6,           // binary data (not text)
  KC_UTF16BE = 7,        // with FE FF
  KC_UTF16LE = 8,        // with FF FE
  KC_UTF16BE_NOBOM = 9,
  KC_UTF16LE_NOBOM = 10,
  KC_UTF8 = 11,          // with EF BB BF
  KC_UTF8N = 12,         // without signature; also every empty file
  KC_UTF7 = 13,
};

// How a line of the kind is found long before it is replaced.
enum class LongLineMeasure {
  Never,
  StoredBytes,  // its bytes, at the limit or over
  Cp932Weight,  // the size its text would roughly take in code page 932
};

struct KindTraits {
  const char16_t* name;        // "KC_UTF16LE_NOBOM": used in messages
  const char* charset;         // handed to iconv; "" when none
  bool text;                   // a file that can be edited
  unsigned unitSize;           // bytes of a code unit: 2 for UTF-16, else 1
  bool bigEndian;              // UTF-16 with the high byte first
  std::string_view signature;  // the byte-order mark a file of the kind begins with
  LongLineMeasure longLine;
  bool passesThroughJis;       // its characters go through a JIS table (mapping variants)
};

namespace kind_table {

using namespace std::string_view_literals;
// KC_ASCII is converted as UTF-8 so that a replaced line may bring in any
// character; KC_JIS goes through ISO-2022-JP-2 so that JIS X 0212 survives.
// Indexed by kind + 1.
inline constexpr KindTraits kTable[] = {
    {u"KC_UNKNOWN", "CP932", false, 1, false, ""sv, LongLineMeasure::Never, false},
    {u"KC_EUCorSJIS", "CP932", true, 1, false, ""sv, LongLineMeasure::StoredBytes, true},
    {u"KC_ASCII", "UTF-8", true, 1, false, ""sv, LongLineMeasure::StoredBytes, false},
    {u"KC_JIS", "ISO-2022-JP-2", true, 1, false, ""sv, LongLineMeasure::StoredBytes, true},
    {u"KC_EUC", "EUC-JP", true, 1, false, ""sv, LongLineMeasure::StoredBytes, true},
    {u"KC_SJIS", "CP932", true, 1, false, ""sv, LongLineMeasure::StoredBytes, true},
    {u"KC_BROKEN", "", false, 1, false, ""sv, LongLineMeasure::Never, false},
    {u"KC_DATA", "", false, 1, false, ""sv, LongLineMeasure::Never, false},
    {u"KC_UTF16BE", "UTF-16BE", true, 2, true, "\xFE\xFF"sv, LongLineMeasure::Cp932Weight, false},
    {u"KC_UTF16LE", "UTF-16LE", true, 2, false, "\xFF\xFE"sv, LongLineMeasure::Cp932Weight, false},
    {u"KC_UTF16BE_NOBOM", "UTF-16BE", true, 2, true, ""sv, LongLineMeasure::Cp932Weight, false},
    {u"KC_UTF16LE_NOBOM", "UTF-16LE", true, 2, false, ""sv, LongLineMeasure::Cp932Weight, false},
    {u"KC_UTF8", "UTF-8", true, 1, false, "\xEF\xBB\xBF"sv, LongLineMeasure::Cp932Weight, false},
    {u"KC_UTF8N", "UTF-8", true, 1, false, ""sv, LongLineMeasure::Cp932Weight, false},
    {u"KC_UTF7", "UTF-7", true, 1, false, ""sv, LongLineMeasure::StoredBytes, false},
};
static_assert(sizeof(kTable) / sizeof(kTable[0]) == KC_UTF7 - KC_UNKNOWN + 1);
// What a value outside -1..13 is: named as KC_UNKNOWN, without a charset.
inline constexpr KindTraits kOutside = {u"KC_UNKNOWN", "", false, 1, false, ""sv, LongLineMeasure::Never, false};

}  // namespace kind_table

constexpr const KindTraits& TraitsOf(KanjiCode kind) {
  if (kind < KC_UNKNOWN || kind > KC_UTF7) return kind_table::kOutside;
  return kind_table::kTable[kind + 1];
}

// The kind's own name ("KC_UTF16LE_NOBOM"); any value outside -1..13 gives "KC_UNKNOWN".
constexpr const char16_t* KanjiCodeName(KanjiCode kind) { return TraitsOf(kind).name; }
// The charset name handed to iconv; any value outside -1..13 gives "".
constexpr const char* KanjiCodeCharset(KanjiCode kind) { return TraitsOf(kind).charset; }

// Groupings the reading, saving and replacing code relies on.
constexpr bool IsTextKind(KanjiCode k) { return TraitsOf(k).text; }
constexpr bool IsUtf16Kind(KanjiCode k) { return TraitsOf(k).unitSize == 2; }
constexpr bool IsUtf16LittleEndian(KanjiCode k) { return IsUtf16Kind(k) && !TraitsOf(k).bigEndian; }
constexpr bool IsUtf16BigEndian(KanjiCode k) { return IsUtf16Kind(k) && TraitsOf(k).bigEndian; }
// A text kind read byte by byte, in which a NUL byte is no character of text.
constexpr bool IsByteKind(KanjiCode k) { return TraitsOf(k).text && TraitsOf(k).unitSize == 1; }
// Bytes of the byte-order mark a file of this kind begins with (0 when none).
constexpr unsigned SignatureLength(KanjiCode k) { return static_cast<unsigned>(TraitsOf(k).signature.size()); }
constexpr bool PassesThroughJis(KanjiCode k) { return TraitsOf(k).passesThroughJis; }

}  // namespace tarnwick
