// The printers of the search's lines.
#include "search/result_printer.h"

#include <algorithm>

namespace tarnwick::search {

namespace {

constexpr const char* kPathColor = "\x1b[35m";
constexpr const char* kNumberColor = "\x1b[32m";
constexpr const char* kMatchColor = "\x1b[1;31m";
constexpr const char* kReset = "\x1b[0m";

}  // namespace

void LinePrinter::Head(const FoundLine& line) {
  const bool paren = style_.format == OutputFormat::Paren;
  const bool hit = line.role == LineRole::Hit;
  if (style_.color) out_ += kPathColor;
  out_ += line.path;
  if (style_.color) out_ += kReset;
  // Paren is tested first, so `null` has no effect on it. With `null` set, a hit and a context
  // line differ only in the separator after the number.
  if (paren) out_ += '(';
  else if (style_.null) out_ += '\0';
  else out_ += hit ? ':' : '-';
  if (style_.color) out_ += kNumberColor;
  out_ += std::to_string(line.number);
  if (style_.color) out_ += kReset;
  if (paren) out_ += hit ? "): " : "):- ";
  else out_ += hit ? ':' : '-';
}

void LinePrinter::Body(const FoundLine& line) {
  if (!style_.color || line.matches.empty()) {
    out_ += line.text;
  } else {
    // The end of what has been copied so far. The matches must be in ascending order without
    // overlap, or `m.begin - printed` would wrap. With "foo bar" and a match at 4 to 7, "foo "
    // goes out plain, "bar" coloured, and the final append adds nothing.
    std::size_t printed = 0;
    for (const MatchSpan& m : line.matches) {
      if (m.end == m.begin) continue;  // an empty match shows nothing
      out_.append(line.text, printed, m.begin - printed);
      out_ += kMatchColor;
      out_.append(line.text, m.begin, m.end - m.begin);
      out_ += kReset;
      printed = m.end;
    }
    out_.append(line.text, printed, std::string_view::npos);
  }
  out_ += '\n';
}

void LinePrinter::Line(const FoundLine& line) {
  if (style_.format == OutputFormat::Vimgrep && line.role == LineRole::Hit) {
    // One line per match, as vim's quickfix list takes them.
    if (line.matches.empty()) {
      // A hit without matches still gets its one line, at column 1.
      Head(line);
      out_ += "1:";
      Body(line);
    }
    // Each pass prints the whole line with all its matches coloured, so two matches give two full
    // lines that differ only in the column.
    for (const MatchSpan& m : line.matches) {
      Head(line);
      out_ += std::to_string(m.begin + 1) + ":";
      Body(line);
    }
    return;
  }
  Head(line);
  Body(line);
}

void CodeSearchPrinter::Line(const FoundLine& line) {
  // The path and text are copied because `line` holds only views, while nothing is printed before
  // EndFile knows the widest number.
  path_.assign(line.path);
  const bool hit = line.role == LineRole::Hit;
  lines_.push_back({line.number, hit, std::string(line.text)});
  if (!hit) return;
  // VS Code counts matches; a line selected by -v is one result.
  std::uint64_t matches = 0;
  for (const MatchSpan& m : line.matches) matches += m.end > m.begin ? 1 : 0;
  // Empty matches are not counted, but a hit adds at least one.
  results_ += std::max<std::uint64_t>(matches, 1);
}

// Must be called after each file's lines, or the next file's would join the same block under its
// path. `results_` is kept, as it totals all files.
void CodeSearchPrinter::EndFile() {
  if (lines_.empty()) return;
  std::uint64_t widest = 0;
  for (const Kept& k : lines_) widest = std::max(widest, k.number);
  const std::size_t width = std::to_string(widest).size();
  out_ += path_;
  out_ += ":\n";
  for (const Kept& k : lines_) {
    const std::string number = std::to_string(k.number);
    out_ += "  ";
    // With 120 as the widest number, 7 gets two extra spaces. `widest` is the maximum, so the
    // subtraction cannot wrap.
    out_.append(width - number.size(), ' ');
    out_ += number;
    out_ += k.hit ? ": " : "  ";
    out_ += k.text;
    out_ += '\n';
  }
  out_ += '\n';
  lines_.clear();
}

std::string CodeSearchHeader(const CodeSearchQuery& query, std::uint64_t results, std::uint64_t files) {
  // One query: several patterns become alternatives of one expression.
  auto escaped = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  std::string pattern;
  // A single fixed string is shown literally. Several need '|' between them, so each is escaped:
  // "a.b" and "c" become a\.b|c.
  const bool regexp = !query.fixedStrings || query.patterns.size() > 1;
  for (const std::string& p : query.patterns) {
    if (!pattern.empty()) pattern += '|';
    pattern += query.fixedStrings && regexp ? escaped(p) : p;
  }
  // VS Code writes a backslash and a line end escaped.
  std::string shown;
  // Runs after the joining, so the backslashes added by `escaped` are doubled too: a\.b|c is
  // written a\\.b|c.
  for (char c : pattern) {
    if (c == '\\') shown += "\\\\";
    else if (c == '\n') shown += "\\n";
    else shown += c;
  }
  std::string out = "# Query: " + shown + "\n";
  std::string flags;
  auto flag = [&](bool on, const char* name) {
    if (!on) return;
    if (!flags.empty()) flags += ' ';
    flags += name;
  };
  flag(!query.ignoreCase, "CaseSensitive");
  flag(query.wholeWords, "WordMatch");
  flag(regexp, "RegExp");
  flag(query.noIgnore, "IgnoreExcludeSettings");
  if (!flags.empty()) out += "# Flags: " + flags + "\n";
  std::string including, excluding;
  for (const std::string& glob : query.globs) {
    // The "!" only chooses the list and is dropped: "!*.o" is listed as "*.o" under Excluding.
    std::string& list = glob.starts_with("!") ? excluding : including;
    if (!list.empty()) list += ", ";
    list += glob.starts_with("!") ? glob.substr(1) : glob;
  }
  if (!including.empty()) out += "# Including: " + including + "\n";
  if (!excluding.empty()) out += "# Excluding: " + excluding + "\n";
  if (query.contextLines > 0) out += "# ContextLines: " + std::to_string(query.contextLines) + "\n";
  out += "\n";
  out += std::to_string(results) + (results == 1 ? " result - " : " results - ") + std::to_string(files) +
         (files == 1 ? " file" : " files") + "\n\n";
  return out;
}

}  // namespace tarnwick::search
