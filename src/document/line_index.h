// Where the lines of a content lie, without a record per line: the start of
// every `blockLines`-th line, found in one pass, and a cursor at the line
// last found. Line N is found by scanning line ends from the nearer of its
// block's start and the cursor; grep results mostly ascend, so the next line
// asked for is usually the same one or a few line ends past the cursor.
//
// Line ends are CR, LF and CR LF in the content's own units: bytes for the
// byte kinds, whole 16-bit units (in their byte order) for UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detect/kanji_code.h"

namespace tarnwick {

// One line of a content as a document splits it: `length` bytes from
// `offset`, then `eolLength` bytes of its own line end.
struct LineSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t eolLength = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

class LineIndex {
 public:
  static constexpr std::uint32_t kDefaultBlockLines = 1024;

  // Indexes the lines of `size` bytes at `content` that begin at `first`
  // (after a signature; for UTF-16 an even offset). Offsets count from
  // `content`. The content must stay where it is while the index is used.
  // Empty content (or none) has one empty line.
  void Build(const std::uint8_t* content, std::size_t size, std::size_t first, KanjiCode kind,
             std::uint32_t blockLines = kDefaultBlockLines);
  // No lines at all.
  void Clear();

  std::size_t count() const { return count_; }
  // Line `index` (counting from 0, below count()).
  LineSpan Find(std::size_t index) const;
  // Memory the index holds, in bytes: a few per block, none per line.
  std::size_t footprint() const { return starts_.capacity() * sizeof(std::uint32_t); }

 private:
  const std::uint8_t* content_ = nullptr;
  std::size_t size_ = 0;
  KanjiCode kind_ = KC_UNKNOWN;
  std::uint32_t blockLines_ = kDefaultBlockLines;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> starts_;  // starts_[k]: the offset of line k * blockLines_
  // The line last found (none yet: count_) and where it lies.
  mutable std::size_t cursorLine_ = 0;
  mutable LineSpan cursor_;
};

// Splits a content (its signature already set aside) into lines exactly as a
// document of this kind does; offsets count from p. Empty content gives one
// empty line.
void SplitIntoLines(const std::uint8_t* p, std::size_t length, KanjiCode kind, std::vector<LineSpan>& out);

}  // namespace tarnwick
