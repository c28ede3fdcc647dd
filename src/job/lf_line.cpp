// LF-numbered lines mapped onto a document's lines.
#include "job/lf_line.h"

#include <algorithm>

namespace tarnwick {

LfLineIndex::LfLineIndex(const std::uint8_t* content, std::size_t size, KanjiCode kind) {
  if (!content) size = 0;
  // The signature holds no line end; skipping it keeps UTF-16 units aligned.
  const std::size_t from = std::min<std::size_t>(SignatureLength(kind), size);
  const bool wide = IsUtf16Kind(kind);
  const std::size_t width = wide ? 2 : 1;
  const std::size_t valueAt = wide && !IsUtf16LittleEndian(kind) ? 1 : 0;
  const std::size_t units = (size - from) / width;  // an odd last byte is no unit
  const std::uint8_t* p = content ? content + from : nullptr;
  auto unit = [&](std::size_t i) -> unsigned {
    if (!wide) return p[i];
    const std::uint8_t value = p[2 * i + valueAt], other = p[2 * i + 1 - valueAt];
    return other == 0 ? value : 0x100u;  // anything but CR or LF
  };
  std::uint32_t crs = 0;
  for (std::size_t i = 0; i < units; ++i) {
    const unsigned u = unit(i);
    if (u == 0x0A) {
      ends_.push_back({i, crs});
    } else if (u == 0x0D && !(i + 1 < units && unit(i + 1) == 0x0A)) {
      ++crs;  // a CR not followed by LF ends a line of the document
    }
  }
  crsTotal_ = crs;
}

LfLineMatch LfLineIndex::Find(std::uint32_t lfNumber) const {
  // N - 1 LFs lie before line N; line N ends at the N-th LF or, for the line
  // after the last LF, at the end of the content.
  if (lfNumber == 0 || lfNumber - 1 > ends_.size()) return {LfLineStatus::NoSuchLine, 0};
  const std::size_t before = lfNumber - 1;
  const std::uint32_t crsAtStart = before == 0 ? 0 : ends_[before - 1].crsBefore;
  const std::uint32_t crsAtEnd = before < ends_.size() ? ends_[before].crsBefore : crsTotal_;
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
