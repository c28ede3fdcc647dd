// The two Japanese repertoires that tell UTF-16 without a byte-order mark
// from other bytes, and in which byte order: the characters of code page 932
// and of eucJP-ms, as sets of UTF-16 code units with O(1) membership.
#pragma once

#include <cstdint>

namespace tarnwick {

int IsCp932Char(std::uint16_t unit);
int IsEucJpMsChar(std::uint16_t unit);

// Votes on a unit read big-endian from two file bytes: 'B' (66) when the unit
// is a member as read, 'L' (76) when it is with its bytes exchanged; the
// byte-order vote keeps a settled letter ('B', 'b', 'L', 'l') while units stay
// members in that order and gives 'n' at the first that is not.
namespace Cp932Set {
char BigEndianVote(std::uint16_t unit);
char LittleEndianVote(std::uint16_t unit);
char ByteOrderVote(std::uint16_t unit, char hint);
}  // namespace Cp932Set

namespace EucJpMsSet {
char BigEndianVote(std::uint16_t unit);
char LittleEndianVote(std::uint16_t unit);
char ByteOrderVote(std::uint16_t unit, char hint);
}  // namespace EucJpMsSet

}  // namespace tarnwick
