// The code page 932 and eucJP-ms repertoires and the byte-order votes over
// them. The sets come from a generated table of runs, turned into bitmaps at
// compile time, so membership is one load and a shift.
#include "detect/repertoire.h"

#include <cstddef>

#include "detect/repertoire_bitmap.h"

namespace tarnwick {
namespace repertoire {
namespace {

struct UnitRun {
  std::uint16_t first;
  std::uint16_t last;
};

#include "detect/repertoire_tables.inc"

template <std::size_t N>
constexpr Bitmap BuildBitmap(const UnitRun (&runs)[N]) {
  Bitmap bits{};
  for (const UnitRun& run : runs)
    for (unsigned u = run.first; u <= run.last; ++u) bits[u >> 6] |= std::uint64_t{1} << (u & 63u);
  return bits;
}

// The generator writes maximal runs in ascending order; a hand edit or a
// broken generator that breaks this shows up here rather than as a wrong vote.
template <std::size_t N>
constexpr bool RunsAreMaximalAndAscending(const UnitRun (&runs)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (runs[i].first > runs[i].last) return false;
    if (i > 0 && runs[i].first <= runs[i - 1].last + 1u) return false;
  }
  return true;
}
static_assert(RunsAreMaximalAndAscending(kCp932Runs));
static_assert(RunsAreMaximalAndAscending(kEucJpMsRuns));

}  // namespace

extern constexpr Bitmap kCp932Bitmap = BuildBitmap(kCp932Runs);
extern constexpr Bitmap kEucJpMsBitmap = BuildBitmap(kEucJpMsRuns);

}  // namespace repertoire

namespace {

// One family of votes, identical for both sets but for the bitmap they read.
template <const repertoire::Bitmap& kSet>
struct Votes {
  static char BigEndian(std::uint16_t unit) { return repertoire::Contains(kSet, unit) ? 'B' : 0; }

  static char LittleEndian(std::uint16_t unit) {
    return repertoire::Contains(kSet, repertoire::Swapped(unit)) ? 'L' : 0;
  }

  // A settled chain keeps its letter, whose case tells a mark ('b', 'l') from
  // votes ('B', 'L'), and ends with 'n' at the first unit that is not a member
  // in its order. An unsettled chain settles only on a unit that is a member
  // in exactly one order.
  static char ByteOrder(std::uint16_t unit, char hint) {
    if (hint == 'B' || hint == 'b') return BigEndian(unit) ? hint : 'n';
    if (hint == 'L' || hint == 'l') return LittleEndian(unit) ? hint : 'n';
    const char big = BigEndian(unit);
    const char little = LittleEndian(unit);
    if ((big != 0) == (little != 0)) return 0;
    return big != 0 ? big : little;
  }
};

using Cp932Votes = Votes<repertoire::kCp932Bitmap>;
using EucJpMsVotes = Votes<repertoire::kEucJpMsBitmap>;

}  // namespace

int IsCp932Char(std::uint16_t unit) { return repertoire::Contains(repertoire::kCp932Bitmap, unit) ? 1 : 0; }
int IsEucJpMsChar(std::uint16_t unit) { return repertoire::Contains(repertoire::kEucJpMsBitmap, unit) ? 1 : 0; }

namespace Cp932Set {
char BigEndianVote(std::uint16_t unit) { return Cp932Votes::BigEndian(unit); }
char LittleEndianVote(std::uint16_t unit) { return Cp932Votes::LittleEndian(unit); }
char ByteOrderVote(std::uint16_t unit, char hint) { return Cp932Votes::ByteOrder(unit, hint); }
}  // namespace Cp932Set

namespace EucJpMsSet {
char BigEndianVote(std::uint16_t unit) { return EucJpMsVotes::BigEndian(unit); }
char LittleEndianVote(std::uint16_t unit) { return EucJpMsVotes::LittleEndian(unit); }
char ByteOrderVote(std::uint16_t unit, char hint) { return EucJpMsVotes::ByteOrder(unit, hint); }
}  // namespace EucJpMsSet

}  // namespace tarnwick
