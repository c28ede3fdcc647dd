// Replacement templates, case fitting, the line-end check of patterns and
// the matches of one line replaced.
#include "search/replacement.h"
#include "search/messages.h"

#include <cctype>

namespace tarnwick::search {
namespace {

// The cast is needed because isalnum is undefined for negative values, which bytes from 80 up have
// where char is signed.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Plain range tests, independent of the locale: the bytes of a multibyte UTF-8 character lie
// outside both ranges, so changing case cannot damage one.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLineEndCode(unsigned long value) { return value == 0x0A || value == 0x0D; }

// The value of the digits at text[at...] in the base, up to `most` of them
// (or up to `close` when given); false when there are none.
bool ReadNumber(std::string_view text, std::size_t at, int base, std::size_t most, unsigned long& value) {
  value = 0;
  std::size_t n = 0;
  for (; at + n < text.size() && n < most; ++n) {
    const char c = text[at + n];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // A digit too large for the base ends the number, as any other character does: in base 8,
    // "128" gives 10 and stops at the 8.
    if (digit < 0 || digit >= base) break;
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    if (value > 0x10FFFF) value = 0x110000;  // out of range: no line end either way
  }
  // Tells "no digits" apart from a number that is zero.
  return n > 0;
}

// The braced number of \x{...}, \o{...} or \N{U+...} at text[open] ("{").
bool BracedNumber(std::string_view text, std::size_t open, int base, unsigned long& value) {
  // Callers may pass a position past the end, as for a pattern that ends in \o.
  if (open >= text.size() || text[open] != '{') return false;
  const std::size_t close = text.find('}', open);
  if (close == std::string_view::npos) return false;
  std::size_t at = open + 1;
  // For \N{U+D} the digits start after the "U+", giving 13, which is CR.
  if (base == 16 && text.substr(at, 2) == "U+") at += 2;
  return ReadNumber(text, at, base, close - at, value) && at + (close - at) == close;
}

// Whether the escape at pattern[i] ("\") names CR or LF.
bool EscapeNamesLineEnd(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return false;
  const char e = p[i + 1];
  unsigned long value = 0;
  switch (e) {
    case 'n':
    case 'r':
    case 'R':
    case 'v':
      return true;
    case 'x':
      if (i + 2 < p.size() && p[i + 2] == '{') return BracedNumber(p, i + 2, 16, value) && IsLineEndCode(value);
      // At most two digits belong to the unbraced form: \x0ab is \x0a, a line feed, followed by a
      // plain "b".
      return ReadNumber(p, i + 2, 16, 2, value) && IsLineEndCode(value);
    case 'o':
      return BracedNumber(p, i + 2, 8, value) && IsLineEndCode(value);
    case '0':
      // Reading starts at the zero itself, which is one of the three digits: \012 gives 1 * 8 + 2
      // = 10 and \015 gives 13.
      return ReadNumber(p, i + 1, 8, 3, value) && IsLineEndCode(value);
    case 'c':
      // Control-J is code 10 and control-M code 13; the letter counts in either case.
      return i + 2 < p.size() && (ToUpper(p[i + 2]) == 'J' || ToUpper(p[i + 2]) == 'M');
    case 'N':
      return i + 2 < p.size() && p[i + 2] == '{' && BracedNumber(p, i + 2, 16, value) && IsLineEndCode(value);
    default:
      return false;
  }
}

}  // namespace

std::optional<ReplacementTemplate> ReplacementTemplate::Parse(std::string_view text, const Matcher& matcher,
                                                              std::string& problem) {
  ReplacementTemplate result;
  auto literal = [&]() -> std::string& {
    // Neighbouring literal characters share one part, and a new one starts only after a group. The
    // test is whether a number is present, not its value, so $0 also ends a literal: "a$1b"
    // becomes "a", group 1, "b".
    if (result.parts_.empty() || result.parts_.back().group) result.parts_.emplace_back();
    return result.parts_.back().literal;
  };
  auto group = [&](std::string_view reference) -> bool {
    std::optional<std::uint32_t> number;
    if (AllDigits(reference)) {
      unsigned long value = 0;
      // Stops growing once above 100000, so a long run of digits cannot overflow: 99999999999
      // stays at 999999 and is then compared with the group count.
      for (char c : reference) value = value > 100000 ? value : value * 10 + static_cast<unsigned long>(c - '0');
      if (value <= matcher.GroupCount()) number = static_cast<std::uint32_t>(value);
    } else {
      number = matcher.GroupNumber(reference);
    }
    if (!number) {
      problem = Translated(N_("the replacement names a group the pattern does not have: {group}"),
                           {{"group", "$" + (AllDigits(reference) ? std::string(reference)
                                                                  : "{" + std::string(reference) + "}")}});
      return false;
    }
    result.parts_.push_back(Part{{}, number});
    return true;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      literal() += text[i++];
      continue;
    }
    // Tested before the group forms, and both characters are consumed: "$$1" is a dollar sign
    // followed by a plain "1".
    if (i + 1 < text.size() && text[i + 1] == '$') {
      literal() += '$';
      i += 2;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      // Without a closing brace the name is left empty, so "${abc" and "${}" are refused by the
      // same test below.
      const std::size_t close = text.find('}', i + 2);
      const std::string_view name =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      bool valid = !name.empty();
      for (char c : name) valid = valid && IsNameChar(c);
      if (!valid) {
        problem = Translated(
            N_("the replacement has a \"${\" without a group name or number and \"}\" (write $$ for a dollar sign)"));
        return std::nullopt;
      }
      if (!group(name)) return std::nullopt;
      i = close + 1;
      continue;
    }
    // Takes as many digits as follow, whatever groups exist: "$12" is group 12, and is refused if
    // the pattern has only one. Group 1 followed by a "2" is written "${1}2".
    std::size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == i + 1) {
      problem = Translated(N_("the replacement has a \"$\" without a group after it (write $$ for a dollar sign)"));
      return std::nullopt;
    }
    if (!group(text.substr(i + 1, j - i - 1))) return std::nullopt;
    i = j;
  }
  return result;
}

void ReplacementTemplate::Expand(std::string_view line, const std::vector<std::optional<MatchSpan>>& groups,
                                 std::string& out) const {
  for (const Part& part : parts_) {
    if (!part.group) {
      // Groups are looked up by number in the list the matcher filled; one beyond its end is
      // treated like one that is unset.
      out += part.literal;
    } else if (*part.group < groups.size() && groups[*part.group]) {
      const MatchSpan& span = *groups[*part.group];
      out.append(line.substr(span.begin, span.end - span.begin));
    }
  }
}

std::string PreserveCase(std::string_view matched, std::string_view replacement) {
  bool upper = false, lower = false;
  char first = 0;
  for (char c : matched) {
    // Digits, punctuation and non-ASCII bytes have no say: "FOO_1" counts as all capitals.
    if (!IsUpper(c) && !IsLower(c)) continue;
    if (!first) first = c;
    upper = upper || IsUpper(c);
    lower = lower || IsLower(c);
  }
  std::string out(replacement);
  if (!first) return out;
  // A single capital is also "all capitals": "A" replaced by "the" gives "THE", not "The".
  if (upper && !lower) {
    for (char& c : out) c = ToUpper(c);
  } else if (lower && !upper) {
    for (char& c : out) c = ToLower(c);
  } else {
    // Mixed: the first letter decides the first letter, the rest stays.
    for (char& c : out) {
      // Passes over what is not a letter to reach the first one: "Foo" replaced by "_bar" gives
      // "_Bar".
      if (!IsUpper(c) && !IsLower(c)) continue;
      c = IsUpper(first) ? ToUpper(c) : ToLower(c);
      break;
    }
  }
  return out;
}

std::optional<std::string> LineEndProblem(const std::vector<std::string>& patterns, bool fixedStrings) {
  const std::string kProblem =
      Translated(N_("the pattern can match a line end; replace works within one line (CR and LF, \\n, \\r, \\R, "
                    "\\v and their codes are refused)"));
  for (const std::string& p : patterns) {
    // Raw CR and LF are refused for fixed strings too; only the escapes below are left out for
    // them, since a backslash there is plain text.
    if (p.find_first_of("\r\n") != std::string::npos) return kProblem;
    if (fixedStrings) continue;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] != '\\') continue;
      if (EscapeNamesLineEnd(p, i)) return kProblem;
      ++i;  // the escaped character is no escape of its own ("\\n" is "\" and "n")
    }
  }
  return std::nullopt;
}

LineMatch ReplaceMatches(const Matcher& matcher, const ReplacementTemplate& replacement, bool preserveCase,
                         std::string_view line, std::vector<LineReplacement>& out) {
  out.clear();
  std::vector<std::optional<MatchSpan>> groups;
  bool tooComplex = false;
  std::size_t from = 0;
  bool afterEmpty = false;
  // The end of the line is a valid place to start, so that an empty match there, or on an empty
  // line, is still found.
  while (from <= line.size()) {
    std::optional<MatchSpan> m =
        matcher.FindGroups(line, from, afterEmpty ? Matcher::Start::NonEmptyHere : Matcher::Start::Anywhere, groups,
                           &tooComplex);
    // Matches found earlier on the line remain in `out`, so the caller must go by the result and
    // not by what the list holds.
    if (tooComplex) return LineMatch::TooComplex;
    if (!m) {
      // A search free to match anywhere found nothing, so the rest of the line has no match
      // either.
      if (!afterEmpty) break;
      // Nothing but the empty match here: move one character on.
      afterEmpty = false;
      if (from >= line.size()) break;
      // Steps over the continuation bytes as well, so the next search starts on a character: from
      // the first byte of E3 81 82, it moves three bytes.
      ++from;
      while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
      continue;
    }
    LineReplacement& r = out.emplace_back();
    r.begin = m->begin;
    r.end = m->end;
    replacement.Expand(line, groups, r.text);
    if (preserveCase) r.text = PreserveCase(line.substr(m->begin, m->end - m->begin), r.text);
    from = m->end;
    // Only an empty match restricts the next search. With x* replaced by "-", "ab" matches emptily
    // at 0, 1 and 2 and gives "-a-b-".
    afterEmpty = m->end == m->begin;
  }
  return out.empty() ? LineMatch::None : LineMatch::Matched;
}

std::string ApplyReplacements(std::string_view line, const std::vector<LineReplacement>& replacements) {
  std::string out;
  std::size_t at = 0;
  // Relies on the replacements being in order and not overlapping, as ReplaceMatches leaves them;
  // otherwise `r.begin - at` would wrap round. On "ab cd", replacing 3 to 5 by "x" copies "ab ",
  // adds "x", and leaves an empty tail.
  for (const LineReplacement& r : replacements) {
    out.append(line.substr(at, r.begin - at));
    out += r.text;
    at = r.end;
  }
  out.append(line.substr(at));
  return out;
}

}  // namespace tarnwick::search
