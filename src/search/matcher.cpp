// PCRE2 in UTF mode with Unicode properties: \w, \b, -w and -i follow
// Unicode, and the library compiles the pattern to machine code where it can.
#include "search/matcher.h"
#include "search/messages.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

namespace tarnwick::search {

struct Matcher::Engine {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Engine() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }
};

namespace {

// The metacharacters of a regular expression outside a class.
bool IsMeta(char c) {
  return c == '\\' || c == '^' || c == '$' || c == '.' || c == '|' || c == '?' || c == '*' || c == '+' ||
         c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (IsMeta(c)) out += '\\';
    out += c;
  }
  return out;
}

// The code point of the UTF-8 sequence at text[i] and its length (a byte
// that begins no valid sequence counts as itself, one byte long).
char32_t CodePointAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + length > text.size()) length = 1;
  if (length == 1) return b;
  char32_t cp = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

// Characters that no case folding maps to another: ASCII other than
// letters, the CJK punctuation, kana and ideographs, and the full-width
// digits and punctuation. Others may have case variants.
bool Caseless(char32_t cp) {
  if (cp < 0x80) return !((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'));
  return (cp >= 0x3000 && cp < 0xA000) || (cp >= 0xF900 && cp < 0xFB00) || (cp >= 0xFF01 && cp <= 0xFF20) ||
         (cp >= 0xFF61 && cp <= 0xFF9F);
}

// ASCII letters whose case partners are ASCII alone: under Unicode folding
// K and S have partners beyond it (the Kelvin sign, the long s), so a text
// holding either may match without its ASCII bytes.
bool FoldsWithinAscii(char32_t cp) {
  const char32_t lower = cp | 0x20;
  return cp < 0x80 && lower >= 'a' && lower <= 'z' && lower != 'k' && lower != 's';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a counted quantifier {n}, {n,}, {n,m} or {,m} at text[i],
// or 0 when the brace is a literal; sets zeroMinimum when it allows none.
std::size_t QuantifierLength(std::string_view text, std::size_t i, bool& zeroMinimum) {
  std::size_t j = i + 1;
  std::size_t minimumDigits = 0;
  bool minimumZero = true;
  while (j < text.size() && IsDigit(text[j])) {
    if (text[j] != '0') minimumZero = false;
    ++j, ++minimumDigits;
  }
  bool comma = false;
  if (j < text.size() && text[j] == ',') {
    comma = true;
    ++j;
    while (j < text.size() && IsDigit(text[j])) ++j;
  }
  if (j >= text.size() || text[j] != '}' || (minimumDigits == 0 && !comma) || j == i + 1) return 0;
  if (minimumDigits == 0 && j == i + 2) return 0;  // "{,}" is a literal
  zeroMinimum = minimumZero;
  return j + 1 - i;
}

}  // namespace

std::string RequiredLiteral(std::string_view pattern, const PatternOptions& options) {
  std::vector<std::string> runs(1);
  std::size_t lastCharAt = std::string::npos;  // where the run's last character begins
  auto breakRun = [&] {
    if (!runs.back().empty()) runs.emplace_back();
    lastCharAt = std::string::npos;
  };
  auto addChar = [&](std::string_view bytes, char32_t cp) {
    if (options.ignoreCase && !Caseless(cp) && !FoldsWithinAscii(cp)) {
      breakRun();
      return;
    }
    lastCharAt = runs.back().size();
    runs.back() += bytes;
  };
  if (options.fixedStrings) {
    for (std::size_t i = 0, n = 0; i < pattern.size(); i += n) {
      const char32_t cp = CodePointAt(pattern, i, n);
      addChar(pattern.substr(i, n), cp);
    }
  } else {
    // Only what certainly stands as it is in every match is taken; anything
    // this reading does not know gives no text at all.
    if (pattern.find('|') != std::string_view::npos || pattern.find("(?") != std::string_view::npos)
      return {};
    for (std::size_t i = 0; i < pattern.size();) {
      const char c = pattern[i];
      if (c == '\\') {
        if (i + 1 >= pattern.size()) return {};
        const char e = pattern[i + 1];
        const auto u = static_cast<unsigned char>(e);
        if (u >= 0x80 || !((e >= 'A' && e <= 'Z') || (e >= 'a' && e <= 'z') || IsDigit(e))) {
          std::size_t n = 0;
          const char32_t cp = CodePointAt(pattern, i + 1, n);
          addChar(pattern.substr(i + 1, n), cp);
          i += 1 + n;
          continue;
        }
        if (std::string_view("dDwWsSbBAzZhHvVRXKG").find(e) == std::string_view::npos) return {};
        breakRun();
        i += 2;
        continue;
      }
      if (c == '.' || c == '^' || c == '$') {
        breakRun();
        ++i;
        continue;
      }
      if (c == '[') {
        // Skip the class: "]" first is a member, "[:name:]" a named set.
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '^') ++j;
        if (j < pattern.size() && pattern[j] == ']') ++j;
        for (; j < pattern.size() && pattern[j] != ']'; ++j) {
          if (pattern[j] == '\\') ++j;
          else if (pattern[j] == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
            const std::size_t close = pattern.find(":]", j + 2);
            if (close == std::string_view::npos) return {};
            j = close + 1;
          }
        }
        if (j >= pattern.size()) return {};
        breakRun();
        i = j + 1;
        continue;
      }
      if (c == '(') {
        int depth = 0;
        std::size_t j = i;
        for (; j < pattern.size(); ++j) {
          if (pattern[j] == '\\') ++j;
          else if (pattern[j] == '[') return {};  // a class inside a group: not read here
          else if (pattern[j] == '(') ++depth;
          else if (pattern[j] == ')' && --depth == 0) break;
        }
        if (j >= pattern.size()) return {};
        breakRun();
        i = j + 1;
        continue;
      }
      if (c == ')') return {};
      bool zeroMinimum = false;
      std::size_t quantifier = 0;
      if (c == '*' || c == '?') zeroMinimum = true, quantifier = 1;
      else if (c == '+') quantifier = 1;
      else if (c == '{') quantifier = QuantifierLength(pattern, i, zeroMinimum);
      if (quantifier != 0) {
        // It repeats the character before it (when that was one): dropped
        // when none may be there; otherwise one ends the run and the last
        // one begins the next ("xa+b" holds "xa" and "ab").
        std::string repeated;
        if (lastCharAt != std::string::npos) {
          repeated = runs.back().substr(lastCharAt);
          if (zeroMinimum) runs.back().resize(lastCharAt);
        }
        breakRun();
        if (!zeroMinimum && !repeated.empty()) {
          runs.back() = repeated;
          lastCharAt = 0;
        }
        i += quantifier;
        if (i < pattern.size() && (pattern[i] == '?' || pattern[i] == '+')) ++i;  // lazy, possessive
        continue;
      }
      std::size_t n = 0;
      const char32_t cp = CodePointAt(pattern, i, n);
      addChar(pattern.substr(i, n), cp);
      i += n;
    }
  }
  std::string best;
  for (auto& run : runs)
    if (run.size() > best.size()) best = std::move(run);
  return best;
}

std::unique_ptr<Matcher> Matcher::Create(const std::vector<std::string>& given, const PatternOptions& options,
                                         std::string& problem) {
  // As grep does, a pattern holding line feeds is one pattern per line.
  std::vector<std::string> patterns;
  for (const auto& p : given) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t lf = p.find('\n', start);
      patterns.push_back(p.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
  }
  if (patterns.empty()) {
    problem = Translated(N_("no pattern given"));
    return nullptr;
  }
  std::string combined;
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    const std::string one = options.fixedStrings ? Escape(patterns[k]) : patterns[k];
    if (patterns.size() == 1) combined = one;
    else combined += (k ? "|(?:" : "(?:") + one + ")";
  }
  if (options.wholeWords) combined = "(?<!\\w)(?:" + combined + ")(?!\\w)";

  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
  if (options.ignoreCase) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(combined.data()), combined.size(), flags, &error,
                                   &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(error, text, sizeof text);
    problem = Translated(N_("invalid pattern: {reason}"), {{"reason", reinterpret_cast<const char*>(text)}});
    return nullptr;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // where it cannot, the interpreter matches
  std::unique_ptr<Matcher> matcher(new Matcher());
  matcher->engine_ = std::make_unique<Engine>();
  matcher->engine_->code = code;
  matcher->engine_->context = pcre2_match_context_create(nullptr);
  if (patterns.size() == 1) matcher->required_ = RequiredLiteral(patterns[0], options);
  matcher->requiredCaseless_ =
      options.ignoreCase && std::any_of(matcher->required_.begin(), matcher->required_.end(),
                                        [](char c) { return FoldsWithinAscii(static_cast<unsigned char>(c)); });
  return matcher;
}

Matcher::~Matcher() = default;

std::optional<MatchSpan> Matcher::Find(std::string_view line, std::size_t from, bool* tooComplex) const {
  // One pair of offsets is all a search reads; each thread keeps its own.
  struct Data {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Data() { pcre2_match_data_free(data); }
  };
  thread_local Data local;
  if (from > line.size()) return std::nullopt;
  const int rc = pcre2_match(engine_->code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), from,
                             PCRE2_NO_UTF_CHECK, local.data, engine_->context);
  if (rc < 0) {
    if (rc != PCRE2_ERROR_NOMATCH && tooComplex) *tooComplex = true;
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(local.data);
  // \K can put the start after the end; the match is then taken as empty.
  return MatchSpan{ovector[0], std::max(ovector[0], ovector[1])};
}

}  // namespace tarnwick::search

namespace tarnwick::search {

std::optional<MatchSpan> Matcher::FindGroups(std::string_view line, std::size_t from, Start start,
                                             std::vector<std::optional<MatchSpan>>& groups,
                                             bool* tooComplex) const {
  struct Data {
    pcre2_match_data* data = nullptr;
    ~Data() {
      if (data) pcre2_match_data_free(data);
    }
  };
  // Kept by its size, a pair per group and one for the match: a pattern's
  // address tells nothing, as a later pattern may be given the address of
  // one freed before it (with fewer groups, its groups would go unread).
  thread_local Data local;
  std::uint32_t captures = 0;
  pcre2_pattern_info(engine_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  if (!local.data || pcre2_get_ovector_count(local.data) != captures + 1) {
    if (local.data) pcre2_match_data_free(local.data);
    local.data = pcre2_match_data_create_from_pattern(engine_->code, nullptr);
  }
  groups.clear();
  if (from > line.size()) return std::nullopt;
  const std::uint32_t options =
      PCRE2_NO_UTF_CHECK | (start == Start::NonEmptyHere ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0);
  const int rc = pcre2_match(engine_->code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), from, options,
                             local.data, engine_->context);
  if (rc < 0) {
    if (rc != PCRE2_ERROR_NOMATCH && tooComplex) *tooComplex = true;
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(local.data);
  const std::uint32_t pairs = pcre2_get_ovector_count(local.data);
  for (std::uint32_t k = 0; k < pairs; ++k) {
    if (ovector[2 * k] == PCRE2_UNSET) {
      groups.emplace_back();
    } else {
      groups.push_back(MatchSpan{ovector[2 * k], std::max(ovector[2 * k], ovector[2 * k + 1])});
    }
  }
  return groups[0];
}

std::uint32_t Matcher::GroupCount() const {
  std::uint32_t count = 0;
  pcre2_pattern_info(engine_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

std::optional<std::uint32_t> Matcher::GroupNumber(std::string_view name) const {
  const std::string zeroEnded(name);
  const int number = pcre2_substring_number_from_name(engine_->code, reinterpret_cast<PCRE2_SPTR>(zeroEnded.c_str()));
  if (number <= 0) return std::nullopt;  // none, or a name given to groups of several numbers
  return static_cast<std::uint32_t>(number);
}

}  // namespace tarnwick::search
