// The code page 932 and eucJP-ms repertoires: their size and shape, the code
// points that tell them apart, the byte-order votes, and the generated table
// being exactly what its generator writes today.
#include "detect/repertoire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace tarnwick::testing {
namespace {

using UnitSpan = std::pair<unsigned, unsigned>;
using MemberFn = int (*)(std::uint16_t);

// Asks member about each 16-bit value in ascending order and joins neighbours, so the runs come
// out sorted, disjoint and with at least one non-member between two of them. The tests below rely
// on that form when they count or compare runs.
std::vector<UnitSpan> RunsOf(MemberFn member) {
  std::vector<UnitSpan> runs;
  // The counter has to be wider than 16 bits: a std::uint16_t would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (unsigned u = 0; u < 0x10000; ++u) {
    if (!member(static_cast<std::uint16_t>(u))) continue;
    // As u rises, the last run alone can still grow: in code page 932, 0x00A8 extends the run
    // begun at 0x00A7, while 0x00B0 starts a new one.
    if (!runs.empty() && runs.back().second + 1 == u)
      runs.back().second = u;
    else
      runs.emplace_back(u, u);
  }
  return runs;
}

std::size_t MembersOf(const std::vector<UnitSpan>& runs) {
  std::size_t n = 0;
  // Both ends belong to the run, hence the 1: {0x0391, 0x03A1} holds 17 units.
  for (const UnitSpan& r : runs) n += r.second - r.first + 1;
  return n;
}

// The size and the number of runs complement each other: a member exchanged for an isolated unit
// elsewhere leaves the size alone but can change the run count.
TEST(RepertoireTest, SizesAndRunsOfBothSets) {
  const std::vector<UnitSpan> cp932 = RunsOf(IsCp932Char);
  const std::vector<UnitSpan> eucJpMs = RunsOf(IsEucJpMsChar);
  EXPECT_EQ(MembersOf(cp932), 7516u);
  EXPECT_EQ(cp932.size(), 4247u);
  EXPECT_EQ(MembersOf(eucJpMs), 15180u);
  EXPECT_EQ(eucJpMs.size(), 4324u);

  // No surrogate is a member; apart from U+007F code page 932 lies inside
  // eucJP-ms, which has 7,665 members more.
  int cp932Only = 0, eucJpMsOnly = 0;
  for (unsigned u = 0; u < 0x10000; ++u) {
    const auto unit = static_cast<std::uint16_t>(u);
    if (u >= 0xD800 && u <= 0xDFFF) {
      // The bitwise OR is 0 when both answers are 0, so one expectation covers both sets.
      EXPECT_EQ(IsCp932Char(unit) | IsEucJpMsChar(unit), 0) << std::hex << u;
    }
    cp932Only += IsCp932Char(unit) && !IsEucJpMsChar(unit);
    eucJpMsOnly += IsEucJpMsChar(unit) && !IsCp932Char(unit);
  }
  // The totals must fit together: 7,516 less 1 and 15,180 less 7,665 both leave 7,515 shared
  // members.
  EXPECT_EQ(cp932Only, 1);
  EXPECT_EQ(eucJpMsOnly, 7665);
}

// Comparing whole runs pins the gaps as well as the members: one run ending at 0x03A1 and the next
// starting at 0x03A3 means that 0x03A2 is in no run.
TEST(RepertoireTest, FirstAndLastRuns) {
  const std::vector<UnitSpan> cp932 = RunsOf(IsCp932Char);
  const std::vector<UnitSpan> eucJpMs = RunsOf(IsEucJpMsChar);
  const std::vector<UnitSpan> cp932First = {{0x0001, 0x007F}, {0x00A7, 0x00A8}, {0x00B0, 0x00B1}, {0x00B4, 0x00B4},
                                       {0x00B6, 0x00B6}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x0391, 0x03A1},
                                       {0x03A3, 0x03A9}, {0x03B1, 0x03C1}, {0x03C3, 0x03C9}, {0x0401, 0x0401}};
  const std::vector<UnitSpan> cp932Last = {{0x9F9C, 0x9F9D}, {0x9FA0, 0x9FA0}, {0xF929, 0xF929}, {0xF9DC, 0xF9DC},
                                      {0xFA0E, 0xFA2D}, {0xFF01, 0xFF5E}, {0xFF61, 0xFF9F}, {0xFFE0, 0xFFE5}};
  // The first run stops at 0x007E where that of code page 932 goes on to 0x007F; this is the
  // single unit that cp932Only counts above.
  const std::vector<UnitSpan> eucFirst = {{0x0001, 0x007E}, {0x00A1, 0x00A1}, {0x00A4, 0x00A4}, {0x00A7, 0x00AA},
                                     {0x00AE, 0x00B1}, {0x00B4, 0x00B4}, {0x00B6, 0x00B6}, {0x00B8, 0x00B8},
                                     {0x00BA, 0x00BA}, {0x00BF, 0x00CF}, {0x00D1, 0x0113}};
  // The run from 0xE000 to 0xE757 has no counterpart in cp932Last and alone supplies 1,880 of the
  // 7,665 extra members.
  const std::vector<UnitSpan> eucLast = {{0x9FA5, 0x9FA5}, {0xE000, 0xE757}, {0xF929, 0xF929}, {0xF9DC, 0xF9DC},
                                    {0xFA0E, 0xFA2D}, {0xFF01, 0xFF5E}, {0xFF61, 0xFF9F}, {0xFFE0, 0xFFE5}};
  // n must not exceed runs.size(), or the iterator leaves the vector. The callers pass the length
  // of the expected list, so a list can be extended without touching the comparison.
  auto head = [](const std::vector<UnitSpan>& runs, std::size_t n) { return std::vector<UnitSpan>(runs.begin(), runs.begin() + n); };
  auto tail = [](const std::vector<UnitSpan>& runs, std::size_t n) { return std::vector<UnitSpan>(runs.end() - n, runs.end()); };
  EXPECT_EQ(head(cp932, cp932First.size()), cp932First);
  EXPECT_EQ(tail(cp932, cp932Last.size()), cp932Last);
  EXPECT_EQ(head(eucJpMs, eucFirst.size()), eucFirst);
  EXPECT_EQ(tail(eucJpMs, eucLast.size()), eucLast);
}

TEST(RepertoireTest, TellingCodePoints) {
  // All units of a row share one pair of answers. These are compared as numbers, so a member has
  // to yield exactly 1, not just something non-zero.
  struct Case {
    std::vector<unsigned> units;
    int cp932, eucJpMs;
    const char* why;
  } const cases[] = {
      {{0x0000}, 0, 0, "NUL is in neither"},
      {{0x0001, 0x007E}, 1, 1, "C0 and ASCII"},
      {{0x007F}, 1, 0, "DEL is a code page 932 character only"},
      {{0x0080, 0x009F, 0x00A0}, 0, 0, "C1 controls and NBSP are not text"},
      {{0x00A2, 0x00A3, 0x00AC, 0x00A6}, 0, 0, "JIS X 0208 signs map to their fullwidth forms"},
      {{0x00A5, 0x203E}, 0, 0, "yen and overline are one-way mappings of 5C and 7E"},
      {{0x2014, 0x2016, 0x2212, 0x301C}, 0, 0, "the JIS-table choices are not the Microsoft ones"},
      {{0x2015, 0x2225, 0xFF0D, 0xFF5E, 0xFFE0, 0xFFE1, 0xFFE2, 0xFFE4}, 1, 1, "the Microsoft choices"},
      {{0x3042, 0x4E00}, 1, 1, "hiragana and a common kanji"},
      {{0x4E02}, 0, 1, "JIS X 0212 only"},
      {{0xE000, 0xE3AB, 0xE3AC, 0xE757}, 0, 1, "user-defined areas: eucJP-ms only"},
      {{0xE758}, 0, 0, "just past the user-defined areas"},
      {{0xF8F0, 0xF8F1, 0xF8F2, 0xF8F3}, 0, 0, "vendor mappings of stray single bytes"},
      {{0xFF61, 0xFF9F}, 1, 1, "ends of half-width katakana"},
      {{0xFFA0}, 0, 0, "just past half-width katakana"},
      {{0xD800, 0xDFFF, 0xFFFF}, 0, 0, "surrogates and a non-character"},
  };
  for (const Case& c : cases) {
    for (unsigned u : c.units) {
      const auto unit = static_cast<std::uint16_t>(u);
      EXPECT_EQ(IsCp932Char(unit), c.cp932) << std::hex << "U+" << u << ": " << c.why;
      EXPECT_EQ(IsEucJpMsChar(unit), c.eucJpMs) << std::hex << "U+" << u << ": " << c.why;
    }
  }
}

// Holds the functions of one repertoire as plain pointers, so that the same loops can check both;
// name tells them apart in failure messages.
struct Family {
  const char* name;
  MemberFn member;
  char (*big)(std::uint16_t);
  char (*little)(std::uint16_t);
  char (*byteOrder)(std::uint16_t, char);
};

// The order matters: the counts in the exhaustive test below are indexed in step with this array.
const Family kFamilies[] = {
    {"Cp932Set", IsCp932Char, Cp932Set::BigEndianVote, Cp932Set::LittleEndianVote, Cp932Set::ByteOrderVote},
    {"EucJpMsSet", IsEucJpMsChar, EucJpMsSet::BigEndianVote, EucJpMsSet::LittleEndianVote,
     EucJpMsSet::ByteOrderVote},
};

// Each row must get the same vote from both repertoires, so a unit on which they differ, such as
// 0x0082 with hint 0 (0 against 'L'), cannot be a row here.
TEST(RepertoireTest, VotesOnBytePairs) {
  // The unit is the two file bytes with the first as the high half.
  struct Case {
    std::uint16_t unit;
    // The chain's letter so far: 0 while unsettled, upper case once a vote settled it, lower case
    // when a mark started it.
    char hint;
    // The chain's next letter; 'n' means that it has ended, while 0 leaves it open for a later
    // unit to settle.
    char vote;
    const char* why;
  } const cases[] = {
      {0x0041, 0, 'B', "00 41: 'A' big-endian"},
      {0x4100, 0, 'L', "41 00: 'A' little-endian"},
      {0x3042, 0, 'B', "30 42: hiragana a big-endian (0x4230 is no member)"},
      {0x0030, 0, 0, "00 30: a member both ways does not settle"},
      {0x3000, 0, 0, "30 00: the same, the other way round"},
      {0x0D0A, 0, 0, "0D 0A: a member neither way does not settle"},
      {0x8140, 0, 0, "81 40: a Shift_JIS space, a member neither way"},
      {0x0D0A, 'B', 'n', "a settled chain ends at a non-member"},
      {0x8140, 'l', 'n', "so does a chain that started at a mark"},
      {0x3042, 'b', 'b', "after a mark the letter stays lower case"},
      {0x3042, 'B', 'B', "a settled chain keeps its letter"},
      {0x3042, 'L', 'n', "0x4230 is no member, so little-endian ends"},
      {0x4230, 'l', 'l', "read little-endian it is hiragana a"},
      {0x0030, 'L', 'L', "a member both ways keeps either order"},
      {0x0041, 'x', 'B', "any other hint votes afresh"},
  };
  for (const Family& f : kFamilies)
    for (const Case& c : cases)
      EXPECT_EQ(f.byteOrder(c.unit, c.hint), c.vote) << f.name << ": " << c.why;
}

// Ties the votes to plain membership over all 65,536 units: the big-endian vote looks at the unit
// as it stands, the little-endian one at the unit with its bytes swapped.
TEST(RepertoireTest, UnitsThatAreMembersInBothOrdersNeverSettle) {
  const int expected[] = {848, 3519};
  for (int i = 0; i < 2; ++i) {
    const Family& f = kFamilies[i];
    int both = 0;
    for (unsigned u = 0; u < 0x10000; ++u) {
      const auto unit = static_cast<std::uint16_t>(u);
      // The left shift runs past 16 bits and the cast drops the excess: 0x3042 becomes 0x304230,
      // then 0x4230.
      const auto swapped = static_cast<std::uint16_t>((u >> 8) | (u << 8));
      EXPECT_EQ(f.big(unit), f.member(unit) ? 'B' : 0) << f.name << std::hex << " " << u;
      EXPECT_EQ(f.little(unit), f.member(swapped) ? 'L' : 0) << f.name << std::hex << " " << u;
      // Both partners of a swapped pair are counted, so 0x0030 and 0x3000 add two, while a unit
      // with two equal bytes adds at most one.
      if (f.member(unit) && f.member(swapped)) {
        ++both;
        EXPECT_EQ(f.byteOrder(unit, 0), 0) << f.name << std::hex << " " << u;
      }
    }
    EXPECT_EQ(both, expected[i]) << f.name;
  }
}

TEST(RepertoireTest, CheckedInTableIsWhatTheGeneratorWrites) {
  TempDir dir;
  // The generator writes into the temporary directory, so the checked-in table stays as it is and
  // can serve as the other side of the comparison.
  const std::string out = dir / "repertoire_tables.inc";
  const std::string command = std::string(TARNWICK_TOOL_DIR) + "/gen_repertoires " + out;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string fresh = ReadBytes(out);
  const std::string checkedIn = ReadBytes(std::string(TARNWICK_SOURCE_DIR) + "/src/detect/repertoire_tables.inc");
  // Without this check, two empty strings would compare equal and the test would pass with nothing
  // compared.
  ASSERT_FALSE(fresh.empty());
  // Comparing inside EXPECT_TRUE keeps both tables out of the failure message, which EXPECT_EQ
  // would print.
  EXPECT_TRUE(fresh == checkedIn) << "rerun tools/gen_repertoires to refresh src/detect/repertoire_tables.inc";
  // Searching backwards from position 0 can match at the very start only, so the result is 0 or
  // npos.
  EXPECT_EQ(fresh.rfind("// Generated by tools/gen_repertoires.cpp", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::testing
