// What a dry run shows for one file: a unified diff of the file's lines
// before and after, decoded to UTF-8, and, for a change that decoded text
// does not show (a signature, a line end, bytes that decode alike), the
// bytes of both sides.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct DiffLine {
  std::u16string text;  // decoded, without its line end
  std::string bytes;    // in the file's charset, without its line end
  std::string eol;      // the line's own line end bytes, empty for the last
};

struct DiffSide {
  std::string signature;        // the byte-order mark or UTF-8 signature, if any
  std::vector<DiffLine> lines;  // a last line with no bytes and no line end is no line
};

enum class DiffColour { Off, On };

// "--- a/PATH" and "+++ b/PATH", then hunks with three lines of context.
// Empty when the two sides have the same bytes.
std::string RenderUnifiedDiff(std::string_view path, const DiffSide& before, const DiffSide& after,
                              DiffColour colour = DiffColour::Off);

}  // namespace tarnwick
