// The memory of worked-out segments, kept for one search.
//
// Two regions: answers for one position at a time, and whole sets (of the
// segment that ends the chain, and of the positions a segment's closing
// mark may plausibly be followed from). Sets are cheap to work out again,
// and a search can meet a great many of them once each; they must not push
// out the answers. A key is a step index and the group spans that the steps
// from there on read; a group read by both its fields counts by its text,
// so "a" at 3 and "a" at 7 share their answers.
#pragma once

#ifndef VELTA_PATTERN_INTERNAL
#error "pattern/internal/ belongs to the pattern matcher: link pattern_internal to reach it"
#endif

#include <array>
#include <cstdint>

#include "chain.h"
#include "positions.h"

namespace pat::internal {

struct Region {
  int Base;
  int Size;
};
inline constexpr Region kAnswers{0, 512};
inline constexpr Region kSets{512, 256};
inline constexpr int kMemoSlots = kAnswers.Size + kSets.Size;
// In a region, a key lives at its hash's slot or within this many after it.
inline constexpr int kMemoProbes = 16;

struct MemoTag {
  std::uint64_t Hash = 0;
  std::uint32_t Generation = 0;  // the search the slot belongs to
  std::int16_t StepIndex = 0;
};

struct MemoEntry {
  std::uint64_t Worth = 0;  // the floor when last met, plus Cost
  std::uint64_t Cost = 0;   // the work it took
  Context Values{};
  Positions Known;  // positions the result holds for
  Positions Result;
};

struct MemoryState {
  std::array<MemoTag, kMemoSlots> Tags{};
  std::array<MemoEntry, kMemoSlots> Entries{};
  std::uint32_t Generation = 0;
  std::array<std::uint64_t, 2> Floor{};  // per region: the worth last pushed out
};
extern MemoryState Memory;

void ResetMemory();

// Begins a search with an empty memory: slots of an earlier search count as
// free. Within a search a slot is only ever overwritten, never emptied.
void ForgetSegments();

// The hash of the key: step `index` and the fields `read` of ctx (bit 2 g
// for group g's start, 2 g + 1 for its end).
std::uint64_t KeyHash(int index, std::uint32_t read, const Context& ctx);

// The slot holding the key, or -1.
int FindKey(Region region, std::uint64_t h, int index, std::uint32_t read, const Context& ctx);

inline const MemoEntry& EntryAt(int slot) { return Memory.Entries[static_cast<std::size_t>(slot)]; }

// The entry of a key met again: its worth rises.
const MemoEntry& Met(int slot);

// Keeps a result in the memory, in the key's slot or a free one, else in
// the one of least worth in reach.
void Keep(Region region, std::uint64_t h, int index, std::uint32_t read, const Context& ctx, std::uint64_t cost,
          const Positions& known, const Positions& result);

}  // namespace pat::internal
