// The variant classes, from the table that tools/gen_variants.cpp writes.
#include "document/mapping_variants.h"

#include <algorithm>
#include <iterator>

namespace tarnwick {
namespace {
#include "document/variant_tables.inc"
}  // namespace

char16_t VariantKeyOf(char16_t unit) {
  // Every member lies between U+00A2 and U+FFE4; most text never looks further.
  if (unit < kVariantKeys[0].unit) return unit;
  const auto* end = std::end(kVariantKeys);
  const auto* it = std::lower_bound(std::begin(kVariantKeys), end, unit,
                                    [](const VariantKey& k, char16_t u) { return k.unit < u; });
  return it != end && it->unit == unit ? it->key : unit;
}

}  // namespace tarnwick
