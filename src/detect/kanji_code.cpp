// Name tables for the charset kinds.
#include "detect/kanji_code.h"

namespace tarnwick {
namespace {

constexpr const char16_t* kNames[] = {
    u"KC_UNKNOWN",       u"KC_EUCorSJIS",     u"KC_ASCII",  u"KC_JIS",    u"KC_EUC",
    u"KC_SJIS",          u"KC_BROKEN",        u"KC_DATA",   u"KC_UTF16BE", u"KC_UTF16LE",
    u"KC_UTF16BE_NOBOM", u"KC_UTF16LE_NOBOM", u"KC_UTF8",   u"KC_UTF8N",  u"KC_UTF7",
};

// KC_ASCII is converted as UTF-8 so that a replaced line may bring in any
// character; KC_JIS goes through ISO-2022-JP-2 so that JIS X 0212 survives.
constexpr const char* kCharsets[] = {
    "CP932",    "CP932",    "UTF-8",    "ISO-2022-JP-2", "EUC-JP", "CP932", "",      "",
    "UTF-16BE", "UTF-16LE", "UTF-16BE", "UTF-16LE",      "UTF-8",  "UTF-8", "UTF-7",
};

static_assert(sizeof(kNames) / sizeof(kNames[0]) == 15);
static_assert(sizeof(kCharsets) / sizeof(kCharsets[0]) == 15);

}  // namespace

const char16_t* KanjiCodeName(KanjiCode kind) {
  if (kind < KC_UNKNOWN || kind > KC_UTF7) return kNames[0];
  return kNames[kind + 1];
}

const char* KanjiCodeCharset(KanjiCode kind) {
  if (kind < KC_UNKNOWN || kind > KC_UTF7) return "";
  return kCharsets[kind + 1];
}

}  // namespace tarnwick
