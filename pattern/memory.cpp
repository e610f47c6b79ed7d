// The memory of worked-out segments.
//
// An entry's worth is the work it saves, on top of a floor that rises to
// the worth of each entry pushed out; so an answer that took much work
// stays while floods of cheap ones come and go, and an entry not met for
// long goes in the end.
#include "memory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sets.h"

namespace pat::internal {

MemoryState Memory;

void ResetMemory() { Memory = {}; }

// Raising the generation frees every slot at once without touching the entries. It must run before
// the first lookup: in a fresh Memory the blank tags carry generation 0, the same as the current
// one, and would count as taken.
void ForgetSegments() {
  Memory.Floor.fill(0);
  // After a wrap, tags from long ago could match again, so they are blanked and 0 is skipped.
  if (++Memory.Generation == 0) {
    Memory.Tags.fill(MemoTag{});
    Memory.Generation = 1;
  }
}

namespace {

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDULL;
}

// Walks the groups named in `read`. A group read by one field is compared by that position, one
// read by both by its text: spans 3 to 5 and 7 to 9 are equal if both hold "ab". Two spans that
// are not valid also count as equal.
bool SameKey(std::uint32_t read, const Context& a, const Context& b) {
  for (std::uint32_t live = read; live != 0;) {
    const int g = std::countr_zero(live) / 2;
    const std::uint32_t fields = (live >> (2 * g)) & 3U;
    live &= ~(std::uint32_t{3} << (2 * g));
    const auto s = static_cast<std::size_t>(2 * g);
    if (fields == 1 && a[s] != b[s]) return false;
    if (fields == 2 && a[s + 1] != b[s + 1]) return false;
    if (fields == 3) {
      int startA = 0;
      int lengthA = 0;
      int startB = 0;
      int lengthB = 0;
      const bool validA = GroupText(a, g, startA, lengthA);
      const bool validB = GroupText(b, g, startB, lengthB);
      if (validA != validB) return false;
      if (validA && (lengthA != lengthB || std::memcmp(Stores.Text.data() + startA, Stores.Text.data() + startB,
                                                       static_cast<std::size_t>(lengthA)) != 0))
        return false;
    }
  }
  return true;
}

// Probes wrap inside the region, so the two regions never take each other's slots.
std::size_t SlotOf(Region region, std::uint64_t h, int probe) {
  const auto size = static_cast<std::uint64_t>(region.Size);
  return static_cast<std::size_t>(region.Base) + static_cast<std::size_t>((h + static_cast<std::uint64_t>(probe)) % size);
}

std::size_t RegionOf(std::size_t slot) { return slot < static_cast<std::size_t>(kSets.Base) ? 0 : 1; }

// A slot for a new key: a free one, else the one of least worth in reach.
int FreeSlot(Region region, std::uint64_t h) {
  std::size_t least = SlotOf(region, h, 0);
  for (int probe = 0; probe < kMemoProbes; ++probe) {
    const std::size_t slot = SlotOf(region, h, probe);
    // Taking the first free slot leaves no gap before a key, which FindKey relies on.
    if (Memory.Tags[slot].Generation != Memory.Generation) return static_cast<int>(slot);
    if (Memory.Entries[slot].Worth < Memory.Entries[least].Worth) least = slot;
  }
  // The entry at `least` is about to be overwritten; its worth becomes the base for entries kept
  // or met from now on.
  Memory.Floor[RegionOf(least)] = Memory.Entries[least].Worth;
  return static_cast<int>(least);
}

}  // namespace

// Must treat as equal whatever SameKey does, or a stored key would not be found. Hence a group
// read by both fields goes in by TextHash, which does not depend on position, and an invalid span
// by one constant. The prefix hashes must be those of the current search text.
std::uint64_t KeyHash(int index, std::uint32_t read, const Context& ctx) {
  std::uint64_t h = Mix(0, static_cast<std::uint64_t>(index));
  for (std::uint32_t live = read; live != 0;) {
    const int g = std::countr_zero(live) / 2;
    const std::uint32_t fields = (live >> (2 * g)) & 3U;
    live &= ~(std::uint32_t{3} << (2 * g));
    std::uint64_t v = 0;
    if (fields == 3) {
      int start = 0;
      int length = 0;
      v = 0x5BD1E995ULL;  // no text
      if (GroupText(ctx, g, start, length)) v = TextHash(start, length) + static_cast<std::uint64_t>(length);
    } else {
      v = static_cast<std::uint16_t>(ctx[static_cast<std::size_t>(2 * g + (fields == 2 ? 1 : 0))]);
    }
    h = Mix(h, v ^ static_cast<std::uint64_t>(g) << 60);
  }
  // The slot is taken from the low bits, so the high bits are folded into them.
  return h ^ (h >> 31);
}

// A free slot ends the search, since the key would have been put there. The hash only filters;
// SameKey decides, so a collision cannot return another key's result. `read` is not stored, so a
// step index must come with the same `read` in a region each time.
int FindKey(Region region, std::uint64_t h, int index, std::uint32_t read, const Context& ctx) {
  for (int probe = 0; probe < kMemoProbes; ++probe) {
    const std::size_t slot = SlotOf(region, h, probe);
    const MemoTag& tag = Memory.Tags[slot];
    if (tag.Generation != Memory.Generation) return -1;
    if (tag.Hash == h && tag.StepIndex == index && SameKey(read, Memory.Entries[slot].Values, ctx))
      return static_cast<int>(slot);
  }
  return -1;
}

// The reference stays good only until a later Keep reuses the slot.
const MemoEntry& Met(int slot) {
  MemoEntry& entry = Memory.Entries[static_cast<std::size_t>(slot)];
  entry.Worth = Memory.Floor[RegionOf(static_cast<std::size_t>(slot))] + entry.Cost;
  return entry;
}

void Keep(Region region, std::uint64_t h, int index, std::uint32_t read, const Context& ctx, std::uint64_t cost,
          const Positions& known, const Positions& result) {
  // Looking first keeps a key from taking two slots. A key found has its known positions and
  // result replaced, not merged, while the higher cost stays.
  int slot = FindKey(region, h, index, read, ctx);
  const bool same = slot >= 0;
  if (!same) slot = FreeSlot(region, h);
  MemoTag& tag = Memory.Tags[static_cast<std::size_t>(slot)];
  tag.Hash = h;
  tag.Generation = Memory.Generation;
  tag.StepIndex = static_cast<std::int16_t>(index);
  MemoEntry& entry = Memory.Entries[static_cast<std::size_t>(slot)];
  entry.Cost = same ? std::max(entry.Cost, cost) : cost;
  // Read after FreeSlot, which may have just set the floor: if it pushed out a worth of 30, a new
  // entry of cost 5 starts at 35.
  entry.Worth = Memory.Floor[RegionOf(static_cast<std::size_t>(slot))] + entry.Cost;
  entry.Values = ctx;
  entry.Known = known;
  entry.Result = result;
}

}  // namespace pat::internal
