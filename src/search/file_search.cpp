// One file searched: read (through the needle gate when it can serve), each
// line decoded to UTF-8 for its kind, matched, and printed in the chosen
// result format with its colours.
#include "search/file_search.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "document/mapping_variants.h"

namespace tarnwick::search {

namespace {

constexpr const char* kPathColor = "\x1b[35m";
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
  if (IsUtf16LittleEndian(kind)) {
    // A document takes these units as they are; an odd last byte it leaves
    // out, so the line could not be written back as shown.
    if (raw.size() % 2 != 0) {
      why = "ends in half a UTF-16 unit";
      return Result::Unprintable;
    }
    text_.resize(raw.size() / 2);
    for (std::size_t i = 0; i < text_.size(); ++i)
      text_[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                       (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  } else {
    Converter& converter = converters_[static_cast<std::size_t>(kind) & 15];
    if (converter.state() == Converter::State::None) converter.Open("UTF-16LE", KanjiCodeCharset(kind));
    if (converter.state() != Converter::State::Open) return Result::Undecodable;
    // As a document decodes a line: from the initial state, into a buffer
    // of three times the bytes and two more.
    converter.Reset();
    if (!converter.Convert(raw.data(), raw.size(), 3 * raw.size() + 2, units_)) return Result::Undecodable;
    text_.resize(units_.size() / 2);
    for (std::size_t i = 0; i < text_.size(); ++i)
      text_[i] = static_cast<char16_t>(static_cast<unsigned char>(units_[2 * i]) |
                                       (static_cast<unsigned char>(units_[2 * i + 1]) << 8));
  }
  // The smallest of each class of variants is the JIS table's code point
  // (U+301C, U+2016, U+2212, U+00A2, U+00A3, U+00AC, U+2014, U+00A6).
  if (jisVariants_ && (kind == KC_SJIS || kind == KC_EUC || kind == KC_JIS || kind == KC_EUCorSJIS))
    for (char16_t& u : text_) u = VariantKeyOf(u);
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
  else if (options_.format == OutputFormat::CodeSearch && path.starts_with(" "))
    pathProblem = "begins with a blank, which the search editor's file line cannot carry";

  const auto* bytes = reinterpret_cast<const char*>(doc_.content);
  const std::optional<std::string> needle =
      options_.invert ? std::nullopt : needles_.For(doc_.kind, doc_.content, doc_.size);
  if (needle && (doc_.size == 0 || !memmem(bytes, doc_.size, needle->data(), needle->size()))) return;
  const auto& all = doc_.Lines();
  // The empty line after a file's last line end (or of an empty file) is
  // no line of the file, as other greps count them: printing it would make
  // a blanket edit of the results add a line to every file.
  const std::size_t count =
      !all.empty() && all.back().length == 0 && all.back().eolLength == 0 ? all.size() - 1 : all.size();
  const std::span<const LineSpan> lines(all.data(), count);
  const bool utf16 = IsUtf16Kind(doc_.kind);
  const bool bigEndian = IsUtf16BigEndian(doc_.kind);
  // The line end of line i: none, CR alone, or one holding LF.
  enum class End { None, LoneCr, Lf };
  auto endOf = [&](std::size_t i) {
    const LineSpan& l = lines[i];
    if (l.eolLength == 0) return End::None;
    if (l.eolLength == (utf16 ? 4u : 2u)) return End::Lf;
    const auto at = static_cast<std::size_t>(l.offset) + l.length + (utf16 && bigEndian ? 1 : 0);
    return static_cast<unsigned char>(bytes[at]) == 0x0A ? End::Lf : End::LoneCr;
  };
  const Listing listing = options_.listing;
  const bool byLf = options_.format == OutputFormat::Colon || options_.format == OutputFormat::Vimgrep;
  std::size_t lfCounted = 0;  // lines whose ends have been counted
  std::uint64_t lfNumber = 1;
  bool warnedCr = false;

  std::size_t next = 0;  // the first line not yet looked at
  auto nextCandidate = [&]() -> std::size_t {
    if (next >= lines.size()) return lines.size();
    if (!needle) return next;
    const std::size_t from = lines[next].offset;
    if (from >= doc_.size) return lines.size();
    const void* hit = memmem(bytes + from, doc_.size - from, needle->data(), needle->size());
    if (!hit) return lines.size();
    const auto at = static_cast<std::uint32_t>(static_cast<const char*>(hit) - bytes);
    const auto it = std::upper_bound(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end(), at,
                                     [](std::uint32_t offset, const LineSpan& l) { return offset < l.offset; });
    return static_cast<std::size_t>(it - lines.begin()) - 1;
  };

  // Line k's number in the output; asked of lines in ascending order.
  auto numberOf = [&](std::size_t k) -> std::uint64_t {
    if (!byLf) return k + 1;
    for (; lfCounted < k; ++lfCounted)
      if (endOf(lfCounted) == End::Lf) ++lfNumber;
    if (!warnedCr && (endOf(k) == End::LoneCr || (k > 0 && endOf(k - 1) == End::LoneCr))) {
      report.err += "tarnwick grep: " + path +
                    ": has lines ending in CR alone; this format numbers LF lines, which hold several of them "
                    "(use --format=paren to edit them)\n";
      warnedCr = true;
    }
    return lfNumber;
  };

  const PrintStyle style{options_.format, options_.color, options_.null};
  LinePrinter linePrinter(style, report.out);
  CodeSearchPrinter codeSearchPrinter(report.out);
  ResultSink& sink = options_.format == OutputFormat::CodeSearch ? static_cast<ResultSink&>(codeSearchPrinter)
                                                                 : static_cast<ResultSink&>(linePrinter);
  const bool withContext = options_.before > 0 || options_.after > 0;
  std::size_t printed = 0;       // lines below this are printed or passed by
  bool anyPrinted = false;
  std::size_t afterEnd = 0;      // context after the last hit reaches up to here
  auto emit = [&](std::size_t k, std::string_view text, LineRole role, std::span<const MatchSpan> matches) {
    if (withContext && anyPrinted && k != printed) sink.Break();
    sink.Line({path, numberOf(k), text, role, matches});
    printed = k + 1;
    anyPrinted = true;
  };
  // The empty rest after a final line end is no line a tool prints.
  auto isRest = [&](std::size_t k) {
    return k > 0 && k + 1 == lines.size() && lines[k].length == 0 && lines[k].eolLength == 0;
  };
  // A context line is printed only when its text can be written back; one
  // that cannot is left out, and the group breaks there.
  auto context = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = std::max(from, printed); k < to && k < lines.size(); ++k) {
      const LineSpan& l = lines[k];
      if (isRest(k)) break;
      const char* why = "";
      if (decoder_.Decode(doc_.kind, std::string_view(bytes ? bytes + l.offset : "", l.length), contextText_, why) ==
          LineDecoder::Result::Text)
        emit(k, contextText_, LineRole::Context, {});
    }
  };

  std::uint64_t selected = 0;
  if (options_.maxCount && *options_.maxCount == 0) return;
  for (std::size_t i = nextCandidate(); i < lines.size(); next = i + 1, i = nextCandidate()) {
    // The lines the needle passed over hold no hit: context owed to the last.
    if (listing == Listing::Lines) context(printed, std::min(i, afterEnd));
    const LineSpan& l = lines[i];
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
    if (first.has_value() == options_.invert) {
      if (listing == Listing::Lines && i < afterEnd && !pathProblem && !isRest(i))
        emit(i, text_, LineRole::Context, {});
      continue;
    }

    if (pathProblem) {
      report.err += "tarnwick grep: " + path + ": the path " + pathProblem + "; its matches are not shown\n";
      report.failed = true;
      return;
    }
    ++selected;
    if (listing == Listing::FilesWithMatches) break;
    if (listing == Listing::Lines) {
      // Every match only where it shows: colour, a vimgrep line each, VS
      // Code's count; otherwise the first is enough.
      matches_.clear();
      const bool allMatches = options_.color || options_.format == OutputFormat::Vimgrep ||
                              options_.format == OutputFormat::CodeSearch;
      if (!options_.invert && !allMatches) matches_.push_back(*first);
      if (!options_.invert && allMatches) {
        std::size_t from = 0;
        for (auto m = first; m; m = matcher_.Find(text_, from)) {
          matches_.push_back(*m);
          from = m->end > m->begin ? m->end : m->end + 1;
          while (from < text_.size() && (static_cast<unsigned char>(text_[from]) & 0xC0) == 0x80) ++from;
          if (from > text_.size()) break;
        }
      }
      // Before-context is decoded into a buffer of its own: text_ holds the hit.
      context(i > options_.before ? i - options_.before : 0, i);
      emit(i, text_, LineRole::Hit, matches_);
      afterEnd = i + 1 + options_.after;
    }
    if (options_.maxCount && selected >= *options_.maxCount) break;
  }
  if (listing == Listing::Lines) context(printed, std::min(lines.size(), afterEnd));
  if (selected == 0) return;
  report.selected = selected;
  sink.EndFile();
  report.results = codeSearchPrinter.results();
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
