// Replacements: every match of a line replaced as Python's re.sub and
// Perl's s///g replace them (empty matches included), group references,
// case fitted to the match, and the patterns refused for naming a line end.
#include "search/replacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::search {
namespace {

constexpr PatternOptions kRegex{};
constexpr PatternOptions kFixed{true, false, false};
constexpr PatternOptions kCaseless{false, true, false};
constexpr PatternOptions kWords{false, false, true};

struct Case {
  std::vector<std::string> patterns;
  PatternOptions options;
  std::string replacement;
  bool preserveCase;
  std::string line;
  std::string expected;  // the line replaced (the line itself when nothing matches)
};

std::string Replaced(const Case& c) {
  std::string problem;
  const auto matcher = Matcher::Create(c.patterns, c.options, problem);
  EXPECT_TRUE(matcher) << problem;
  if (!matcher) return {};
  const auto replacement = ReplacementTemplate::Parse(c.replacement, *matcher, problem);
  EXPECT_TRUE(replacement) << problem;
  if (!replacement) return {};
  std::vector<LineReplacement> found;
  if (ReplaceMatches(*matcher, *replacement, c.preserveCase, c.line, found) == LineMatch::None) return c.line;
  return ApplyReplacements(c.line, found);
}

TEST(Replacement, LinesReplacedAsReSubReplacesThem) {
  const std::vector<Case> cases = {
      {{"foo"}, kRegex, "bar", false, "foo x foo", "bar x bar"},
      {{"o"}, kRegex, "0", false, "ooo", "000"},
      // Groups by number and name, $$ a dollar, backslashes plain text.
      {{"(\\w+)@(\\w+)"}, kRegex, "$2 at $1", false, "me@host", "host at me"},
      {{"(?<user>\\w+)@(?<host>\\w+)"}, kRegex, "${host}/${user}", false, "me@host", "host/me"},
      {{"(a)(b)"}, kRegex, "${1}0$2", false, "ab", "a0b"},
      {{"cost"}, kRegex, "$$5 C:\\tmp\\n", false, "cost", "$5 C:\\tmp\\n"},
      // An unset group gives nothing.
      {{"(x)?y"}, kRegex, "[$1]", false, "y xy", "[] [x]"},
      // Empty matches, as re.sub('x*', '-', 'abxd') gives '-a-b--d-'.
      {{"x*"}, kRegex, "-", false, "abxd", "-a-b--d-"},
      {{"^"}, kRegex, "> ", false, "quoted", "> quoted"},
      {{"$"}, kRegex, ";", false, "end", "end;"},
      // Japanese text, matched by character (an empty match moves one
      // character, not one byte, on).
      {{"議事録"}, kRegex, "会議録", false, "第3回議事録と議事録", "第3回会議録と会議録"},
      {{"(?=録)"}, kRegex, "|", false, "記録録", "記|録|録"},
      // Fixed strings and several patterns; whole words; case folding.
      {{"a.b", "c+"}, kFixed, "_", false, "a.b c+ axb", "_ _ axb"},
      {{"cat"}, kWords, "dog", false, "cat concat cat.", "dog concat dog."},
      {{"tokyo"}, kCaseless, "Osaka", false, "TOKYO tokyo", "Osaka Osaka"},
      // Case fitted to each match: lower, UPPER, Title, and the first
      // letter of a mixed one; ASCII letters only.
      {{"foo"}, kCaseless, "bar", true, "foo FOO Foo fOO", "bar BAR Bar bar"},
      {{"hello world"}, kCaseless, "goodbye moon", true, "Hello World", "Goodbye moon"},
      {{"foo"}, kCaseless, "barBaz", true, "fOO", "barBaz"},
      {{"x1"}, kCaseless, "été", true, "X1", "éTé"},
      {{"12"}, kRegex, "ab", true, "12", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Replaced(c), c.expected) << c.patterns[0] << " -> " << c.replacement;
}

TEST(Replacement, TemplatesThatCannotBeReadAreRefused) {
  std::string problem;
  const auto matcher = Matcher::Create({"(?<word>a)(b)"}, kRegex, problem);
  ASSERT_TRUE(matcher);
  for (const char* bad : {"$", "a$", "$x", "${", "${word", "${}", "$3", "${nope}", "${w-d}"}) {
    problem.clear();
    EXPECT_FALSE(ReplacementTemplate::Parse(bad, *matcher, problem)) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
  for (const char* good : {"$0$1$2", "${word}", "${2}x", "$$", "plain \\1 text"})
    EXPECT_TRUE(ReplacementTemplate::Parse(good, *matcher, problem)) << good;
}

TEST(Replacement, PatternsThatNameALineEndAreRefused) {
  for (const char* refused : {"a\\nb", "\\r", "x\\R", "[\\v]", "\\x0a", "\\x0D", "\\x{a}", "\\x{000D}", "\\012",
                              "\\o{15}", "\\cJ", "\\cm", "\\N{U+000A}", "a\nb"})
    EXPECT_TRUE(LineEndProblem({refused}, false)) << refused;
  for (const char* kept : {"\\\\n", "\\s+", "[^a]", "\\x41", "\\0", "\\N", "n", "\\h", "a$"})
    EXPECT_FALSE(LineEndProblem({kept}, false)) << kept;
  // A fixed string is looked at for CR and LF themselves only.
  EXPECT_FALSE(LineEndProblem({"\\n"}, true));
  EXPECT_TRUE(LineEndProblem({"ok", "a\r"}, true));
}

}  // namespace
}  // namespace tarnwick::search
