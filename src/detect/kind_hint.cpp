// Charset names to kinds, and the test a file must pass for its hint to
// decide: the whole content decoded once by the charset's own converter.
#include "detect/kind_hint.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/iconv_binding.h"

namespace tarnwick {
namespace {

struct NamedCharset {
  const char* name;  // lower case, without "-" and "_"
  HintedCharset charset;
};

// Only charsets whose every character the kind's converter writes as that
// charset writes it. Left out on purpose: the JIS X 0213 charsets
// (Shift_JISX0213, EUC-JISX0213, ISO-2022-JP-3), whose codes CP932 and
// EUC-JP would write as other characters or not read, IBM943, and every
// single-byte charset (latin1, ...), for which there is no kind.
constexpr NamedCharset kNames[] = {
    {"sjis", HintedCharset::ShiftJis},      {"shiftjis", HintedCharset::ShiftJis},
    {"cp932", HintedCharset::ShiftJis},     {"windows31j", HintedCharset::ShiftJis},
    {"ms932", HintedCharset::ShiftJis},     {"mskanji", HintedCharset::ShiftJis},
    {"eucjp", HintedCharset::EucJp},        {"ujis", HintedCharset::EucJp},
    {"iso2022jp", HintedCharset::Iso2022Jp}, {"iso2022jp1", HintedCharset::Iso2022Jp},
    {"iso2022jp2", HintedCharset::Iso2022Jp}, {"jis", HintedCharset::Iso2022Jp},
    {"ascii", HintedCharset::Ascii},        {"usascii", HintedCharset::Ascii},
    {"utf8", HintedCharset::Utf8},          {"utf8bom", HintedCharset::Utf8},
    {"utf8sig", HintedCharset::Utf8},       {"utf16", HintedCharset::Utf16},
    {"utf16le", HintedCharset::Utf16Le},    {"ucs2le", HintedCharset::Utf16Le},
    {"utf16be", HintedCharset::Utf16Be},    {"ucs2be", HintedCharset::Utf16Be},
    {"utf7", HintedCharset::Utf7},
};

bool Begins(const std::uint8_t* data, std::size_t size, std::initializer_list<std::uint8_t> prefix) {
  return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

bool ReadByteByByte(KanjiCode kind) { return !IsUtf16Kind(kind); }

// One pass of the converter over the content into a small buffer used
// again and again: only whether it stops short matters.
bool DecodesWhole(const char* charset, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  const IconvApi* api = LoadedIconv();
  if (!api) return false;
  void* cd = api->open("UTF-16LE", charset);
  if (cd == IconvFailed()) return false;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
  std::size_t inLeft = size;
  char buffer[16384];
  bool clean = true;
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    if (api->convert(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) && errno != E2BIG) {
      clean = false;  // an invalid sequence (EILSEQ) or one cut off by the end (EINVAL)
      break;
    }
  }
  if (clean) {
    // A shift state still open at the end is not an error: flushing writes
    // the way back to the initial state.
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    if (api->convert(cd, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) clean = false;
  }
  api->close(cd);
  return clean;
}

}  // namespace

std::optional<HintedCharset> CharsetFromName(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const NamedCharset& named : kNames)
    if (key == named.name) return named.charset;
  return std::nullopt;
}

const char* KnownCharsetNames() {
  return "sjis (shift_jis, cp932), euc-jp, iso-2022-jp (iso-2022-jp-2), ascii, utf-8, utf-8-bom, "
         "utf-16, utf-16le, utf-16be, utf-7";
}

const char* HintVerdictText(HintVerdict verdict) {
  switch (verdict) {
    case HintVerdict::None: return "no hint";
    case HintVerdict::Taken: return "taken";
    case HintVerdict::DoesNotDecode: return "the file does not decode in that charset";
    case HintVerdict::NulBytes: return "the file holds NUL bytes, which text in that charset does not";
  }
  return "";
}

KanjiCode KindUnderHint(HintedCharset charset, const std::uint8_t* data, std::size_t size, KanjiCode unicode) {
  switch (charset) {
    case HintedCharset::ShiftJis: return KC_SJIS;
    case HintedCharset::EucJp: return KC_EUC;
    case HintedCharset::Iso2022Jp: return KC_JIS;
    case HintedCharset::Ascii: return KC_ASCII;
    case HintedCharset::Utf7: return KC_UTF7;
    case HintedCharset::Utf8: return Begins(data, size, {0xEF, 0xBB, 0xBF}) ? KC_UTF8 : KC_UTF8N;
    case HintedCharset::Utf16Le: return Begins(data, size, {0xFF, 0xFE}) ? KC_UTF16LE : KC_UTF16LE_NOBOM;
    case HintedCharset::Utf16Be: return Begins(data, size, {0xFE, 0xFF}) ? KC_UTF16BE : KC_UTF16BE_NOBOM;
    case HintedCharset::Utf16:
      if (Begins(data, size, {0xFF, 0xFE})) return KC_UTF16LE;
      if (Begins(data, size, {0xFE, 0xFF})) return KC_UTF16BE;
      return unicode == KC_UTF16LE_NOBOM ? KC_UTF16LE_NOBOM : KC_UTF16BE_NOBOM;
  }
  return KC_UNKNOWN;
}

HintVerdict CheckUnderHint(HintedCharset charset, KanjiCode kind, const std::uint8_t* data, std::size_t size) {
  const std::size_t signature = std::min<std::size_t>(SignatureLength(kind), size);
  data += signature, size -= signature;
  if (size == 0) return HintVerdict::Taken;
  // The rule of every decision: content read byte by byte that holds a NUL
  // byte is binary (or UTF-16 without mark), whatever a hint says; an
  // editor setting for every file would otherwise take such files for text.
  if (ReadByteByByte(kind) && std::memchr(data, 0, size) != nullptr) return HintVerdict::NulBytes;
  if (charset == HintedCharset::Ascii)
    return std::all_of(data, data + size, [](std::uint8_t b) { return b < 0x80; }) ? HintVerdict::Taken
                                                                                   : HintVerdict::DoesNotDecode;
  return DecodesWhole(KanjiCodeCharset(kind), data, size) ? HintVerdict::Taken : HintVerdict::DoesNotDecode;
}

}  // namespace tarnwick
