// Mapping variants: Unicode code points that the common converters give for
// one and the same JIS code (〜 U+301C and ～ U+FF5E for EUC-JP A1 C1, and a
// few more). Text that differs from a line's own only by such variants at
// the same places says the same thing in another converter's words.
#pragma once

namespace tarnwick {

struct VariantKey {
  char16_t unit;
  char16_t key;
};

// The smallest member of the unit's class of variants; the unit itself when
// it has none.
char16_t VariantKeyOf(char16_t unit);

inline bool SameOrVariant(char16_t a, char16_t b) { return a == b || VariantKeyOf(a) == VariantKeyOf(b); }

}  // namespace tarnwick
