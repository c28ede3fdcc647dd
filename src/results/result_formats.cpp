// Reading grep results of the usual tools into records.
#include "results/result_formats.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/utf.h"

namespace tarnwick {

bool ParseFormatChoice(std::string_view name, FormatChoice& out) {
  static constexpr std::pair<std::string_view, FormatChoice> kNames[] = {
      {"auto", FormatChoice::Auto},   {"paren", FormatChoice::Paren},
      {"colon", FormatChoice::Colon}, {"vimgrep", FormatChoice::Vimgrep},
      {"null", FormatChoice::Null},   {"json", FormatChoice::Json},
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

// One reading of a record: where the path ends and what follows.
struct Split {
  std::string path;
  std::uint32_t number = 0;
  std::uint32_t column = 0;
  std::string_view text;
};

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

// After the path, at `at`: ":N:" (and "C:" for vimgrep). Gives the start of
// the text, or npos.
std::size_t NumbersAfterPath(std::string_view s, std::size_t at, bool withColumn, Split& split) {
  if (at >= s.size() || s[at] != ':') return std::string_view::npos;
  std::size_t i = Number(s, at + 1, split.number);
  if (i == std::string_view::npos || i >= s.size() || s[i] != ':') return std::string_view::npos;
  if (!withColumn) return i + 1;
  i = Number(s, i + 1, split.column);
  if (i == std::string_view::npos || i >= s.size() || s[i] != ':') return std::string_view::npos;
  return i + 1;
}

// Every reading of a record in a format with a path that may hold ":" or "(".
std::vector<Split> Candidates(std::string_view s, ResultFormat format) {
  std::vector<Split> out;
  if (format == ResultFormat::Paren) {
    for (std::size_t open = s.find('('); open != std::string_view::npos; open = s.find('(', open + 1)) {
      const std::size_t close = s.find("): ", open);
      if (close == std::string_view::npos) break;
      Split split;
      if (Number(s, open + 1, split.number) != close) continue;
      split.path.assign(s.substr(0, open));
      split.text = s.substr(close + 3);
      out.push_back(std::move(split));
    }
    return out;
  }
  const bool withColumn = format == ResultFormat::Vimgrep;
  // git grep writes a name with bytes from 0x80 up, control characters, a
  // quote or a backslash in C quotes.
  if (!s.empty() && s[0] == '"') {
    Split split;
    std::size_t taken = 0;
    if (UnquoteC(s, split.path, taken)) {
      const std::size_t text = NumbersAfterPath(s, taken, withColumn, split);
      if (text != std::string_view::npos) {
        split.text = s.substr(text);
        out.push_back(std::move(split));
      }
    }
  }
  for (std::size_t colon = s.find(':'); colon != std::string_view::npos; colon = s.find(':', colon + 1)) {
    Split split;
    const std::size_t text = NumbersAfterPath(s, colon, withColumn, split);
    if (text == std::string_view::npos) continue;
    split.path.assign(s.substr(0, colon));
    split.text = s.substr(text);
    out.push_back(std::move(split));
  }
  return out;
}

// Every path asked once.
class ExistsCache {
 public:
  explicit ExistsCache(const PathExists& exists) : exists_(exists) {}
  bool operator()(const std::string& path) {
    auto [it, added] = known_.try_emplace(path, false);
    if (added) it->second = exists_ && exists_(path);
    return it->second;
  }

 private:
  const PathExists& exists_;
  std::unordered_map<std::string, bool> known_;
};

// The records of the input: lines split at LF, each without its CR LF or LF;
// for paren, split at CR too, as the editor's own results are. Blank lines
// and grep's "--" between groups of context are no records. Calls each(record)
// in order while it gives true.
template <typename Each>
void ForEachRecord(std::string_view input, bool splitAtCr, Each&& each) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    const bool end = i == input.size() || input[i] == '\n' || (splitAtCr && input[i] == '\r');
    if (!end) continue;
    std::string_view line = input.substr(start, i - start);
    start = i + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "--") continue;
    if (!each(line)) return;
  }
}

void SetText(ResultRecord& record, std::string_view text) {
  record.text.assign(text);
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::u16string ignored;
  record.textIsUtf8 = ascii || FromUtf8(text, ignored);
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
    record.candidates.push_back(splits[i].path);
  }
  if (record.status == RecordStatus::Ambiguous) return;
  record.candidates.clear();
  Split& split = splits[found.value_or(0)];
  record.path = std::move(split.path);
  record.number = split.number;
  record.column = split.column;
  SetText(record, split.text);
}

void ReadNull(ResultRecord& record, std::string_view s) {
  const std::size_t nul = s.find('\0');
  Split split;
  std::size_t i = nul == std::string_view::npos ? nul : Number(s, nul + 1, split.number);
  // grep -Z and rg -0 write "N:", git grep -z "N\0".
  if (i == std::string_view::npos || i >= s.size() || (s[i] != ':' && s[i] != '\0')) {
    record.status = RecordStatus::BadFormat;
    return;
  }
  // git grep -z --column adds "C\0"; a text line holds no NUL.
  if (s[i] == '\0') {
    const std::size_t column = Number(s, i + 1, split.column);
    if (column != std::string_view::npos && column < s.size() && s[column] == '\0') i = column;
  }
  record.path.assign(s.substr(0, nul));
  record.number = split.number;
  record.column = split.column;
  SetText(record, s.substr(i + 1));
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

// False for a message that is no hit (begin, end, context, summary).
bool ReadJson(ResultRecord& record, std::string_view s) {
  const nlohmann::json message = nlohmann::json::parse(s.begin(), s.end(), nullptr, false);
  record.status = RecordStatus::BadFormat;
  if (message.is_discarded() || !message.is_object()) return true;
  const auto type = message.find("type");
  const auto data = message.find("data");
  if (type == message.end() || !type->is_string() || data == message.end() || !data->is_object()) return true;
  if (*type == "begin" || *type == "end" || *type == "context" || *type == "summary") return false;
  if (*type != "match") return true;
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
  SetText(record, text);
  return true;
}

using FormatSet = unsigned;
constexpr FormatSet Bit(ResultFormat f) { return 1u << static_cast<unsigned>(f); }

// The formats a line reads as: those whose reading names an existing file,
// else those whose grammar it follows.
FormatSet Readings(std::string_view s, ExistsCache& exists) {
  if (!s.empty() && s[0] == '{') {
    const nlohmann::json message = nlohmann::json::parse(s.begin(), s.end(), nullptr, false);
    if (message.is_object() && message.contains("type")) return Bit(ResultFormat::Json);
  }
  if (s.find('\0') != std::string_view::npos) return Bit(ResultFormat::Null);
  FormatSet parses = 0, fits = 0;
  for (ResultFormat f : {ResultFormat::Paren, ResultFormat::Colon, ResultFormat::Vimgrep}) {
    for (const Split& split : Candidates(s, f)) {
      parses |= Bit(f);
      if (exists(split.path)) fits |= Bit(f);
    }
  }
  return fits != 0 ? fits : parses;
}

enum class Detected { Found, NoResults, Ambiguous };

Detected Detect(std::string_view input, ExistsCache& exists, ResultFormat& out) {
  FormatSet candidates = 0;
  bool any = false;
  ForEachRecord(input, false, [&](std::string_view record) {
    any = true;
    const FormatSet here = Readings(record, exists);
    if (here == 0) return true;  // no result line: the first one decides
    if (candidates == 0) {
      candidates = here;
    } else if ((candidates & here) != 0) {
      candidates &= here;
    }
    return (candidates & (candidates - 1)) != 0;  // until one is left
  });
  if (candidates == 0) {
    // Nothing reads as a result: the editor's own form, every line refused.
    out = ResultFormat::Paren;
    return any ? Detected::Found : Detected::NoResults;
  }
  for (ResultFormat f : {ResultFormat::Json, ResultFormat::Null, ResultFormat::Paren, ResultFormat::Colon,
                         ResultFormat::Vimgrep}) {
    if (candidates == Bit(f)) {
      out = f;
      return Detected::Found;
    }
  }
  // Every line of rg --vimgrep also reads as colon, its column taken into
  // the text; lines that all read both ways are taken as vimgrep.
  if (candidates == (Bit(ResultFormat::Colon) | Bit(ResultFormat::Vimgrep))) {
    out = ResultFormat::Vimgrep;
    return Detected::Found;
  }
  return Detected::Ambiguous;
}

std::string_view WithoutSignature(std::string_view input) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  return input;
}

}  // namespace

bool DetectFormat(std::string_view input, const PathExists& exists, ResultFormat& out) {
  ExistsCache cache(exists);
  return Detect(WithoutSignature(input), cache, out) == Detected::Found;
}

ResultsRead ReadResults(std::string_view input, FormatChoice choice, const PathExists& exists) {
  ResultsRead read;
  input = WithoutSignature(input);
  ExistsCache cache(exists);
  switch (choice) {
    case FormatChoice::Auto:
      switch (Detect(input, cache, read.format)) {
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
  }
  std::size_t lines = 1;
  for (const char* p = input.data(); (p = static_cast<const char*>(std::memchr(p, '\n', input.data() + input.size() - p)));
       ++p)
    ++lines;
  read.records.reserve(lines);
  ForEachRecord(input, read.format == ResultFormat::Paren, [&](std::string_view s) {
    ResultRecord record;
    record.raw = s;
    switch (read.format) {
      case ResultFormat::Json:
        if (!ReadJson(record, s)) return true;
        break;
      case ResultFormat::Null:
        ReadNull(record, s);
        break;
      default: {
        std::vector<Split> splits = Candidates(s, read.format);
        Choose(record, splits, cache);
      }
    }
    record.position = read.records.size() + 1;
    read.records.push_back(std::move(record));
    return true;
  });
  if (read.records.empty()) read.status = ReadStatus::NoResults;
  return read;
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
    case RecordStatus::MultiLine:
      return u"◆the match spans more than one line; nothing was replaced\n" + FromUtf8Lenient(record.path) +
             u"(" + Decimal(record.number) + u")";
  }
  return {};
}

}  // namespace tarnwick
