// UTF-16 <-> UTF-8 for the places where program text meets byte text:
// POSIX paths, the terminal, and tests.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// Strict: false (and out untouched) on any invalid or overlong sequence.
bool FromUtf8(std::string_view bytes, std::u16string& out);
// Lenient: invalid bytes become U+FFFD.
std::u16string FromUtf8Lenient(std::string_view bytes);
// Decimal text of a number, as the counters and messages show it.
std::u16string Decimal(long long value);
// ASCII text to UTF-16.
std::u16string Widen(std::string_view ascii);

}  // namespace tarnwick
