// Reading grep results of the usual tools into records.
#include "results/result_formats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/utf.h"

namespace tarnwick {

bool ParseFormatChoice(std::string_view name, FormatChoice& out) {
  static constexpr std::pair<std::string_view, FormatChoice> kNames[] = {
      {"auto", FormatChoice::Auto},         {"paren", FormatChoice::Paren},
      {"colon", FormatChoice::Colon},       {"vimgrep", FormatChoice::Vimgrep},
      {"null", FormatChoice::Null},         {"json", FormatChoice::Json},
      {"code-search", FormatChoice::CodeSearch}, {"heading", FormatChoice::Heading},
      {"quickfix", FormatChoice::Quickfix},
  };
  for (const auto& [text, choice] : kNames) {
    if (name == text) {
      out = choice;
      return true;
    }
  }
  return false;
}

const char* FormatName(ResultFormat format) {
  switch (format) {
    case ResultFormat::Paren: return "paren";
    case ResultFormat::Colon: return "colon";
    case ResultFormat::Vimgrep: return "vimgrep";
    case ResultFormat::Null: return "null";
    case ResultFormat::Json: return "json";
    case ResultFormat::CodeSearch: return "code-search";
    case ResultFormat::Heading: return "heading";
    case ResultFormat::Quickfix: return "quickfix";
  }
  return "paren";
}

bool UnquoteC(std::string_view quoted, std::string& out, std::size_t& taken) {
  if (quoted.empty() || quoted[0] != '"') return false;
  std::string bytes;
  for (std::size_t i = 1; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '"') {
      out = std::move(bytes);
      taken = i + 1;
      return true;
    }
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (++i == quoted.size()) return false;
    const char e = quoted[i];
    switch (e) {
      case 'a': bytes += '\a'; break;
      case 'b': bytes += '\b'; break;
      case 't': bytes += '\t'; break;
      case 'n': bytes += '\n'; break;
      case 'v': bytes += '\v'; break;
      case 'f': bytes += '\f'; break;
      case 'r': bytes += '\r'; break;
      case '"': bytes += '"'; break;
      case '\\': bytes += '\\'; break;
      default: {
        // Three octal digits, a byte of the name (git writes every byte
        // from 0x80 up so).
        if (i + 3 > quoted.size()) return false;
        unsigned value = 0;
        for (std::size_t k = i; k < i + 3; ++k) {
          if (quoted[k] < '0' || quoted[k] > '7') return false;
          value = value * 8 + static_cast<unsigned>(quoted[k] - '0');
        }
        if (value > 0xFF) return false;
        bytes += static_cast<char>(value);
        i += 2;
      }
    }
  }
  return false;
}

namespace {

// One reading of a record: where the path ends and what follows. The path
// is a view into the record (or into `unquoted`, for git's C quotes), so
// that a record with many ":N:" costs no copy of its start for each.
struct Split {
  std::string_view path;
  std::shared_ptr<const std::string> unquoted;  // owns `path` when set
  std::uint32_t number = 0;
  std::uint32_t column = 0;
  std::string_view text;
  bool context = false;
};

// No file has a path this long (PATH_MAX counts the terminator): a reading
// with a longer one need not be asked about.
constexpr std::size_t kLongestPath = 4095;

// ASCII digits from `at` up to `stop`: a value from 1 to 2^32 - 1. Gives the
// position after the digits, or npos.
std::size_t Number(std::string_view s, std::size_t at, std::uint32_t& out) {
  std::uint64_t value = 0;
  std::size_t i = at;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (value > 0xFFFFFFFFull) return std::string_view::npos;
  }
  if (i == at || value == 0) return std::string_view::npos;
  out = static_cast<std::uint32_t>(value);
  return i;
}

// After the path, at `at`: ":N:" (and "C:" for vimgrep), or a context
// line's "-N-". Gives the start of the text, or npos.
std::size_t NumbersAfterPath(std::string_view s, std::size_t at, bool withColumn, Split& split) {
  if (at >= s.size() || (s[at] != ':' && s[at] != '-')) return std::string_view::npos;
  const char separator = s[at];
  std::size_t i = Number(s, at + 1, split.number);
  if (i == std::string_view::npos || i >= s.size() || s[i] != separator) return std::string_view::npos;
  split.context = separator == '-';
  if (!withColumn || split.context) return i + 1;
  i = Number(s, i + 1, split.column);
  if (i == std::string_view::npos || i >= s.size() || s[i] != ':') return std::string_view::npos;
  return i + 1;
}

// After a quickfix path's "|": "N|", "N col C|", "N col C-E|" and the like,
// then a blank. Gives the start of the text, or npos.
std::size_t QuickfixNumbers(std::string_view s, std::size_t at, Split& split) {
  std::size_t i = Number(s, at + 1, split.number);
  if (i == std::string_view::npos) return i;
  const std::size_t bar = s.find('|', i);
  if (bar == std::string_view::npos) return bar;
  for (std::size_t k = i; k < bar; ++k) {
    const char c = s[k];
    if (!(c == ' ' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::string_view::npos;
  }
  if (const std::size_t col = s.substr(i, bar - i).find(" col "); col != std::string_view::npos)
    Number(s, i + col + 5, split.column);
  return bar + 1 < s.size() && s[bar + 1] == ' ' ? bar + 2 : bar + 1;
}

// Every reading of a record in a format with a path that may hold ":" or
// "(": the hits' readings first, then the context lines'.
std::vector<Split> Candidates(std::string_view s, ResultFormat format) {
  std::vector<Split> out;
  if (format == ResultFormat::Paren) {
    std::vector<Split> context;
    for (std::size_t open = s.find('('); open != std::string_view::npos; open = s.find('(', open + 1)) {
      Split split;
      const std::size_t close = Number(s, open + 1, split.number);
      if (close == std::string_view::npos || s.substr(close, 2) != "):") continue;
      split.path = s.substr(0, open);
      if (s.substr(close + 2, 1) == " ") {
        split.text = s.substr(close + 3);
        out.push_back(std::move(split));
      } else if (s.substr(close + 2, 2) == "- ") {
        // The context line "path(N):- text", which no hit line can be.
        split.text = s.substr(close + 4);
        split.context = true;
        context.push_back(std::move(split));
      }
    }
    for (Split& split : context) out.push_back(std::move(split));
    return out;
  }
  if (format == ResultFormat::Quickfix) {
    for (std::size_t bar = s.find('|', 1); bar != std::string_view::npos; bar = s.find('|', bar + 1)) {
      Split split;
      const std::size_t text = QuickfixNumbers(s, bar, split);
      if (text == std::string_view::npos) continue;
      split.path = s.substr(0, bar);
      split.text = s.substr(std::min(text, s.size()));
      out.push_back(std::move(split));
    }
    return out;
  }
  const bool withColumn = format == ResultFormat::Vimgrep;
  std::vector<Split> context;
  auto keep = [&](Split&& split) { (split.context ? context : out).push_back(std::move(split)); };
  // git grep writes a name with bytes from 0x80 up, control characters, a
  // quote or a backslash in C quotes.
  if (!s.empty() && s[0] == '"') {
    Split split;
    std::size_t taken = 0;
    std::string unquoted;
    if (UnquoteC(s, unquoted, taken)) {
      split.unquoted = std::make_shared<const std::string>(std::move(unquoted));
      split.path = *split.unquoted;
      const std::size_t text = NumbersAfterPath(s, taken, withColumn, split);
      if (text != std::string_view::npos) {
        split.text = s.substr(text);
        keep(std::move(split));
      }
    }
  }
  for (std::size_t at = s.find_first_of(":-"); at != std::string_view::npos; at = s.find_first_of(":-", at + 1)) {
    if (withColumn && s[at] == '-') continue;
    Split split;
    const std::size_t text = NumbersAfterPath(s, at, withColumn, split);
    if (text == std::string_view::npos) continue;
    split.path = s.substr(0, at);
    split.text = s.substr(text);
    keep(std::move(split));
  }
  for (Split& split : context) out.push_back(std::move(split));
  return out;
}

// Every path asked once.
class ExistsCache {
 public:
  explicit ExistsCache(const PathExists& exists) : exists_(exists) {}
  bool operator()(std::string_view path) {
    // Too long to be a file's: not asked, and not kept.
    if (path.size() > kLongestPath) return false;
    auto [it, added] = known_.try_emplace(std::string(path), false);
    if (added) it->second = exists_ && exists_(path);
    return it->second;
  }

 private:
  const PathExists& exists_;
  std::unordered_map<std::string, bool> known_;
};

// Where the records lie: after a header that is no record (VS Code's
// "# Query:" lines and count, the Emacs buffer's first lines), and which
// lines among them are no records either.
struct Framing {
  std::string_view preamble;  // the header, up to and including its last line end
  std::string_view body;
  std::string mode;           // Emacs: the mode's name, which begins its footer
  bool codeSearch = false;
};

// The next line from `at`, without its LF (and the CR before it).
std::string_view LineAt(std::string_view input, std::size_t at, std::size_t& next) {
  std::size_t end = input.find('\n', at);
  if (end == std::string_view::npos) end = input.size();
  next = end + 1;
  std::string_view line = input.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Emacs's first line: "-*- mode: grep; default-directory: "..." -*-".
bool IsEmacsModeLine(std::string_view line) {
  return line.starts_with("-*- ") && line.find("mode: grep") != std::string_view::npos && line.ends_with(" -*-");
}

Framing FrameOf(std::string_view input) {
  Framing frame;
  frame.body = input;
  std::size_t next = 0;
  const std::string_view first = LineAt(input, 0, next);
  if (IsEmacsModeLine(first)) {
    // "Grep started at DATE", a blank line and the command follow.
    std::size_t at = next;
    const std::string_view started = LineAt(input, at, next);
    const std::size_t word = started.find(" started at ");
    if (at < input.size() && word != std::string_view::npos && word > 0) {
      frame.mode.assign(started.substr(0, word));
      at = next;
      while (at < input.size() && LineAt(input, at, next).empty()) at = next;
      if (at < input.size()) LineAt(input, at, next), at = next;  // the command
    }
    at = std::min(at, input.size());
    frame.preamble = input.substr(0, at);
    frame.body = input.substr(at);
    return frame;
  }
  if (first.starts_with("# Query:")) {
    // Comment lines, a blank, "N results - M files", a blank.
    frame.codeSearch = true;
    std::size_t at = 0;
    while (at < input.size()) {
      const std::string_view line = LineAt(input, at, next);
      const bool count = line.find(" result") != std::string_view::npos &&
                         (line.find(" file") != std::string_view::npos || line.starts_with("No results"));
      if (!(line.empty() || line.starts_with("# ") || line == "#" || count)) break;
      at = next;
      if (count) break;
    }
    at = std::min(at, input.size());
    frame.preamble = input.substr(0, at);
    frame.body = input.substr(at);
  }
  return frame;
}

// Lines that are no record: blank lines, grep's "--" between groups of
// context, the Emacs buffer's footer ("Grep finished with 3 matches found
// at ...", "Grep exited abnormally ...").
bool IsNoRecord(const Framing& frame, std::string_view line) {
  if (line.empty() || line == "--") return true;
  if (frame.mode.empty() || !line.starts_with(frame.mode) || line.substr(frame.mode.size(), 1) != " ") return false;
  const std::string_view rest = line.substr(frame.mode.size() + 1);
  for (std::string_view word : {"finished", "exited abnormally", "interrupt", "killed", "terminated"})
    if (rest.starts_with(word)) return true;
  return false;
}

// Every line of the body, without its line end; for paren split at CR too,
// as the editor's own results are. Calls each(line) in order while it gives
// true.
template <typename Each>
void ForEachLine(std::string_view input, bool splitAtCr, Each&& each) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    const bool end = i == input.size() || input[i] == '\n' || (splitAtCr && input[i] == '\r');
    if (!end) continue;
    std::string_view line = input.substr(start, i - start);
    start = i + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (i == input.size() && line.empty()) return;
    if (!each(line)) return;
  }
}

// The records of null results: a path runs to its NUL, whatever it holds
// (a line feed included), and the rest of the record to the next LF. Calls
// each(record) in order while it gives true.
// Lines without a NUL that are no record (grep's "--", blank lines, a
// footer) are passed over first; what was passed over before a record is
// given with it (`before`), since a name could begin with it.
template <typename NoRecord, typename Each>
void ForEachNullRecord(std::string_view input, NoRecord&& noRecord, Each&& each) {
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t recordStart = start;
    for (;;) {
      std::size_t lineEnd = input.find('\n', start);
      if (lineEnd == std::string_view::npos) lineEnd = input.size();
      std::string_view line = input.substr(start, lineEnd - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find('\0') != std::string_view::npos || !noRecord(line) || lineEnd == input.size()) break;
      start = lineEnd + 1;
    }
    if (start >= input.size()) return;
    const std::string_view before = input.substr(recordStart, start - recordStart);
    const std::size_t nul = input.find('\0', start);
    std::size_t end = input.find('\n', nul == std::string_view::npos ? start : nul);
    if (end == std::string_view::npos) end = input.size();
    std::string_view record = input.substr(start, end - start);
    start = end + 1;
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    if (noRecord(record)) continue;
    if (!each(record, before)) return;
  }
}

// The body ReadResults has found valid UTF-8 as a whole, while it reads it.
// A text cut from it at character boundaries is valid without a look of its
// own: that saves a second pass over a large input (and the records'
// parsers need not carry the fact).
thread_local std::string_view knownUtf8;

constexpr bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool CutFromKnownUtf8(std::string_view text) {
  const char* begin = knownUtf8.data();
  const char* end = begin + knownUtf8.size();
  if (!begin || text.data() < begin || text.data() + text.size() > end) return false;
  if (text.empty()) return true;
  const char* after = text.data() + text.size();
  return !IsContinuation(text.front()) && (after == end || !IsContinuation(*after));
}

struct KnownUtf8Scope {
  explicit KnownUtf8Scope(std::string_view body) : outer_(knownUtf8) { knownUtf8 = body; }
  ~KnownUtf8Scope() { knownUtf8 = outer_; }
  KnownUtf8Scope(const KnownUtf8Scope&) = delete;
  KnownUtf8Scope& operator=(const KnownUtf8Scope&) = delete;

 private:
  std::string_view outer_;  // a read begun inside another leaves the outer's as it was
};

// Results this large are checked whole, in stretches of at least a MiB
// (large enough that a thread pays for itself).
constexpr std::size_t kStretchBytes = 8 << 20;

std::size_t ValidationStretches(std::size_t bytes) {
  const std::size_t wanted = bytes >> 20;
  return std::max<std::size_t>(1, std::min<std::size_t>({wanted, std::thread::hardware_concurrency(), 8}));
}

// The text as a view into the input, which outlives the records.
void SetText(ResultRecord& record, std::string_view text) {
  record.text = text;
  record.ownedText.reset();
  record.textIsUtf8 = CutFromKnownUtf8(text) || IsUtf8(text);
}

// Takes the one split that names an existing file; with none, the first
// (opening it reports the missing file); with several, none.
void Choose(ResultRecord& record, std::vector<Split>& splits, ExistsCache& exists) {
  if (splits.empty()) {
    record.status = RecordStatus::BadFormat;
    return;
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < splits.size(); ++i) {
    if (!exists(splits[i].path)) continue;
    if (found) record.status = RecordStatus::Ambiguous;
    if (!found) found = i;
    record.candidates.emplace_back(splits[i].path);
  }
  if (record.status == RecordStatus::Ambiguous) return;
  record.candidates.clear();
  Split& split = splits[found.value_or(0)];
  record.path.assign(split.path);
  record.number = split.number;
  record.column = split.column;
  record.context = split.context;
  SetText(record, split.text);
}

// "path\0N:text" (grep -Z, rg -0), "path\0N-text" (their context lines),
// "path\0N\0text" (git grep -z, with --column "path\0N\0C\0text").
bool ReadNull(ResultRecord& record, std::string_view s) {
  const std::size_t nul = s.find('\0');
  Split split;
  std::size_t i = nul == std::string_view::npos ? nul : Number(s, nul + 1, split.number);
  if (i == std::string_view::npos || i >= s.size() || (s[i] != ':' && s[i] != '-' && s[i] != '\0')) {
    record.status = RecordStatus::BadFormat;
    return false;
  }
  // A text line holds no NUL.
  if (s[i] == '\0') {
    const std::size_t column = Number(s, i + 1, split.column);
    if (column != std::string_view::npos && column < s.size() && s[column] == '\0') i = column;
  }
  record.path.assign(s.substr(0, nul));
  record.number = split.number;
  record.column = split.column;
  record.context = s[i] == '-';
  SetText(record, s.substr(i + 1));
  return true;
}

// A "text" or "bytes" member of rg's json (paths and lines).
bool JsonData(const nlohmann::json& value, std::string& out) {
  if (!value.is_object()) return false;
  if (auto it = value.find("text"); it != value.end() && it->is_string()) {
    out = it->get<std::string>();
    return true;
  }
  if (auto it = value.find("bytes"); it != value.end() && it->is_string())
    return DecodeBase64(it->get_ref<const std::string&>(), out);
  return false;
}

// False for a message that is no line (begin, end, summary).
bool ReadJson(ResultRecord& record, std::string_view s) {
  const nlohmann::json message = nlohmann::json::parse(s.begin(), s.end(), nullptr, false);
  record.status = RecordStatus::BadFormat;
  if (message.is_discarded() || !message.is_object()) return true;
  const auto type = message.find("type");
  const auto data = message.find("data");
  if (type == message.end() || !type->is_string() || data == message.end() || !data->is_object()) return true;
  if (*type == "begin" || *type == "end" || *type == "summary") return false;
  if (*type != "match" && *type != "context") return true;
  record.context = *type == "context";
  const auto path = data->find("path");
  const auto lines = data->find("lines");
  const auto number = data->find("line_number");
  std::string text;
  if (path == data->end() || !JsonData(*path, record.path)) return true;
  if (lines == data->end() || !JsonData(*lines, text)) return true;
  if (number == data->end() || !number->is_number_unsigned()) return true;
  const auto value = number->get<std::uint64_t>();
  if (value == 0 || value > 0xFFFFFFFFull) return true;
  record.number = static_cast<std::uint32_t>(value);
  // The line as rg read it, with its LF (and the CR before it).
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  record.status = text.find('\n') == std::string::npos ? RecordStatus::Ok : RecordStatus::MultiLine;
  SetOwnedText(record, std::move(text));
  return true;
}

// A code-search line under its file: "  N: text" (a hit; "  N:" when the
// text is empty and the blank was trimmed) or "  N  text" (context).
bool ReadCodeSearchLine(std::string_view s, Split& split) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == 0) return false;
  const std::size_t end = Number(s, i, split.number);
  if (end == std::string_view::npos) return false;
  const std::string_view rest = s.substr(end);
  if (rest == ":" || rest.empty()) {
    split.context = rest.empty();
    split.text = {};
  } else if (rest.starts_with(": ")) {
    split.text = rest.substr(2);
  } else if (rest.starts_with("  ")) {
    split.context = true;
    split.text = rest.substr(2);
  } else {
    return false;
  }
  return true;
}

// A line under a heading (rg, ag, ack --heading): "N:text", "N:C:text" with
// --column, "N-text" for context.
bool ReadHeadingLine(std::string_view s, bool withColumn, Split& split) {
  const std::size_t end = Number(s, 0, split.number);
  if (end == std::string_view::npos || end >= s.size() || (s[end] != ':' && s[end] != '-')) return false;
  split.context = s[end] == '-';
  std::size_t text = end + 1;
  if (withColumn && !split.context) {
    const std::size_t column = Number(s, text, split.column);
    if (column == std::string_view::npos || column >= s.size() || s[column] != ':') return false;
    text = column + 1;
  }
  split.text = s.substr(text);
  return true;
}

using FormatSet = unsigned;
constexpr FormatSet Bit(ResultFormat f) { return 1u << static_cast<unsigned>(f); }

// The formats a line reads as: those whose reading names an existing file,
// else those whose grammar it follows as a hit, else as a context line.
FormatSet Readings(std::string_view s, ExistsCache& exists) {
  if (!s.empty() && s[0] == '{') {
    const nlohmann::json message = nlohmann::json::parse(s.begin(), s.end(), nullptr, false);
    if (message.is_object() && message.contains("type")) return Bit(ResultFormat::Json);
  }
  if (s.find('\0') != std::string_view::npos) {
    ResultRecord record;
    if (ReadNull(record, s)) return Bit(ResultFormat::Null);
  }
  FormatSet hits = 0, context = 0, fits = 0;
  for (ResultFormat f : {ResultFormat::Paren, ResultFormat::Colon, ResultFormat::Vimgrep, ResultFormat::Quickfix}) {
    for (const Split& split : Candidates(s, f)) {
      (split.context ? context : hits) |= Bit(f);
      if (exists(split.path)) fits |= Bit(f);
    }
  }
  return fits != 0 ? fits : hits != 0 ? hits : context;
}

enum class Detected { Found, NoResults, Ambiguous };

// The grouped forms, told by their shape: a file's line followed by a line
// of its own, "  N: text" under "path:" (code-search) or "N:text" under
// "path" (heading); the file's line names an existing file or reads as no
// other format.
std::optional<ResultFormat> GroupedForm(const Framing& frame, ExistsCache& exists) {
  if (frame.codeSearch) return ResultFormat::CodeSearch;
  std::string_view first, second;
  ForEachLine(frame.body, false, [&](std::string_view line) {
    if (first.empty()) {
      if (!IsNoRecord(frame, line)) first = line;
      return true;
    }
    second = line;
    return false;
  });
  if (first.empty() || second.empty()) return std::nullopt;
  Split split;
  if (first.size() > 1 && first.back() == ':' && first[0] != ' ' && ReadCodeSearchLine(second, split) &&
      exists(std::string(first.substr(0, first.size() - 1))))
    return ResultFormat::CodeSearch;
  if (ReadHeadingLine(second, false, split) && (exists(std::string(first)) || Readings(first, exists) == 0))
    return ResultFormat::Heading;
  return std::nullopt;
}

// Lines counted before the most-read format is taken (more while two lead).
constexpr std::size_t kLinesJudged = 16;

Detected Detect(const Framing& frame, ExistsCache& exists, ResultFormat& out) {
  if (const auto grouped = GroupedForm(frame, exists)) {
    out = *grouped;
    return Detected::Found;
  }
  constexpr ResultFormat kOrder[] = {ResultFormat::Json,    ResultFormat::Null,    ResultFormat::Paren,
                                     ResultFormat::Colon,   ResultFormat::Vimgrep, ResultFormat::Quickfix};
  std::size_t counts[8] = {};
  std::size_t judged = 0;
  bool any = false;
  // The formats that lead: read most often so far.
  auto leaders = [&] {
    std::size_t best = 0;
    for (ResultFormat f : kOrder) best = std::max(best, counts[static_cast<int>(f)]);
    FormatSet set = 0;
    for (ResultFormat f : kOrder)
      if (best != 0 && counts[static_cast<int>(f)] == best) set |= Bit(f);
    // Every line of rg --vimgrep also reads as colon, its column taken into
    // the text; lines that all read both ways are vimgrep.
    if (set == (Bit(ResultFormat::Colon) | Bit(ResultFormat::Vimgrep))) set = Bit(ResultFormat::Vimgrep);
    return set;
  };
  ForEachLine(frame.body, false, [&](std::string_view record) {
    if (IsNoRecord(frame, record)) return true;
    any = true;
    const FormatSet here = Readings(record, exists);
    if (here == 0) return true;  // no result line (a tool's notice)
    for (ResultFormat f : kOrder)
      if ((here & Bit(f)) != 0) ++counts[static_cast<int>(f)];
    ++judged;
    if (judged < kLinesJudged) return true;
    const FormatSet lead = leaders();
    return (lead & (lead - 1)) != 0;  // on while two lead
  });
  const FormatSet lead = leaders();
  if (lead == 0) {
    // Nothing reads as a result: the editor's own form, every line refused.
    out = ResultFormat::Paren;
    return any ? Detected::Found : Detected::NoResults;
  }
  for (ResultFormat f : kOrder) {
    if (lead == Bit(f)) {
      out = f;
      return Detected::Found;
    }
  }
  return Detected::Ambiguous;
}

std::string_view WithoutSignature(std::string_view input) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  return input;
}

// A path compared as Vim shows it: absolute under `base`, without "."
// components or repeated slashes.
std::string AbsoluteLexical(std::string_view path, std::string_view base) {
  std::string joined = path.starts_with("/") ? std::string() : std::string(base) + "/";
  joined += path;
  std::string out;
  std::size_t i = 0;
  while (i < joined.size()) {
    std::size_t end = joined.find('/', i);
    if (end == std::string::npos) end = joined.size();
    const std::string_view part(joined.data() + i, end - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = end + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

bool DetectFormat(std::string_view input, const PathExists& exists, ResultFormat& out) {
  ExistsCache cache(exists);
  return Detect(FrameOf(WithoutSignature(input)), cache, out) == Detected::Found;
}

bool EmacsDefaultDirectory(std::string_view input, std::string& out) {
  std::size_t next = 0;
  const std::string_view line = LineAt(WithoutSignature(input), 0, next);
  if (!IsEmacsModeLine(line)) return false;
  const std::size_t key = line.find("default-directory: \"");
  if (key == std::string_view::npos) return false;
  // An Emacs Lisp string: "\" and "\\" escaped.
  std::string directory;
  for (std::size_t i = key + 20; i < line.size(); ++i) {
    if (line[i] == '"') {
      out = std::move(directory);
      return !out.empty();
    }
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    directory += line[i];
  }
  return false;
}

ResultsRead ReadResults(std::string_view input, FormatChoice choice, const PathExists& exists) {
  ResultsRead read;
  const Framing frame = FrameOf(WithoutSignature(input));
  read.preamble = frame.preamble;
  ExistsCache cache(exists);
  switch (choice) {
    case FormatChoice::Auto:
      switch (Detect(frame, cache, read.format)) {
        case Detected::Found: break;
        case Detected::NoResults: read.status = ReadStatus::NoResults; return read;
        case Detected::Ambiguous: read.status = ReadStatus::AmbiguousFormat; return read;
      }
      break;
    case FormatChoice::Paren: read.format = ResultFormat::Paren; break;
    case FormatChoice::Colon: read.format = ResultFormat::Colon; break;
    case FormatChoice::Vimgrep: read.format = ResultFormat::Vimgrep; break;
    case FormatChoice::Null: read.format = ResultFormat::Null; break;
    case FormatChoice::Json: read.format = ResultFormat::Json; break;
    case FormatChoice::CodeSearch: read.format = ResultFormat::CodeSearch; break;
    case FormatChoice::Heading: read.format = ResultFormat::Heading; break;
    case FormatChoice::Quickfix: read.format = ResultFormat::Quickfix; break;
  }
  read.numbering = NumberingOf(read.format);
  const std::string_view body = frame.body;
  // Most results are valid UTF-8 throughout: one pass, on threads when it
  // is large, stands for a look at every text.
  const bool bodyIsUtf8 = body.size() >= kStretchBytes && IsUtf8InStretches(body, ValidationStretches(body.size()));
  const KnownUtf8Scope known(bodyIsUtf8 ? body : std::string_view{});
  std::size_t lines = 1;
  for (const char* p = body.data(); (p = static_cast<const char*>(std::memchr(p, '\n', body.data() + body.size() - p)));
       ++p)
    ++lines;
  read.records.reserve(lines);

  // heading: the file's line is the first after a blank line; its lines
  // carry a column ("N:C:text") only when every hit line does.
  bool withColumn = false;
  if (read.format == ResultFormat::Heading) {
    withColumn = true;
    bool atHeading = true;
    ForEachLine(body, false, [&](std::string_view s) {
      Split split;
      if (s.empty()) atHeading = true;
      else if (atHeading) atHeading = false;
      else if (s != "--" && ReadHeadingLine(s, false, split) && !split.context)
        withColumn = ReadHeadingLine(s, true, split);
      return withColumn;
    });
  }
  std::string_view heading;  // code-search and heading: the file's line
  bool afterBlank = true;
  if (read.format == ResultFormat::Null) {
    std::string joined;
    ForEachNullRecord(body, [&](std::string_view line) { return IsNoRecord(frame, line); },
                      [&](std::string_view s, std::string_view before) {
      ResultRecord record;
      record.raw = s;
      ReadNull(record, s);
      // A name that began with the lines passed over as no record.
      joined.assign(before);
      joined += record.path;
      if (!before.empty() && record.status == RecordStatus::Ok && cache(joined)) {
        record.status = RecordStatus::MayContinue;
        record.previous = before.substr(0, before.find_last_not_of("\r\n") + 1);
      }
      record.position = read.records.size() + 1;
      read.records.push_back(std::move(record));
      return true;
    });
    if (read.records.empty()) read.status = ReadStatus::NoResults;
    return read;
  }
  // Producers print a name's line feeds as they are, so a record of a line
  // format may be the end of a name begun on the line before: such a record
  // is never written. The line before could have begun it when it, its line
  // end and one of this record's paths name an existing file, or, in the
  // other tools' forms, when it did not read as a result (or was itself
  // refused so). The editor's own form never holds such a name (our search
  // refuses one), and a line of it that is no result is refused on its own.
  const bool lineForm = read.format == ResultFormat::Paren || read.format == ResultFormat::Colon ||
                        read.format == ResultFormat::Vimgrep || read.format == ResultFormat::Quickfix;
  const bool producers = read.format != ResultFormat::Paren;
  bool beforeCouldBegin = false, previousWasNoResult = false;
  std::size_t previousStart = std::string_view::npos;  // where the line before began
  std::string joined;
  ForEachLine(body, read.format == ResultFormat::Paren, [&](std::string_view s) {
    const std::size_t here = static_cast<std::size_t>(s.data() - body.data());
    const std::string_view before =
        previousStart == std::string_view::npos ? std::string_view() : body.substr(previousStart, here - previousStart);
    previousStart = here;
    const bool blank = s.empty();
    const bool headingHere = read.format == ResultFormat::Heading && afterBlank && !blank;
    afterBlank = blank;
    if (headingHere) {
      heading = s;
      return true;
    }
    if (IsNoRecord(frame, s)) return true;
    ResultRecord record;
    record.raw = s;
    switch (read.format) {
      case ResultFormat::Json:
        if (!ReadJson(record, s)) return true;
        break;
      case ResultFormat::Null:
        ReadNull(record, s);
        break;
      case ResultFormat::CodeSearch: {
        Split split;
        if (s[0] != ' ' && s.size() > 1 && s.back() == ':') {
          heading = s;
          return true;
        }
        if (heading.empty() || !ReadCodeSearchLine(s, split)) {
          record.status = RecordStatus::BadFormat;
          break;
        }
        record.heading = heading;
        record.path.assign(heading.substr(0, heading.size() - 1));
        record.number = split.number;
        record.context = split.context;
        SetText(record, split.text);
        break;
      }
      case ResultFormat::Heading: {
        Split split;
        if (!ReadHeadingLine(s, withColumn, split)) {
          record.status = RecordStatus::BadFormat;
          break;
        }
        record.heading = heading;
        record.path.assign(heading);
        record.number = split.number;
        record.column = split.column;
        record.context = split.context;
        SetText(record, split.text);
        break;
      }
      case ResultFormat::Quickfix:
        // "|| text": a line of the tool's output that named no file.
        if (s.starts_with("||")) return true;
        [[fallthrough]];
      default: {
        std::vector<Split> splits = Candidates(s, read.format);
        bool continues = lineForm && beforeCouldBegin;
        // Asked of the file system without keeping the answer: each joined
        // name is asked once anyway. In the editor's form only after a line
        // that read as no result, since a result line there is never the
        // head of a name.
        const bool ask = lineForm && !before.empty() && (producers || previousWasNoResult);
        for (std::size_t i = 0; ask && !continues && i < splits.size(); ++i) {
          joined.assign(before);
          joined += splits[i].path;
          continues = exists && exists(joined);
        }
        Choose(record, splits, cache);
        if (continues) {
          record.status = RecordStatus::MayContinue;
          std::string_view line = before;
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
          record.previous = line;
        }
        previousWasNoResult = record.status == RecordStatus::BadFormat;
        beforeCouldBegin = producers && (record.status == RecordStatus::BadFormat ||
                                         record.status == RecordStatus::MayContinue);
      }
    }
    record.position = read.records.size() + 1;
    read.records.push_back(std::move(record));
    return true;
  });
  if (read.records.empty()) read.status = ReadStatus::NoResults;
  return read;
}

void RestoreQuickfixText(ResultsRead& quickfix, const ResultsRead& original, std::string_view base) {
  std::map<std::pair<std::string, std::uint32_t>, const ResultRecord*> byLine;
  for (const ResultRecord& record : original.records)
    if (record.status == RecordStatus::Ok)
      byLine.try_emplace({AbsoluteLexical(record.path, base), record.number}, &record);
  quickfix.numbering = original.numbering;
  for (ResultRecord& record : quickfix.records) {
    if (record.status != RecordStatus::Ok) continue;
    const auto it = byLine.find({AbsoluteLexical(record.path, base), record.number});
    std::string_view shown = record.text;
    const ResultRecord* from = it == byLine.end() ? nullptr : it->second;
    // The window shows what the search printed after "): " without its
    // leading blanks; a context line's "- " stays before it.
    if (from && from->context) {
      if (!shown.starts_with("- ")) from = nullptr;
      shown.remove_prefix(from ? 2 : 0);
    }
    if (!from || (!from->context && (shown.starts_with(" ") || shown.starts_with("\t")))) {
      record.status = RecordStatus::UnknownWhitespace;
      continue;
    }
    std::string text;
    if (from->context) {
      text.assign(shown);
    } else {
      const std::size_t blanks = from->text.find_first_not_of(" \t");
      text = from->text.substr(0, blanks == std::string::npos ? from->text.size() : blanks);
      text += shown;
    }
    record.path = from->path;
    record.context = from->context;
    SetOwnedText(record, std::move(text));
  }
}

std::string WriteRecords(const ResultsRead& read, std::span<const ResultRecord* const> records) {
  std::string out(read.preamble);
  std::string_view heading;
  for (const ResultRecord* record : records) {
    if (!record->heading.empty() && record->heading != heading) {
      if (!heading.empty()) out += '\n';
      heading = record->heading;
      out += heading;
      out += '\n';
    }
    out += record->raw;
    out += '\n';
  }
  return out;
}


std::u16string RecordProblemMessage(const ResultRecord& record) {
  std::u16string raw = FromUtf8Lenient(record.raw);
  for (char16_t& c : raw)
    if (c == u'\0') c = u'\u2400';  // a NUL shown, not cutting the message
  switch (record.status) {
    case RecordStatus::Ok:
      return {};
    case RecordStatus::BadFormat:
      return u"◆フォーマットが不正です。\n" + raw;
    case RecordStatus::Ambiguous: {
      std::u16string text = u"◆ambiguous path: more than one file fits this line; nothing was replaced\n" + raw;
      for (const std::string& path : record.candidates) text += u"\n" + FromUtf8Lenient(path);
      return text;
    }
    case RecordStatus::UnknownWhitespace:
      return u"◆Vim's quickfix window drops a line's leading whitespace, and the original does not tell it; "
             u"nothing was replaced\n" + raw;
    case RecordStatus::MayContinue: {
      std::u16string before = FromUtf8Lenient(record.previous);
      for (char16_t& c : before)
        if (c == u'\0') c = u'\u2400';
      return u"◆the path may continue the line before it (a file name holding a line feed); nothing was "
             u"replaced\n" +
             before + u"\n" + raw;
    }
    case RecordStatus::MultiLine:
      return u"◆the match spans more than one line; nothing was replaced\n" + FromUtf8Lenient(record.path) +
             u"(" + Decimal(record.number) + u")";
  }
  return {};
}

void SetOwnedText(ResultRecord& record, std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  record.text = *owned;
  record.textIsUtf8 = IsUtf8(record.text);
  record.ownedText = std::move(owned);
}

}  // namespace tarnwick
