// Searching one file for `tarnwick replace`: its lines read as `apply`
// reads them, each matching line with its matches and what replaces them,
// and the line's bytes as read, so that the run can tell whether the file
// still holds them when it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/file_search.h"
#include "search/replacement.h"

namespace tarnwick::search {

struct LineChange {
  std::uint32_t number = 0;  // counted as apply counts (CR, LF and CR LF)
  std::string bytes;         // the line as read, in the file's charset, without its line end
  std::string text;          // the line's text (UTF-8)
  std::vector<LineReplacement> replacements;  // offsets into `text`
};

struct FileChanges {
  KanjiCode kind = KC_UNKNOWN;
  std::vector<LineChange> lines;  // lines whose text the replacements change
  std::string err;                // messages, one a line
  bool failed = false;            // an error the exit status reports
};

class ReplaceSearcher {
 public:
  ReplaceSearcher(const Matcher& matcher, const ReplacementTemplate& replacement, bool preserveCase,
                  NeedleTable& needles, const Prefilter* prefilter, const HintSource* hints, bool verbose)
      : matcher_(matcher),
        replacement_(replacement),
        preserveCase_(preserveCase),
        needles_(needles),
        prefilter_(prefilter),
        hints_(hints),
        verbose_(verbose) {}
  void Search(const std::string& path, FileChanges& out);

 private:
  // The search of the file as it was read.
  void SearchRead(const std::string& path, FileChanges& out);
  const Matcher& matcher_;
  const ReplacementTemplate& replacement_;
  bool preserveCase_;
  NeedleTable& needles_;
  const Prefilter* prefilter_;
  const HintSource* hints_;
  bool verbose_;
  SearchDocument doc_;
  LineDecoder decoder_;
  std::string text_;
};

}  // namespace tarnwick::search
