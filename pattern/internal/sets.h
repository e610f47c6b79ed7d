// The position sets of one search: for the current chain and search text,
// the positions each kind of step accepts, and where the text repeats the
// text of a group. Before and After carry a set of positions over one step.
#pragma once

#ifndef VELTA_PATTERN_INTERNAL
#error "pattern/internal/ belongs to the pattern matcher: link pattern_internal to reach it"
#endif

#include <array>
#include <cstdint>

#include "chain.h"
#include "positions.h"

namespace pat::internal {

// For a few starts, how far the text from each position agrees with the
// text from that start; the least recently asked for is replaced. With it,
// the positions in order of agreement, longest first, and the last set of
// copies taken from it, which the next length asked for adjusts: a repeat
// before a group's close asks for one length after the other.
inline constexpr int kLcpRows = 4;

struct LcpRow {
  int Start = -1;
  std::uint32_t Used = 0;
  std::array<std::int16_t, Positions::kLast + 1> Agree{};    // by position, 1 to n + 1
  std::array<std::int16_t, Positions::kLast + 1> Order{};    // positions 1 to n
  std::array<std::int16_t, Positions::kLast + 2> AtLeast{};  // [l]: positions agreeing l or more
  int Count = 0;                                             // Order's first Count are in Copies
  Positions Copies;
};

struct SetsState {
  std::array<Positions, kAcceptSets> Accepts{};  // by a step's Accepts
  Positions All;                                 // 1 to n + 1
  Positions First;                               // 1
  Positions End;                                 // n + 1
  Positions WordStarts;                          // where "\<" succeeds
  Positions WordEnds;                            // where "\>" succeeds
  // For each segment's closing mark, the positions after it from which the
  // rest can match with some group texts: a back reference read as any
  // text. ReachableFirst: the same before the first step.
  std::array<Positions, kSlots> Reachable{};
  Positions ReachableFirst;
  // Prefix hashes of the text, to place group texts in the memory.
  std::array<std::uint64_t, kTextBound + 2> PrefixHash{};
  std::array<std::uint64_t, kTextBound + 2> BasePower{};
  std::array<LcpRow, kLcpRows> LcpRows{};
  std::uint32_t LcpClock = 0;
};
extern SetsState Sets;

void ResetSets();

// The chain from `entry` and the sets of the current search text.
void PrepareSearch(int entry);

// The positions from which step i and the rest match, from those from which
// the rest matches. Marks change nothing here.
Positions Before(int i, const Positions& after, const Context& ctx);

// The positions after step i, from the positions before it.
Positions After(int i, const Positions& from, const Context& ctx);

// A hash of the text's `length` characters from `start`.
inline std::uint64_t TextHash(int start, int length) {
  const auto from = static_cast<std::size_t>(start - 1);
  const auto count = static_cast<std::size_t>(length);
  return Sets.PrefixHash[from + count] - Sets.PrefixHash[from] * Sets.BasePower[count];
}

}  // namespace pat::internal
