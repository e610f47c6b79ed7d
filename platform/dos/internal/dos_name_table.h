// The table of a directory listing's names (name_table.cpp): the host
// spellings of each name, found by the name in any case.
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos_listings.h"

namespace dos::detail {

// The host spellings of one name in upper case: nearly always one, which is
// kept in place (no further allocation for it); First is set while the name
// is listed at all.
struct Spellings {
  ListedEntry First;
  std::vector<ListedEntry> More;
};

// The spellings of a listing's names, each found by its upper case, which
// is not kept apart: the first spelling tells it. The entries lie side by
// side (in the order they were added, while none is taken out); a small
// table of slots, each the entry's hash and place, finds them by open
// addressing. So a name that is not there is told from the slots alone,
// and a new name takes no allocation of its own.
class NameTable {
 public:
  // The entry of name's upper case (name in any case); nullptr when none.
  const Spellings* Find(std::string_view name) const;
  Spellings* Find(std::string_view name);
  // The same, added (with no spelling yet: the caller sets First) when it
  // is not there; fresh tells which.
  Spellings& Get(std::string_view name, bool& fresh);
  // Takes the entry of name's upper case out, when it is there. The last
  // entry takes its place among the entries.
  void Erase(std::string_view name);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear();
  std::vector<Spellings>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Spellings>::const_iterator end() const { return entries_.end(); }

 private:
  // A slot: the low 32 bits of the hash of its entry's upper case (which
  // also pick its first slot) and the entry's place plus one; 0 is empty.
  struct Slot {
    uint32_t Hash = 0;
    uint32_t Place = 0;
  };
  // True when slot s (in use) is the one of name.
  [[gnu::noinline]] bool Holds(const Slot& s, std::string_view name) const;
  // The slot of name, or the empty slot where it would go.
  std::size_t Probe(std::string_view name, uint32_t hash) const;
  void Grow();

  std::vector<Spellings> entries_;
  std::vector<Slot> slots_;  // a power of two of them, at most half in use
};

// The hash of the upper case of name (name in any case).
uint32_t FoldedHash(std::string_view name);
// out made name in upper case (as ascii::Upper makes it), in the room it
// has.
void UpperInto(std::string& out, std::string_view name);
// The hash of text as it is.
std::size_t TextHashOf(std::string_view text);
// True when a and b are the same in upper case.
bool EqualFolded(std::string_view a, std::string_view b);

}  // namespace dos::detail
