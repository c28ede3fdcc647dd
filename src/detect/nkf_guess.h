// Our own reading of nkf 2.0.8's guess mode: the name nkf gives a file's
// input code, from the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// One of "ISO-2022-JP", "EUC-JP", "Shift_JIS", "UTF-8", "UTF-16", "UTF-32",
// or "" when nothing was settled on; for a mixed file, the last name settled
// on. Static strings; reentrant (no state survives the call).
const char* NkfGuessInputCode(const std::uint8_t* data, std::size_t size);

}  // namespace tarnwick
