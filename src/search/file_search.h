// Searching one file: its lines as `apply` reads them, decoded to UTF-8,
// matched, and printed in one of the result formats `apply` takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/converter.h"
#include "search/matcher.h"
#include "search/needle.h"
#include "search/result_printer.h"
#include "search/search_document.h"

namespace tarnwick::search {

enum class Listing {
  Lines,             // every selected line
  Count,             // path:count for each file with selected lines
  FilesWithMatches,  // the path of each file with selected lines
};

struct SearchOptions {
  bool invert = false;                   // -v
  std::optional<std::uint64_t> maxCount; // -m: selected lines per file
  OutputFormat format = OutputFormat::Paren;
  Listing listing = Listing::Lines;
  bool color = false;
  bool verbose = false;                  // name the files skipped as binary
  bool null = false;                     // colon: a NUL after each path
  // Characters that converters map two ways printed as the JIS table maps
  // them (CP932 81 60 as U+301C, not U+FF5E), as Emacs decodes them.
  bool jisVariants = false;
  std::uint64_t before = 0;              // -B: context lines before each hit
  std::uint64_t after = 0;               // -A: context lines after each hit
  // Threads one large file's hits may be looked for on at once.
  unsigned threads = 1;
};

// What the search of one file gives: its output and its messages, kept
// apart so that files searched at once are printed in order.
struct FileReport {
  std::string out;
  std::string err;
  std::uint64_t selected = 0;  // lines selected (matched, or not matched with -v)
  std::uint64_t results = 0;   // code-search: the matches VS Code counts
  bool failed = false;         // an error the exit status reports
};

// Decodes single lines as a document decodes them: through the conversion
// library from the file's charset to UTF-16, or UTF-16LE units as they are;
// then to UTF-8. One per thread.
class LineDecoder {
 public:
  enum class Result { Text, Undecodable, Unprintable };
  // `why` names an unprintable line's problem.
  Result Decode(KanjiCode kind, std::string_view raw, std::string& utf8, const char*& why);
  // In a file of a JIS-table charset (Shift_JIS, EUC-JP, ISO-2022-JP), give
  // each mapping variant as its JIS form (see mapping_variants.h).
  void SetJisVariants(bool on) { jisVariants_ = on; }

 private:
  bool jisVariants_ = false;
  Converter converters_[16];
  const CharsetMap* maps_[16] = {};
  std::string units_;
  std::u16string text_;
};

// Searches files one after another (one per thread).
class FileSearcher {
 public:
  // `prefilter`, when given, passes over files that cannot match without
  // deciding their kind.
  // `hints`, when given, names charsets for files, as `apply` takes them.
  FileSearcher(const SearchOptions& options, const Matcher& matcher, NeedleTable& needles,
               const Prefilter* prefilter = nullptr, const HintSource* hints = nullptr)
      : options_(options), matcher_(matcher), needles_(needles), prefilter_(prefilter), hints_(hints) {
    decoder_.SetJisVariants(options.jisVariants);
  }
  // `path` is read and printed as it is.
  void Search(const std::string& path, FileReport& report);

 private:
  // The search of the file as it was read.
  void SearchRead(const std::string& path, FileReport& report);
  const SearchOptions& options_;
  const Matcher& matcher_;
  NeedleTable& needles_;
  const Prefilter* prefilter_;
  const HintSource* hints_;
  SearchDocument doc_;
  LineDecoder decoder_;
  std::string text_;
  std::string contextText_;
  std::vector<MatchSpan> matches_;
};

}  // namespace tarnwick::search
