#include "search/file_search.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::search {

namespace {

constexpr const char* kPathColor = "\x1b[35m";
constexpr const char* kNumberColor = "\x1b[32m";
constexpr const char* kMatchColor = "\x1b[1;31m";
constexpr const char* kReset = "\x1b[0m";

// Writes the UTF-8 form of a code point; gives the position after it.
char* PutUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
    else return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

LineDecoder::Result LineDecoder::Decode(KanjiCode kind, std::string_view raw, std::string& utf8, const char*& why) {
  utf8.clear();
  text_.clear();
  if (raw.empty()) return Result::Text;
  // A document takes UTF-16LE units as they are and leaves an odd last byte
  // out, so such a line could not be written back as shown.
  if (IsUtf16LittleEndian(kind) && raw.size() % 2 != 0) {
    why = "ends in half a UTF-16 unit";
    return Result::Unprintable;
  }
  // Where the conversion library's answer is known, it is not asked: a
  // UTF-8 line that is valid UTF-8 (no zero byte) decodes to its own code
  // points, which give back its bytes; UTF-16BE units without surrogates
  // decode to themselves.
  if (TraitsOf(kind).charset == std::string_view("UTF-8") && ValidUtf8(raw) &&
      std::memchr(raw.data(), 0, raw.size()) == nullptr) {
    utf8.assign(raw);
    return Result::Text;
  }
  bool direct = false;
  if (IsUtf16BigEndian(kind) && raw.size() % 2 == 0) {
    text_.resize(raw.size() / 2);
    direct = true;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const auto u = static_cast<char16_t>((static_cast<unsigned char>(raw[2 * i]) << 8) |
                                           static_cast<unsigned char>(raw[2 * i + 1]));
      if (u >= 0xD800 && u < 0xE000) {
        direct = false;
        break;
      }
      text_[i] = u;
    }
    // A zero unit the library would have given ends the text there.
    if (direct && text_.find(u'\0') != std::u16string::npos) {
      why = "holds U+0000";
      return Result::Unprintable;
    }
  }
  bool cut = false;
  if (!direct && !DecodeLine(kind, raw, converters_[static_cast<std::size_t>(kind) & 15], text_, &cut))
    return Result::Undecodable;
  if (cut) {
    why = "holds U+0000";
    return Result::Unprintable;
  }
  // What the results cannot carry: a zero unit ends a document's decoded
  // text and the results' text; a CR or LF would end the result line; an
  // unpaired surrogate has no UTF-8 form.
  utf8.resize(text_.size() * 3);  // a unit takes at most three bytes, a pair four
  char* out = utf8.data();
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const char16_t u = text_[i];
    if (u < 0x80 && u != 0 && u != 0x0D && u != 0x0A) {
      *out++ = static_cast<char>(u);
      continue;
    }
    if (u == 0) {
      why = "holds U+0000";
      return Result::Unprintable;
    }
    if (u == 0x0D || u == 0x0A) {
      why = "holds a CR or LF character";
      return Result::Unprintable;
    }
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text_.size() && text_[i + 1] >= 0xDC00 && text_[i + 1] < 0xE000) {
      out = PutUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text_[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if (u >= 0xD800 && u < 0xE000) {
      why = "holds an unpaired surrogate";
      return Result::Unprintable;
    }
    out = PutUtf8(out, u);
  }
  utf8.resize(static_cast<std::size_t>(out - utf8.data()));
  return Result::Text;
}

void FileSearcher::Search(const std::string& path, FileReport& report) {
  std::string problem;
  // The gate serves only where every line is looked for and no file needs
  // naming for its kind.
  const bool gated = prefilter_ && prefilter_->usable() && !options_.invert && !options_.verbose;
  const ReadOutcome outcome = ReadSearchDocument(path, doc_, problem, gated ? prefilter_ : nullptr, hints_);
  if (outcome == ReadOutcome::Passed) return;
  if (options_.verbose && doc_.hint && doc_.hintVerdict != HintVerdict::Taken)
    report.err += "tarnwick grep: " + path + ": " + doc_.hint->origin + " passed over: " +
                  HintVerdictText(doc_.hintVerdict) + "\n";
  if (outcome == ReadOutcome::Failed) {
    report.err += "tarnwick grep: " + path + ": " + problem + "\n";
    report.failed = true;
    return;
  }
  if (outcome == ReadOutcome::NotText) {
    if (options_.verbose) {
      std::string kind;
      for (const char16_t* k = KanjiCodeName(doc_.kind); *k; ++k) kind += static_cast<char>(*k);
      report.err += "tarnwick grep: " + path + ": binary (" + kind + "), skipped\n";
    }
    return;
  }

  // What the output cannot carry is found before a line is printed.
  const char* pathProblem = nullptr;
  if (path.find_first_of("\r\n") != std::string::npos) pathProblem = "holds a line end";
  else if (!ValidUtf8(path)) pathProblem = "is not valid UTF-8";
  else if (options_.listing == Listing::Lines && options_.format == OutputFormat::Paren &&
           path.find('(') != std::string::npos)
    pathProblem = "holds \"(\", which \"path(N): text\" cannot carry (use --format=colon)";

  const auto* bytes = reinterpret_cast<const char*>(doc_.content);
  const std::optional<std::string> needle =
      options_.invert ? std::nullopt : needles_.For(doc_.kind, doc_.content, doc_.size);
  const bool byLf = options_.format != OutputFormat::Paren;
  bool warnedCr = false;

  // Lines are found one at a time: the next line holding the needle (or
  // simply the next line), and the line ends before it counted only up to
  // it. `next` is the first line start not yet looked at.
  std::size_t next = 0;
  bool ended = false;  // the last line has been looked at
  std::size_t counted = 0;     // a line start up to which line ends are counted
  std::uint64_t linesBefore = 0;  // line ends before `counted`
  auto nextCandidate = [&]() -> std::optional<LineSpan> {
    if (ended) return std::nullopt;
    if (!needle) return LineFrom(doc_, next);
    if (next >= doc_.size) return std::nullopt;
    const std::uint8_t* hit = FindNeedle(doc_.content + next, doc_.size - next, *needle, needles_.caseless());
    if (!hit) return std::nullopt;
    return LineAt(doc_, static_cast<std::size_t>(hit - doc_.content), next);
  };
  std::uint64_t selected = 0;
  if (options_.maxCount && *options_.maxCount == 0) return;
  for (std::optional<LineSpan> candidate; (candidate = nextCandidate());) {
    const LineSpan l = *candidate;
    next = static_cast<std::size_t>(l.offset) + l.length + l.eolLength;
    ended = l.eolLength == 0;
    linesBefore += CountLineEnds(doc_, counted, l.offset);
    counted = l.offset;
    const std::uint64_t i = linesBefore;  // the line's index, from 0
    const std::string_view raw(bytes ? bytes + l.offset : "", l.length);
    const char* why = "";
    const LineDecoder::Result decoded = decoder_.Decode(doc_.kind, raw, text_, why);
    std::string kindName;
    if (decoded == LineDecoder::Result::Undecodable) {
      for (const char16_t* k = KanjiCodeName(doc_.kind); *k; ++k) kindName += static_cast<char>(*k);
      report.err += "tarnwick grep: " + path + "(" + std::to_string(i + 1) + "): cannot be decoded as " +
                    kindName + "; not searched\n";
      continue;
    }
    if (decoded == LineDecoder::Result::Unprintable) {
      // The results could not carry its text: named, never printed.
      report.err += "tarnwick grep: " + path + "(" + std::to_string(i + 1) + "): " + why + "; not searched\n";
      continue;
    }
    bool tooComplex = false;
    const std::optional<MatchSpan> first = matcher_.Find(text_, 0, &tooComplex);
    if (tooComplex) {
      report.err += "tarnwick grep: " + path + "(" + std::to_string(i + 1) +
                    "): the pattern is too costly to match on this line\n";
      report.failed = true;
      continue;
    }
    if (first.has_value() == options_.invert) continue;

    if (pathProblem) {
      report.err += "tarnwick grep: " + path + ": the path " + pathProblem + "; its matches are not shown\n";
      report.failed = true;
      return;
    }
    ++selected;
    if (options_.listing == Listing::FilesWithMatches) break;
    if (options_.listing == Listing::Lines) {
      std::string_view number;
      std::string numberText;
      if (byLf) {
        // Numbered by the look-up `apply` takes such results back with.
        const LfLineIndex& lfLines = doc_.LfLines();
        const std::uint64_t lfNumber = lfLines.NumberAt(l.offset);
        numberText = std::to_string(lfNumber);
        if (!warnedCr && lfNumber <= 0xFFFFFFFFu &&
            lfLines.Find(static_cast<std::uint32_t>(lfNumber)).status == LfLineStatus::CrLineEnds) {
          report.err += "tarnwick grep: " + path +
                        ": has lines ending in CR alone; this format numbers LF lines, which hold several of them "
                        "(use --format=paren to edit them)\n";
          warnedCr = true;
        }
      } else {
        numberText = std::to_string(i + 1);
      }
      number = numberText;
      auto head = [&](std::string& out) {
        if (options_.color) out += kPathColor;
        out += path;
        if (options_.color) out += kReset;
        out += options_.format == OutputFormat::Paren ? "(" : ":";
        if (options_.color) out += kNumberColor;
        out += number;
        if (options_.color) out += kReset;
        out += options_.format == OutputFormat::Paren ? "): " : ":";
      };
      auto body = [&](std::string& out) {
        if (!options_.color || options_.invert) {
          out += text_;
        } else {
          std::size_t from = 0, printed = 0;
          for (auto m = first; m; m = matcher_.Find(text_, from)) {
            if (m->end == m->begin) {
              // An empty match shows nothing; the search moves one character on.
              from = m->end + 1;
              while (from < text_.size() && (static_cast<unsigned char>(text_[from]) & 0xC0) == 0x80) ++from;
              if (from > text_.size()) break;
              continue;
            }
            out.append(text_, printed, m->begin - printed);
            out += kMatchColor;
            out.append(text_, m->begin, m->end - m->begin);
            out += kReset;
            printed = from = m->end;
          }
          out.append(text_, printed, std::string::npos);
        }
        out += '\n';
      };
      if (options_.format == OutputFormat::Vimgrep && !options_.invert) {
        // One line per match, as vim's quickfix list takes them.
        std::size_t from = 0;
        for (auto m = first; m; m = matcher_.Find(text_, from)) {
          head(report.out);
          report.out += std::to_string(m->begin + 1) + ":";
          body(report.out);
          from = m->end > m->begin ? m->end : m->end + 1;
          while (from < text_.size() && (static_cast<unsigned char>(text_[from]) & 0xC0) == 0x80) ++from;
          if (from > text_.size()) break;
        }
      } else {
        head(report.out);
        if (options_.format == OutputFormat::Vimgrep) report.out += "1:";
        body(report.out);
      }
    }
    if (options_.maxCount && selected >= *options_.maxCount) break;
  }
  if (selected == 0) return;
  report.selected = selected;
  if (options_.listing == Listing::Count) {
    if (options_.color) report.out += kPathColor;
    report.out += path;
    if (options_.color) report.out += kReset;
    report.out += ":" + std::to_string(selected) + "\n";
  } else if (options_.listing == Listing::FilesWithMatches) {
    if (options_.color) report.out += kPathColor;
    report.out += path;
    if (options_.color) report.out += kReset;
    report.out += "\n";
  }
}

}  // namespace tarnwick::search
