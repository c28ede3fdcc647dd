// The matcher: what each option means on Japanese and other text, and the
// required text a search looks for in the raw bytes, which must be in every
// line the pattern matches (else the search would miss that line).
#include "search/matcher.h"
#include "search/needle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::search {
namespace {

struct Case {
  std::vector<std::string> patterns;
  PatternOptions options;
  std::string line;
  bool matches;
};

constexpr PatternOptions kRegex{};
constexpr PatternOptions kFixed{true, false, false};
constexpr PatternOptions kCaseless{false, true, false};
constexpr PatternOptions kWords{false, false, true};

TEST(Matcher, OptionsOnJapaneseAndOtherText) {
  const std::vector<Case> cases = {
      {{"議事録"}, kRegex, "第3回議事録を参照", true},
      {{"第[0-9]+回議事録"}, kRegex, "第12回議事録", true},
      {{"第[0-9]+回議事録"}, kRegex, "第回議事録", false},
      // A fixed string takes every metacharacter as itself.
      {{"a.b(c"}, kFixed, "xa.b(cx", true},
      {{"a.b"}, kFixed, "axb", false},
      // Unicode case folding, full-width letters and accents included.
      {{"ÄBC"}, kCaseless, "xäbcx", true},
      {{"ｔｏｋｙｏ"}, kCaseless, "ＴＯＫＹＯ駅", true},
      {{"tokyo"}, kRegex, "TOKYO", false},
      // Words: ideographs and kana are word characters, as in Unicode.
      {{"東京"}, kWords, "東京都", false},
      {{"東京"}, kWords, "東京 都", true},
      {{"東京"}, kWords, "「東京」", true},
      {{"foo"}, kWords, "foobar foo_ x", false},
      {{"foo"}, kWords, "foobar foo", true},
      // Several patterns: a match of any; a pattern holding LF is one per line.
      {{"りんご", "みかん"}, kRegex, "みかんの箱", true},
      {{"りんご\nみかん"}, kFixed, "みかんの箱", true},
      {{"りんご\nみかん"}, kFixed, "ぶどう", false},
      {{""}, kRegex, "", true},
  };
  for (const auto& c : cases) {
    std::string problem;
    const auto matcher = Matcher::Create(c.patterns, c.options, problem);
    ASSERT_TRUE(matcher) << c.patterns[0] << ": " << problem;
    EXPECT_EQ(matcher->Find(c.line, 0).has_value(), c.matches) << c.patterns[0] << " on " << c.line;
  }
}

TEST(Matcher, AnInvalidPatternIsRefusedWithTheLibrarysReason) {
  std::string problem;
  EXPECT_FALSE(Matcher::Create({"議事録("}, kRegex, problem));
  EXPECT_NE(problem.find("missing closing parenthesis"), std::string::npos) << problem;
  EXPECT_FALSE(Matcher::Create({}, kRegex, problem));
}

TEST(Matcher, FindsEveryMatchFromAPosition) {
  std::string problem;
  const auto matcher = Matcher::Create({"[あい]+"}, kRegex, problem);
  const std::string line = "xあいxい";
  const auto first = matcher->Find(line, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(line.substr(first->begin, first->end - first->begin), "あい");
  const auto second = matcher->Find(line, first->end);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->begin, 8u);
  EXPECT_FALSE(matcher->Find(line, second->end));
}

// Every line a pattern matches holds its required text: checked on lines
// built to match in many ways, for patterns of every construct the reading
// of a pattern knows (and some it must give up on).
TEST(RequiredLiteral, IsInEveryLineThePatternMatches) {
  const std::vector<std::pair<std::string, PatternOptions>> patterns = {
      {"第[0-9]+回議事録", kRegex}, {"議事録", kRegex},     {"ab*c", kRegex},         {"ab?c", kRegex},
      {"ab{0,2}c", kRegex},        {"ab{2}c", kRegex},      {"ab+c", kRegex},         {"a(bc)?d", kRegex},
      {"a|bc", kRegex},            {"(?i)abc", kRegex},     {"a\\.b", kRegex},        {"\\x41BC", kRegex},
      {"[]a]bc", kRegex},          {"a[[:digit:]]bc", kRegex}, {"東京\\d+都", kRegex}, {"x{,2}yz", kRegex},
      {"ab{1,}?c", kRegex},        {"\\Qa.b\\E", kRegex},   {"東京tokyo", kCaseless}, {"Tokyo東京", kFixed},
      {"a.b", kFixed},             {"a{2", kRegex},         {"議事録", kWords},       {"ＡＢ東京", kCaseless},
      // Letters found in either case; K and S also match the Kelvin sign and the long s.
      {"mask", kCaseless},         {"Meeting Notes", kCaseless}, {"ABC", kCaseless},
  };
  const std::vector<std::string> lines = {
      "第12回議事録", "議事録", "ac", "abc", "abbc", "abbbc", "ad", "abcd", "a", "bc", "ABC", "a.b", "ABC",
      "]bc", "abc", "a1bc", "東京12都", "yz", "xxyz", "abc", "a.b", "TOKYO東京", "Tokyo東京", "tokyo東京",
      "a{2", "ａｂ東京", "ＡＢ東京", "AB東京", "東京都の議事録です",
      "MAſK", "maK", "maſk", "MEETING NOTES", "meeting noteſ", "abc",
  };
  for (const auto& [pattern, options] : patterns) {
    std::string problem;
    const auto matcher = Matcher::Create({pattern}, options, problem);
    ASSERT_TRUE(matcher) << pattern << ": " << problem;
    const std::string& required = matcher->requiredText();
    for (const auto& line : lines) {
      if (matcher->Find(line, 0)) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
        EXPECT_TRUE(FindNeedle(bytes, line.size(), required, matcher->requiredCaseless()) || required.empty())
            << "pattern " << pattern << " matches " << line << " without " << required;
      }
    }
  }
}

TEST(RequiredLiteral, IsTheLongestCertainRun) {
  const std::vector<std::tuple<std::string, PatternOptions, std::string>> cases = {
      {"第[0-9]+回議事録", kRegex, "回議事録"},
      {"ab*cde", kRegex, "cde"},
      {"a+bc", kRegex, "abc"},
      {"a\\.b", kRegex, "a.b"},
      {"Tokyo東京", kCaseless, "yo東京"},
      {"meeting notes", kCaseless, "meeting note"},
      {"Kelvins", kCaseless, "elvin"},
      {"a.b", kFixed, "a.b"},
      // Alternatives, inline options and escapes this reading does not know give none.
      {"議事録|会議", kRegex, ""},
      {"(?i)議事録", kRegex, ""},
      {"\\x41議事録", kRegex, ""},
  };
  for (const auto& [pattern, options, expected] : cases)
    EXPECT_EQ(RequiredLiteral(pattern, options), expected) << pattern;
}

}  // namespace
}  // namespace tarnwick::search
