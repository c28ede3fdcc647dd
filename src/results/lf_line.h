// grep, rg and git grep number a file's lines by LF alone; a document counts
// CR, LF and CR LF. This finds which line of the document an LF-numbered
// result names, or says why none can be named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detect/kanji_code.h"

namespace tarnwick {

enum class [[nodiscard]] LfLineStatus {
  Found,       // the LF-line is exactly one line of the document
  NoSuchLine,  // the file has fewer LF-lines
  CrLineEnds,  // the LF-line holds a CR that ends a line of its own
};

struct LfLineMatch {
  LfLineStatus status = LfLineStatus::NoSuchLine;
  std::uint32_t line = 0;  // the document's 1-based line number when Found
};

// The LF ends of one file's content, counted once so that every result
// naming the file is looked up without reading all of it again: every
// `sampleEvery`-th LF is kept, with the lone CRs before it, and an LF
// between two kept ones is found by walking on from the nearer of the kept
// one before it and the last one found. The content is the whole file,
// signature included, and must stay where it is while the index is used;
// the kind says whether it is read as bytes or as 16-bit units (and in which
// order), where the LF is the unit 0x000A.
class LfLineIndex {
 public:
  LfLineIndex(const std::uint8_t* content, std::size_t size, KanjiCode kind, std::uint32_t sampleEvery = 1024);

  // LF-line N (1-based) is the content between the (N-1)-th and the N-th LF,
  // or the rest of the content for the line after the last LF, which is
  // no line when nothing follows that LF.
  LfLineMatch Find(std::uint32_t lfNumber) const;

 private:
  struct LfEnd {
    std::size_t lf = 0;            // unit index of the LF
    std::uint32_t crsBefore = 0;   // CRs before it that end lines of their own
  };
  unsigned Unit(std::size_t i) const;
  // LF number k (counting from 0, below lfCount_).
  LfEnd Nth(std::size_t k) const;

  const std::uint8_t* units_ = nullptr;  // the content after its signature
  std::size_t unitCount_ = 0;
  bool wide_ = false;
  std::size_t valueAt_ = 0;
  std::uint32_t sampleEvery_ = 1024;
  std::vector<LfEnd> samples_;  // LF number k * sampleEvery_
  std::size_t lfCount_ = 0;
  std::uint32_t crsTotal_ = 0;  // lone CRs in the whole content
  bool lastLineExists_ = false;  // bytes follow the last LF
  // The LF last found and its number.
  mutable LfEnd cursor_;
  mutable std::size_t cursorNumber_ = 0;
  mutable bool cursorSet_ = false;
};

// One look-up without keeping the index.
LfLineMatch FindLfLine(const std::uint8_t* content, std::size_t size, KanjiCode kind, std::uint32_t lfNumber);

}  // namespace tarnwick
