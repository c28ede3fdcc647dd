// The one place where the search reads a document: a path gives the file's
// kind and content exactly as `apply` decides them (the document's own
// decision), or a failure; and the lines of that content, found where they
// are needed, exactly where a document splits them. Everything else of the
// search works on what this gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "detect/kanji_code.h"
#include "detect/kind_hint.h"
#include "document/lf_line.h"
#include "document/line_index.h"

namespace tarnwick::search {

enum class [[nodiscard]] ReadOutcome {
  Text,      // kind and content given
  NotText,   // decided as binary (KC_UNKNOWN, KC_BROKEN, KC_DATA, or NUL bytes)
  Failed,    // could not be read; `problem` says why
  Passed,    // read, and the gate found that no line of it can match: not decided
};

// Asked of a file's bytes before its kind is decided: whether it is worth
// deciding at all.
class Prefilter;

struct LfCache {
  std::size_t searchedFrom = 1;  // nothing found yet
  std::size_t found = 0;         // the content's size when none
};

struct SearchDocument {
  KanjiCode kind = KC_UNKNOWN;
  // The hint the file had (if any) and what became of it.
  std::optional<KindHint> hint;
  HintVerdict hintVerdict = HintVerdict::None;
  // The whole file (signature included), followed by zero padding.
  const std::uint8_t* data = nullptr;
  std::size_t fileSize = 0;
  // The content after its signature; line offsets count from here.
  const std::uint8_t* content = nullptr;
  std::size_t size = 0;

  // The LF-numbered look-up of the content, made on the first request.
  const LfLineIndex& LfLines() {
    if (!lfLines) lfLines.emplace(data, fileSize, kind);
    return *lfLines;
  }
  std::optional<LfLineIndex> lfLines;

  // The LF last found and where the search for it began: no LF lies
  // between, so a file of lines ending in CR alone is not searched to its
  // end for an LF at every line. (A thread of its own keeps its own.)
  mutable LfCache lfCache;

  // The file's bytes; reused from file to file, never cleared.
  std::unique_ptr<std::uint8_t[]> storage;
  std::size_t capacity = 0;
  // A large file is mapped instead (with zero pages after it), so that it
  // is neither copied nor held twice. Another program may cut the file
  // while it is read: what lay past its new end then reads as zeros, and
  // Cut() says so, so that nothing read from it is given as its content.
  struct Mapping {
    void* area = nullptr;
    std::size_t span = 0;
    int guard = -1;
    bool Cut() const;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { Release(); }
    void Release();
  } mapping;
};

// A file larger than a document holds is refused before it is read; so is
// anything but a regular file. `hints`, when given, is asked for the file's
// hint, as `apply` asks it.
ReadOutcome ReadSearchDocument(const std::string& path, SearchDocument& doc, std::string& problem,
                               const Prefilter* gate = nullptr, const HintSource* hints = nullptr);

// The line that begins at `start` (a line start: 0, or just after a line
// end), as SplitIntoLines gives it. The line after the last line end is the
// last; it has no line end.
LineSpan LineFrom(const SearchDocument& doc, std::size_t start, LfCache* cache = nullptr);
// The line that holds the content's byte at `offset` (below size, not a
// line end's byte), looking back no further than `floor`, a line start at
// or before it.
LineSpan LineAt(const SearchDocument& doc, std::size_t offset, std::size_t floor, LfCache* cache = nullptr);
// The line before the one that begins at `start` (above `floor`, a line
// start at or before the line asked for).
LineSpan LineBefore(const SearchDocument& doc, std::size_t start, std::size_t floor);
// The line ends between two line starts.
std::uint64_t CountLineEnds(const SearchDocument& doc, std::size_t from, std::size_t to);

}  // namespace tarnwick::search
