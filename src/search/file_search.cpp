// One file searched: read (through the needle gate when it can serve), each
// line decoded to UTF-8 for its kind, matched, and printed in the chosen
// result format with its colours.
#include "search/file_search.h"
#include "search/messages.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "document/mapping_variants.h"
#include "platform/stretches.h"

namespace tarnwick::search {

namespace {

constexpr const char* kPathColor = "\x1b[35m";
constexpr const char* kReset = "\x1b[0m";

// Writes the UTF-8 form of a code point; gives the position after it.
char* PutUtf8(char* out, char32_t cp) {
  // Neither the range of cp nor the room at out is checked: the caller provides up to four bytes
  // and keeps unpaired surrogates away. U+3042 takes the three-byte branch and gives E3 81 82.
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
  const std::size_t n = s.size();
  while (i < n) {
    // Eight 7-bit bytes at once, and the three-byte forms whose lead byte
    // needs no check of the second byte's range (E1-EC, EE, EF) as they come.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 3 <= n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    std::size_t k;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) k = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) k = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) k = 4, cp = b & 0x07;
    else return false;
    if (i + k > n) return false;
    for (std::size_t j = 1; j < k; ++j) {
      if ((p[i + j] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    if ((k == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (k == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += k;
  }
  return true;
}

// A CP932 or EUC-JP line decoded by the map straight into UTF-8, as the
// map's UTF-16 text would be written; false (with `out` undefined) where a
// sequence is not in the map or a character is one the results cannot
// carry (U+0000, CR, LF, a surrogate): the longer way names it.
bool DecodeByMapToUtf8(const CharsetMap& map, std::string_view raw, std::string& out) {
  out.resize(raw.size() * 3);  // a byte gives at most a three-byte form, a pair or triple at most four
  char* o = out.data();
  const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n;) {
    char32_t cp = map.single[p[i]];
    if (cp != CharsetMap::kNone) {
      i += 1;
    } else if (i + 1 < n && (cp = map.pair[p[i] << 8 | p[i + 1]]) != CharsetMap::kNone) {
      i += 2;
    } else if (p[i] == 0x8F && i + 2 < n && (cp = map.triple[p[i + 1] << 8 | p[i + 2]]) != CharsetMap::kNone) {
      i += 3;
    } else {
      return false;
    }
    if (cp == 0 || cp == 0x0D || cp == 0x0A || (cp >= 0xD800 && cp < 0xE000)) return false;
    o = PutUtf8(o, cp);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return true;
}

// A line holding the needle, with the number of line ends before it.
struct Candidate {
  LineSpan line;
  std::uint64_t index = 0;
};

// Contents from this size on have their hits looked for on several threads.
constexpr std::size_t kAtOnceFrom = std::size_t{32} << 20;
// A stretch with more hits than this is left to the search in order: a list
// of them would cost memory a line.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 16;

// The lines holding the needle in a large content, found in stretches on
// several threads, each stretch beginning just after an LF (which always
// ends a line), exactly as the search in order finds them; false when the
// content cannot be cut so or holds too many hits.
bool FindCandidatesAtOnce(const SearchDocument& doc, const std::string& needle, bool caseless, unsigned threads,
                          std::vector<Candidate>& out) {
  const std::uint8_t* p = doc.content;
  const std::size_t size = doc.size;
  const std::size_t parts = std::min<std::size_t>(threads, size / (kAtOnceFrom / 4));
  if (parts < 2) return false;
  const bool wide = IsUtf16Kind(doc.kind);
  const std::size_t lfAt = wide && IsUtf16BigEndian(doc.kind) ? 1 : 0;
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t at = std::max(size / parts * k, starts.back() + 1);
    if (wide) at = (at + 1) & ~std::size_t{1};
    std::size_t start = size;
    for (; at + (wide ? 2 : 1) <= size; at += wide ? 2 : 1) {
      if (!wide) {
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p + at, 0x0A, size - at));
        if (lf) start = static_cast<std::size_t>(lf - p) + 1;
        break;
      }
      if (p[at + lfAt] == 0x0A && p[at + 1 - lfAt] == 0) {
        start = at + 2;
        break;
      }
    }
    if (start >= size) break;
    starts.push_back(start);
  }
  starts.push_back(size);
  const std::size_t count = starts.size() - 1;
  if (count < 2) return false;
  std::vector<std::vector<Candidate>> found(count);
  std::vector<std::uint64_t> ends(count, 0);
  std::vector<char> overflow(count, 0);
  auto stretch = [&](std::size_t k) {
    LfCache cache;
    const std::size_t end = starts[k + 1];
    const std::size_t reach = std::min(size, end + needle.size() - 1);  // a hit that begins before the end
    std::size_t pos = starts[k], counted = pos;
    std::uint64_t before = 0;
    while (pos < end) {
      const std::uint8_t* hit = FindNeedle(p + pos, reach - pos, needle, caseless);
      if (!hit || static_cast<std::size_t>(hit - p) >= end) break;
      const LineSpan line = LineAt(doc, static_cast<std::size_t>(hit - p), pos, &cache);
      before += CountLineEnds(doc, counted, line.offset);
      counted = line.offset;
      if (found[k].size() >= kMostAtOnce) {
        overflow[k] = 1;
        return;
      }
      found[k].push_back({line, before});
      if (line.eolLength == 0) break;
      pos = static_cast<std::size_t>(line.offset) + line.length + line.eolLength;
    }
    ends[k] = before + CountLineEnds(doc, counted, end);
  };
  RunStretches(count, stretch);
  if (std::find(overflow.begin(), overflow.end(), 1) != overflow.end()) return false;
  out.clear();
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < count; ++k) {
    for (Candidate c : found[k]) {
      c.index += offset;
      out.push_back(c);
    }
    offset += ends[k];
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
    why = N_("ends in half a UTF-16 unit");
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
      why = N_("holds U+0000");
      return Result::Unprintable;
    }
  }
  // CP932 and EUC-JP by the map of every sequence the library decodes,
  // which gives what the library gives; a line with a sequence the map
  // lacks goes to the library.
  const std::string_view charset = KanjiCodeCharset(kind);
  if (!direct && (charset == "CP932" || charset == "EUC-JP")) {
    const CharsetMap*& map = maps_[static_cast<std::size_t>(kind) & 15];
    if (!map) map = &CharsetMapOf(KanjiCodeCharset(kind));
    // Most lines go straight to UTF-8; the others (and every line where
    // the variants are mapped) by way of UTF-16, which names their problem.
    if (!jisVariants_ && DecodeByMapToUtf8(*map, raw, utf8)) return Result::Text;
    direct = DecodeByMap(*map, raw, text_);
    if (direct && text_.find(u'\0') != std::u16string::npos) {
      why = N_("holds U+0000");
      return Result::Unprintable;
    }
  }
  bool cut = false;
  if (!direct && !DecodeLine(kind, raw, converters_[static_cast<std::size_t>(kind) & 15], text_, &cut))
    return Result::Undecodable;
  if (cut) {
    why = N_("holds U+0000");
    return Result::Unprintable;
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
      why = N_("holds U+0000");
      return Result::Unprintable;
    }
    if (u == 0x0D || u == 0x0A) {
      why = N_("holds a CR or LF character");
      return Result::Unprintable;
    }
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text_.size() && text_[i + 1] >= 0xDC00 && text_[i + 1] < 0xE000) {
      out = PutUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text_[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if (u >= 0xD800 && u < 0xE000) {
      why = N_("holds an unpaired surrogate");
      return Result::Unprintable;
    }
    out = PutUtf8(out, u);
  }
  utf8.resize(static_cast<std::size_t>(out - utf8.data()));
  return Result::Text;
}

void FileSearcher::Search(const std::string& path, FileReport& report) {
  SearchRead(path, report);
  // Cut by another program while it was searched: what was found past the
  // new end was found in zeros, and what came before may have changed too.
  if (doc_.mapping.Cut()) {
    report = {};
    report.err = "tarnwick grep: " + path + ": " +
                 Translated(N_("cut short while it was read (another program changed it); its lines are not shown")) +
                 "\n";
    report.failed = true;
  }
}

void FileSearcher::SearchRead(const std::string& path, FileReport& report) {
  std::string problem;
  // The gate serves only where every line is looked for and no file needs
  // naming for its kind.
  const bool gated = prefilter_ && prefilter_->usable() && !options_.invert && !options_.verbose;
  const ReadOutcome outcome = ReadSearchDocument(path, doc_, problem, gated ? prefilter_ : nullptr, hints_);
  if (outcome == ReadOutcome::Passed) return;
  if (options_.verbose && doc_.hint && doc_.hintVerdict != HintVerdict::Taken)
    report.err += "tarnwick grep: " + path + ": " + HintPassedOver(doc_.hint->origin, doc_.hintVerdict) + "\n";
  if (outcome == ReadOutcome::Failed) {
    report.err += "tarnwick grep: " + path + ": " + problem + "\n";
    report.failed = true;
    return;
  }
  if (outcome == ReadOutcome::NotText) {
    if (options_.verbose) {
      std::string kind;
      for (const char16_t* k = KanjiCodeName(doc_.kind); *k; ++k) kind += static_cast<char>(*k);
      report.err += "tarnwick grep: " + path + ": " + Translated(N_("binary ({kind}), skipped"), {{"kind", kind}}) + "\n";
    }
    return;
  }

  // What the output cannot carry is found before a line is printed.
  const char* pathProblem = nullptr;
  if (path.find_first_of("\r\n") != std::string::npos) pathProblem = N_("holds a line end");
  else if (!ValidUtf8(path)) pathProblem = N_("is not valid UTF-8");
  // A path that holds "(" is printed as it is: apply takes the split of
  // "path(N): text" that names a file.
  else if (options_.format == OutputFormat::CodeSearch && path.starts_with(" "))
    pathProblem = N_("begins with a blank, which the search editor's file line cannot carry");

  const auto* bytes = reinterpret_cast<const char*>(doc_.content);
  const std::optional<std::string> needle =
      options_.invert ? std::nullopt : needles_.For(doc_.kind, doc_.content, doc_.size);
  const Listing listing = options_.listing;
  const bool byLf = options_.format == OutputFormat::Colon || options_.format == OutputFormat::Vimgrep;
  bool warnedCr = false;

  // Lines are found one at a time, never all: the next line holding the
  // needle (or simply the next line), the lines around it for context, and
  // the line ends before it counted only up to it. `next` is the first line
  // start not yet looked at.
  std::size_t next = 0;
  bool ended = false;             // the last line has been looked at
  std::size_t counted = 0;        // a line start up to which line ends are counted
  std::uint64_t linesBefore = 0;  // line ends before `counted`
  // A large file's hits are found at once on several threads, with the
  // number of each line.
  std::vector<Candidate> found;
  std::size_t foundAt = 0;
  const bool atOnce = needle && doc_.size >= kAtOnceFrom && options_.threads > 1 &&
                      FindCandidatesAtOnce(doc_, *needle, needles_.caseless(), options_.threads, found);
  std::optional<std::uint64_t> knownIndex;
  // The empty line after a file's last line end (or of an empty file) is
  // no line of the file, as other greps count them: printing it would make
  // a blanket edit of the results add a line to every file.
  auto isRest = [](const LineSpan& l) { return l.length == 0 && l.eolLength == 0; };
  auto nextCandidate = [&]() -> std::optional<LineSpan> {
    if (ended) return std::nullopt;
    if (atOnce) {
      if (foundAt >= found.size()) return std::nullopt;
      knownIndex = found[foundAt].index;
      return found[foundAt++].line;
    }
    if (!needle) {
      const LineSpan l = LineFrom(doc_, next);
      if (isRest(l)) return std::nullopt;
      return l;
    }
    if (next >= doc_.size) return std::nullopt;
    const std::uint8_t* hit = FindNeedle(doc_.content + next, doc_.size - next, *needle, needles_.caseless());
    if (!hit) return std::nullopt;
    return LineAt(doc_, static_cast<std::size_t>(hit - doc_.content), next);
  };
  auto endOf = [](const LineSpan& l) { return static_cast<std::size_t>(l.offset) + l.length + l.eolLength; };

  // Line k's number in the output (the line that begins at `offset`).
  auto numberOf = [&](std::uint64_t k, std::size_t offset) -> std::uint64_t {
    if (!byLf) return k + 1;
    // Numbered by the look-up `apply` takes such results back with.
    const LfLineIndex& lfLines = doc_.LfLines();
    const std::uint64_t number = lfLines.NumberAt(offset);
    if (!warnedCr && number <= 0xFFFFFFFFu &&
        lfLines.Find(static_cast<std::uint32_t>(number)).status == LfLineStatus::CrLineEnds) {
      report.err += "tarnwick grep: " + path + ": " +
                    Translated(N_("has lines ending in CR alone; this format numbers LF lines, which hold several of "
                                  "them (use --format=paren to edit them)")) +
                    "\n";
      warnedCr = true;
    }
    return number;
  };

  const PrintStyle style{options_.format, options_.color, options_.null};
  LinePrinter linePrinter(style, report.out);
  CodeSearchPrinter codeSearchPrinter(report.out);
  ResultSink& sink = options_.format == OutputFormat::CodeSearch ? static_cast<ResultSink&>(codeSearchPrinter)
                                                                 : static_cast<ResultSink&>(linePrinter);
  const bool withContext = options_.before > 0 || options_.after > 0;
  std::uint64_t printed = 0;     // lines below this are printed or passed by
  std::size_t printedEnd = 0;    // where line `printed` begins
  bool anyPrinted = false;
  std::uint64_t afterEnd = 0;    // context after the last hit reaches up to here
  auto emit = [&](std::uint64_t k, const LineSpan& l, std::string_view text, LineRole role,
                  std::span<const MatchSpan> matches) {
    if (withContext && anyPrinted && k != printed) sink.Break();
    sink.Line({path, numberOf(k, l.offset), text, role, matches});
    printed = k + 1;
    printedEnd = endOf(l);
    anyPrinted = true;
  };
  // A context line is printed only when its text can be written back; one
  // that cannot is left out, and the group breaks there.
  auto contextLine = [&](std::uint64_t k, const LineSpan& l) {
    const char* why = "";
    if (decoder_.Decode(doc_.kind, std::string_view(bytes ? bytes + l.offset : "", l.length), contextText_, why) ==
        LineDecoder::Result::Text)
      emit(k, l, contextText_, LineRole::Context, {});
  };
  // Context after the last hit: the lines from `printed` on, below `to`
  // (and no further than `limit`, the start of a line not to be reached).
  auto contextAfter = [&](std::uint64_t to, std::size_t limit) {
    std::uint64_t k = printed;
    for (std::size_t at = printedEnd; k < to && at < limit;) {
      const LineSpan l = LineFrom(doc_, at);
      if (isRest(l)) break;
      contextLine(k, l);
      if (l.eolLength == 0) break;
      at = endOf(l);
      ++k;
    }
  };
  // Context before hit i (beginning at `start`): up to `options_.before`
  // lines back, none already printed or passed by.
  std::vector<LineSpan> before;
  auto contextBefore = [&](std::uint64_t i, std::size_t start) {
    before.clear();
    for (std::size_t at = start; before.size() < options_.before && i - before.size() > printed && at > printedEnd;) {
      const LineSpan l = LineBefore(doc_, at, printedEnd);
      before.push_back(l);
      at = l.offset;
    }
    for (std::size_t n = before.size(); n-- > 0;) contextLine(i - 1 - n, before[n]);
  };

  std::uint64_t selected = 0;
  if (options_.maxCount && *options_.maxCount == 0) return;
  for (std::optional<LineSpan> candidate; (candidate = nextCandidate());) {
    const LineSpan l = *candidate;
    next = endOf(l);
    ended = l.eolLength == 0;
    if (knownIndex) linesBefore = *knownIndex;
    else linesBefore += CountLineEnds(doc_, counted, l.offset);
    counted = l.offset;
    const std::uint64_t i = linesBefore;  // the line's index, from 0
    // The lines the needle passed over hold no hit: context owed to the last.
    if (listing == Listing::Lines && withContext) contextAfter(std::min(i, afterEnd), l.offset);
    const std::string_view raw(bytes ? bytes + l.offset : "", l.length);
    const char* why = "";
    const LineDecoder::Result decoded = decoder_.Decode(doc_.kind, raw, text_, why);
    std::string kindName;
    if (decoded == LineDecoder::Result::Undecodable) {
      for (const char16_t* k = KanjiCodeName(doc_.kind); *k; ++k) kindName += static_cast<char>(*k);
      report.err += "tarnwick grep: " + path + "(" + std::to_string(i + 1) + "): " +
                    Translated(N_("cannot be decoded as {kind}; not searched"), {{"kind", kindName}}) + "\n";
      continue;
    }
    if (decoded == LineDecoder::Result::Unprintable) {
      // The results could not carry its text: named, never printed.
      report.err += "tarnwick grep: " + path + "(" + std::to_string(i + 1) + "): " +
                    Translated(N_("{why}; not searched"), {{"why", Translated(why)}}) + "\n";
      continue;
    }
    bool tooComplex = false;
    const std::optional<MatchSpan> first = matcher_.Find(text_, 0, &tooComplex);
    if (tooComplex) {
      report.err += "tarnwick grep: " + path + "(" + std::to_string(i + 1) +
                    "): " +
                    Translated(N_("the pattern is too costly to match on this line")) + "\n";
      report.failed = true;
      continue;
    }
    if (first.has_value() == options_.invert) {
      if (listing == Listing::Lines && i < afterEnd && !pathProblem && !isRest(l))
        emit(i, l, text_, LineRole::Context, {});
      continue;
    }

    if (pathProblem) {
      report.err += "tarnwick grep: " + path + ": " +
                    Translated(N_("the path {problem}; its matches are not shown"),
                               {{"problem", Translated(pathProblem)}}) +
                    "\n";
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
      if (options_.before > 0) contextBefore(i, l.offset);
      emit(i, l, text_, LineRole::Hit, matches_);
      afterEnd = i + 1 + options_.after;
    }
    if (options_.maxCount && selected >= *options_.maxCount) break;
  }
  if (listing == Listing::Lines && withContext) contextAfter(afterEnd, doc_.size + 1);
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
