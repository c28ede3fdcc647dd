// grep, rg and git grep number a file's lines by LF alone; a document counts
// CR, LF and CR LF. This finds which line of the document an LF-numbered
// result names, or says why none can be named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detect/kanji_code.h"

namespace tarnwick {

enum class LfLineStatus {
  Found,       // the LF-line is exactly one line of the document
  NoSuchLine,  // the file has fewer LF-lines
  CrLineEnds,  // the LF-line holds a CR that ends a line of its own
};

struct LfLineMatch {
  LfLineStatus status = LfLineStatus::NoSuchLine;
  std::uint32_t line = 0;  // the document's 1-based line number when Found
};

// The LF ends of one file's content, found once so that every result naming
// the file is looked up without reading it again. The content is the whole
// file, signature included; the kind says whether it is read as bytes or as
// 16-bit units (and in which order), where the LF is the unit 0x000A.
class LfLineIndex {
 public:
  LfLineIndex(const std::uint8_t* content, std::size_t size, KanjiCode kind);

  // LF-line N (1-based) is the content between the (N-1)-th and the N-th LF,
  // or the end of the content for the line after the last LF.
  LfLineMatch Find(std::uint32_t lfNumber) const;

 private:
  struct LfEnd {
    std::size_t lf;            // unit index of the LF
    std::uint32_t crsBefore;   // CRs before it that end lines of their own
  };
  std::vector<LfEnd> ends_;
  std::uint32_t crsTotal_ = 0;  // the same for the whole content
};

// One look-up without keeping the index.
LfLineMatch FindLfLine(const std::uint8_t* content, std::size_t size, KanjiCode kind, std::uint32_t lfNumber);

}  // namespace tarnwick
