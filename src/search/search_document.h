// The one place where the search reads a document: a path gives the file's
// kind and its lines exactly as `apply` decides and splits them, or a
// failure. Everything else of the search works on what this gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detect/kanji_code.h"
#include "detect/kind_hint.h"
#include "document/text_file.h"

namespace tarnwick::search {

enum class [[nodiscard]] ReadOutcome {
  Text,      // kind and lines given
  NotText,   // decided as binary (KC_UNKNOWN, KC_BROKEN, KC_DATA): no lines
  Failed,    // could not be read; `problem` says why
  Passed,    // read, and the gate found that no line of it can match: not decided
};

// Asked of a file's bytes before its kind is decided: whether it is worth
// deciding at all.
class Prefilter;

struct SearchDocument {
  KanjiCode kind = KC_UNKNOWN;
  // The hint the file had (if any) and what became of it.
  std::optional<KindHint> hint;
  HintVerdict hintVerdict = HintVerdict::None;
  // The content after its signature, followed by the zero padding the
  // detectors read; line offsets count from `content`.
  const std::uint8_t* content = nullptr;
  std::size_t size = 0;
  // Its lines, split on the first request (a file the search finds nothing
  // in is never split).
  const std::vector<LineSpan>& Lines() {
    if (!split) {
      SplitIntoLines(content, size, kind, lines);
      split = true;
    }
    return lines;
  }
  std::vector<LineSpan> lines;
  bool split = false;
  // The file's bytes (signature and padding included); reused from file to file.
  std::unique_ptr<std::uint8_t[]> storage;
  std::size_t capacity = 0;
};

// `hints`, when given, is asked for the file's hint, as `apply` asks it.
ReadOutcome ReadSearchDocument(const std::string& path, SearchDocument& doc, std::string& problem,
                               const Prefilter* gate = nullptr, const HintSource* hints = nullptr);

}  // namespace tarnwick::search
