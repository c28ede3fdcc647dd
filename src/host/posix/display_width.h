// How wide a text shows on a terminal, in columns: East Asian wide and
// fullwidth characters take two, combining marks and joiners none; and a
// text cut to a width at its end or its start, marked "…" where it was cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Columns of one character (a code point); a tab counts as the eight it
// may take.
std::size_t CharacterWidth(char32_t c);
// Columns of a UTF-8 text.
std::size_t DisplayWidth(std::string_view utf8);
// The text's start that fits `columns`, with "…" when something was cut.
std::string FitHead(std::string_view utf8, std::size_t columns);
// The text's end that fits `columns`, with "…" before it when cut.
std::string FitTail(std::string_view utf8, std::size_t columns);

}  // namespace tarnwick
