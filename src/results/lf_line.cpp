// LF-numbered lines mapped onto a document's lines.
#include "results/lf_line.h"

#include <algorithm>

namespace tarnwick {

LfLineIndex::LfLineIndex(const std::uint8_t* content, std::size_t size, KanjiCode kind, std::uint32_t sampleEvery)
    : sampleEvery_(std::max<std::uint32_t>(sampleEvery, 1)) {
  if (!content) size = 0;
  // The signature holds no line end; skipping it keeps UTF-16 units aligned.
  const std::size_t from = std::min<std::size_t>(SignatureLength(kind), size);
  wide_ = IsUtf16Kind(kind);
  valueAt_ = wide_ && !IsUtf16LittleEndian(kind) ? 1 : 0;
  unitCount_ = (size - from) / (wide_ ? 2 : 1);  // an odd last byte is no unit
  units_ = content ? content + from : nullptr;
  std::uint32_t crs = 0;
  std::size_t lastLf = 0;
  for (std::size_t i = 0; i < unitCount_; ++i) {
    const unsigned u = Unit(i);
    if (u == 0x0A) {
      if (lfCount_ % sampleEvery_ == 0) samples_.push_back({i, crs});
      ++lfCount_;
      lastLf = i;
    } else if (u == 0x0D && !(i + 1 < unitCount_ && Unit(i + 1) == 0x0A)) {
      ++crs;  // a CR not followed by LF ends a line of the document
    }
  }
  crsTotal_ = crs;
  // The line after the last LF exists only when something follows that LF
  // (an odd last byte of UTF-16 included): grep prints no line for an empty
  // end, and a result for it names no line of the file.
  const std::size_t bytesAfter = (size - from) - (lfCount_ == 0 ? 0 : (lastLf + 1) * (wide_ ? 2 : 1));
  lastLineExists_ = bytesAfter > 0;
}

unsigned LfLineIndex::Unit(std::size_t i) const {
  if (!wide_) return units_[i];
  const std::uint8_t value = units_[2 * i + valueAt_], other = units_[2 * i + 1 - valueAt_];
  return other == 0 ? value : 0x100u;  // anything but CR or LF
}

LfLineIndex::LfEnd LfLineIndex::Nth(std::size_t k) const {
  LfEnd at = samples_[k / sampleEvery_];
  std::size_t number = k / sampleEvery_ * sampleEvery_;
  if (cursorSet_ && cursorNumber_ > number && cursorNumber_ <= k) {
    at = cursor_;
    number = cursorNumber_;
  }
  // Walk on to the next LF, counting the lone CRs on the way, until LF k.
  for (std::size_t i = at.lf + 1; number < k; ++i) {
    const unsigned u = Unit(i);
    if (u == 0x0A) {
      at.lf = i;
      ++number;
    } else if (u == 0x0D && !(i + 1 < unitCount_ && Unit(i + 1) == 0x0A)) {
      ++at.crsBefore;
    }
  }
  cursor_ = at;
  cursorNumber_ = k;
  cursorSet_ = true;
  return at;
}

LfLineMatch LfLineIndex::Find(std::uint32_t lfNumber) const {
  // N - 1 LFs lie before line N; line N ends at the N-th LF or, for the line
  // after the last LF, at the end of the content.
  if (lfNumber == 0 || lfNumber - 1 > lfCount_ || (lfNumber - 1 == lfCount_ && !lastLineExists_))
    return {LfLineStatus::NoSuchLine, 0};
  const std::size_t before = lfNumber - 1;
  const std::uint32_t crsAtStart = before == 0 ? 0 : Nth(before - 1).crsBefore;
  const std::uint32_t crsAtEnd = before < lfCount_ ? Nth(before).crsBefore : crsTotal_;
  if (crsAtEnd != crsAtStart) return {LfLineStatus::CrLineEnds, 0};
  // Every LF before the start ended one line, and so did every lone CR.
  const std::uint64_t line = static_cast<std::uint64_t>(before) + crsAtStart + 1;
  if (line > 0xFFFFFFFFull) return {LfLineStatus::NoSuchLine, 0};
  return {LfLineStatus::Found, static_cast<std::uint32_t>(line)};
}

LfLineMatch FindLfLine(const std::uint8_t* content, std::size_t size, KanjiCode kind, std::uint32_t lfNumber) {
  return LfLineIndex(content, size, kind).Find(lfNumber);
}

}  // namespace tarnwick
