// A charset the user wrote down for a file (an option, a git attribute, an
// editor setting): the names Tarnwick takes, the kinds they stand for, and
// whether a file's bytes fit the charset well enough for the hint to decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "detect/kanji_code.h"

namespace tarnwick {

// A charset as named, before the file is seen: which kind of a family a
// file is follows its own signature, which is never added or taken away.
enum class HintedCharset {
  ShiftJis,   // KC_SJIS (CP932)
  EucJp,      // KC_EUC
  Iso2022Jp,  // KC_JIS
  Ascii,      // KC_ASCII: 7-bit bytes only
  Utf8,       // KC_UTF8 with EF BB BF, else KC_UTF8N
  Utf16,      // by the mark; without one, the byte order the detector saw, else big-endian
  Utf16Le,    // KC_UTF16LE with FF FE, else KC_UTF16LE_NOBOM
  Utf16Be,    // KC_UTF16BE with FE FF, else KC_UTF16BE_NOBOM
  Utf7,       // KC_UTF7
};

// The charset a name stands for, as users write it (sjis, Shift_JIS, cp932,
// EUC-JP, utf-8-bom, UTF-16LE, ...: case and "-" or "_" do not matter); none
// for a name whose charset Tarnwick cannot write back byte for byte.
std::optional<HintedCharset> CharsetFromName(std::string_view name);
// The names taken, for the message that refuses another.
const char* KnownCharsetNames();

struct KindHint {
  HintedCharset charset = HintedCharset::Utf8;
  // Where it was written and as what, for the user ("--encoding=sjis",
  // "working-tree-encoding=cp932 in .gitattributes").
  std::string origin;
};

// Why a hint did not decide.
enum class HintVerdict {
  None,           // no hint
  Taken,          // the hint decided the kind
  DoesNotDecode,  // the content is not valid in the charset named
  NulBytes,       // a charset read byte by byte, but the content holds NUL bytes
};
const char* HintVerdictText(HintVerdict verdict);

// The kind a hint gives this content (followed by its zero padding); the
// Unicode detector's answer chooses the byte order of a UTF-16 hint
// without mark.
KanjiCode KindUnderHint(HintedCharset charset, const std::uint8_t* data, std::size_t size, KanjiCode unicode);
// Whether the content, its signature aside, reads as `kind` (its charset;
// 7-bit bytes for a KC_ASCII hint) without a single invalid or cut-off
// sequence: then every line of it decodes.
HintVerdict CheckUnderHint(HintedCharset charset, KanjiCode kind, const std::uint8_t* data, std::size_t size);

// Where the hints for a file come from: asked for each file as it is
// opened, from any thread.
class HintSource {
 public:
  virtual ~HintSource() = default;
  virtual std::optional<KindHint> HintFor(std::u16string_view path) const = 0;
  // Told when a hint was passed over, to say why (it may be told twice of a
  // file read ahead and again).
  virtual void PassedOver(std::u16string_view path, const KindHint& hint, HintVerdict why) const {
    (void)path, (void)hint, (void)why;
  }
};

}  // namespace tarnwick
