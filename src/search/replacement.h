// What `tarnwick replace` puts in place of each match: the replacement
// text with its group references ($1, ${1}, ${name}, $$) expanded, its case
// fitted to the match's on request, and every match of a line found as
// Python's re.sub and Perl's s///g find them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/matcher.h"

namespace tarnwick::search {

// A replacement read once, before any file is searched, so that a reference
// to a group the patterns do not have is a usage error and not a surprise
// in the middle of a run. Backslashes are plain text (a Windows path needs
// no doubling); "$" must be followed by a group or another "$".
class ReplacementTemplate {
 public:
  // None, with the reason in `problem`, for a lone "$", an unclosed "${",
  // or a group that the patterns do not have.
  static std::optional<ReplacementTemplate> Parse(std::string_view text, const Matcher& matcher,
                                                  std::string& problem);
  // Appends the replacement for one match; an unset group gives nothing.
  void Expand(std::string_view line, const std::vector<std::optional<MatchSpan>>& groups, std::string& out) const;

 private:
  struct Part {
    std::string literal;
    std::optional<std::uint32_t> group;  // a group instead of the literal
  };
  std::vector<Part> parts_;
};

// The replacement with its case fitted to the matched text's, ASCII letters
// only: a match in capitals gives capitals, one in small letters small
// letters, one that begins with a capital a replacement that begins with
// one (and with a small letter, a small letter). A match without ASCII
// letters leaves the replacement as it is.
std::string PreserveCase(std::string_view matched, std::string_view replacement);

// Line-by-line matching never sees a line end, so a pattern that names one
// would silently match nothing: the reason such a pattern is refused, or
// none. Looked for: CR and LF themselves, and \n, \r, \R, \v, \x0a, \x0d,
// \x{a}, \x{d}, \012, \015, \o{12}, \o{15}, \cJ, \cM, \N{U+A}, \N{U+D}.
std::optional<std::string> LineEndProblem(const std::vector<std::string>& patterns, bool fixedStrings);

// One match of a line and what takes its place (byte offsets into the
// line's UTF-8 text).
struct LineReplacement {
  std::size_t begin = 0, end = 0;
  std::string text;
};

enum class LineMatch { None, Matched, TooComplex };

// Every match of the line, left to right, none overlapping: an empty match
// is taken too, and after it a non-empty one at the same place before the
// search moves on one character.
LineMatch ReplaceMatches(const Matcher& matcher, const ReplacementTemplate& replacement, bool preserveCase,
                         std::string_view line, std::vector<LineReplacement>& out);

// The line with its replacements made.
std::string ApplyReplacements(std::string_view line, const std::vector<LineReplacement>& replacements);

}  // namespace tarnwick::search
