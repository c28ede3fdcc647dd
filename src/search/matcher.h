// The pattern a search looks for, compiled once and used on each decoded
// line (UTF-8): a regular expression (PCRE2, compiled to machine code where
// the library can), or fixed strings; Unicode case folding, whole words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::search {

struct PatternOptions {
  bool fixedStrings = false;  // -F: every pattern is a literal text
  bool ignoreCase = false;    // -i: Unicode simple case folding
  bool wholeWords = false;    // -w: no word character on either side
};

// Where a match lies in a line, in bytes.
struct MatchSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Matcher {
 public:
  // Null, with a message in `problem`, when a pattern is not a valid
  // regular expression (or no pattern is given).
  static std::unique_ptr<Matcher> Create(const std::vector<std::string>& patterns,
                                         const PatternOptions& options, std::string& problem);
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The first match in `line` that begins at or after `from`; none when
  // there is none. A line too costly to decide (a pattern that backtracks
  // without end) gives none and sets `tooComplex`.
  std::optional<MatchSpan> Find(std::string_view line, std::size_t from, bool* tooComplex = nullptr) const;

  // The first match at or after `from` with its groups (groups[0] the whole
  // match, an unset group none). NonEmptyHere asks for a match that begins
  // at `from` and is not empty: after an empty match, the search tries it
  // before it moves one character on, as Perl and Python do.
  enum class Start { Anywhere, NonEmptyHere };
  std::optional<MatchSpan> FindGroups(std::string_view line, std::size_t from, Start start,
                                      std::vector<std::optional<MatchSpan>>& groups,
                                      bool* tooComplex = nullptr) const;
  // The number of capturing groups, and the number of a named one (none
  // when the patterns have no group of that name).
  std::uint32_t GroupCount() const;
  std::optional<std::uint32_t> GroupNumber(std::string_view name) const;

  // A text every match must contain, the longest that can be told from the
  // patterns alone, or empty when there is none (alternatives, groups, case
  // folding of cased letters): a search may look for it in the raw bytes
  // first. It is searched for exactly, byte for byte.
  const std::string& requiredText() const { return required_; }

 private:
  Matcher() = default;
  struct Engine;
  std::unique_ptr<Engine> engine_;
  std::string required_;
};

// The text every match of one pattern contains (see requiredText). Exposed
// for the tests.
std::string RequiredLiteral(std::string_view pattern, const PatternOptions& options);

}  // namespace tarnwick::search
