// Charset kinds: the one number that says how a file's bytes are to be read,
// with the two names every other part asks of it (for messages, for iconv).
#pragma once

#include <cstdint>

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

// The kind's own name ("KC_UTF16LE_NOBOM"); any value outside -1..13 gives "KC_UNKNOWN".
const char16_t* KanjiCodeName(KanjiCode kind);
// The charset name handed to iconv; any value outside -1..13 gives "".
const char* KanjiCodeCharset(KanjiCode kind);

// Groupings the reading, saving and replacing code relies on.
constexpr bool IsTextKind(KanjiCode k) { return (k >= 0 && k <= 4) || (k >= 7 && k <= 13); }
constexpr bool IsUtf16Kind(KanjiCode k) { return k >= KC_UTF16BE && k <= KC_UTF16LE_NOBOM; }
constexpr bool IsUtf16LittleEndian(KanjiCode k) { return k == KC_UTF16LE || k == KC_UTF16LE_NOBOM; }
// Bytes of the byte-order mark a file of this kind begins with (0 when none).
constexpr unsigned SignatureLength(KanjiCode k) {
  return k == KC_UTF8 ? 3u : (k == KC_UTF16BE || k == KC_UTF16LE) ? 2u : 0u;
}

}  // namespace tarnwick
