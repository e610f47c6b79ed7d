// A listing's names: the table of their spellings, entries side by side,
// found through a table of slots by open addressing (linear probing, at
// most half full), each slot the hash of its entry's upper case and its
// place; and the names added to a listing, taken out and found in it.
#include <cstring>
#include <string>
#include <utility>

#include "dos_listing_state.h"
#include "dos_name_table.h"

namespace dos::detail {
namespace {

__extension__ using Wide = unsigned __int128;

uint64_t Mix(uint64_t a, uint64_t b) {
  const Wide p = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

uint64_t Load(const char* p, std::size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// The ASCII letters of the 8 bytes of x in upper case (each byte on its
// own, as ascii::Upper does): a byte from 'a' to 'z' loses 0x20.
uint64_t Upper8(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x8080808080808080ull;
  const uint64_t low7 = x & ~high;
  const uint64_t fromA = low7 + (0x80 - 'a') * ones;      // high bit: at least 'a'
  const uint64_t pastZ = low7 + (0x80 - 'z' - 1) * ones;  // high bit: past 'z'
  const uint64_t lower = (fromA ^ pastZ) & ~x & high;
  return x - (lower >> 2);
}

// The n bytes at p (at most 8), in upper case, as one word.
uint64_t Word(const char* p, std::size_t n) { return Upper8(Load(p, n)); }

// A few multiplications over 8-byte words (a DOS name takes one or two),
// with every bit of the words and the length in the low bits, which pick
// the slot. With Fold, of every byte with its 0x20 bit set: the same for
// the letters in either case (and for some other pairs of bytes, which
// only makes them meet in the slots).
template <bool Fold>
[[gnu::always_inline]] inline uint64_t HashOf(std::string_view text) {
  constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
  constexpr uint64_t caseBits = Fold ? 0x2020202020202020ull : 0;
  const char* p = text.data();
  std::size_t n = text.size();
  uint64_t h = k0 ^ n;
  for (; n > 16; p += 16, n -= 16) h = Mix((Load(p, 8) | caseBits) ^ k1, (Load(p + 8, 8) | caseBits) ^ h);
  uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = Load(p, 8);
    b = Load(p + n - 8, 8);
  } else if (n >= 4) {
    a = Load(p, 4);
    b = Load(p + n - 4, 4);
  } else if (n > 0) {
    a = Load(p, n);
  }
  return Mix(Mix((a | caseBits) ^ k1, (b | caseBits) ^ h) ^ k2, text.size() ^ k1);
}

}  // namespace

uint32_t FoldedHash(std::string_view name) { return static_cast<uint32_t>(HashOf<true>(name)); }

std::size_t TextHashOf(std::string_view text) { return HashOf<false>(text); }

namespace {

// EqualFolded, inline where the table compares names.
bool SameFolded(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (b.size() != n) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n < 8) return Word(p, n) == Word(q, n);
  for (std::size_t at = 0; at + 8 < n; at += 8)
    if (Word(p + at, 8) != Word(q + at, 8)) return false;
  return Word(p + n - 8, 8) == Word(q + n - 8, 8);
}

}  // namespace

bool EqualFolded(std::string_view a, std::string_view b) { return SameFolded(a, b); }

void UpperInto(std::string& out, std::string_view name) {
  out.resize(name.size());
  char* to = out.data();
  const char* from = name.data();
  std::size_t n = name.size();
  for (; n >= 8; to += 8, from += 8, n -= 8) {
    const uint64_t w = Word(from, 8);
    std::memcpy(to, &w, 8);
  }
  if (n > 0) {
    const uint64_t w = Word(from, n);
    std::memcpy(to, &w, n);
  }
}

bool NameTable::Holds(const Slot& s, std::string_view name) const {
  // The same spelling, most often (the name just made, reported back).
  const std::string& first = entries_[s.Place - 1].First.Host;
  return first == name || SameFolded(first, name);
}

// Inline in its callers: the names are compared apart, so that the walk
// along the slots keeps to few registers.
[[gnu::always_inline]] inline std::size_t NameTable::Probe(std::string_view name, uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.Place == 0 || (s.Hash == hash && Holds(s, name))) return i;
  }
}

const Spellings* NameTable::Find(std::string_view name) const {
  if (entries_.empty()) return nullptr;
  const Slot& s = slots_[Probe(name, static_cast<uint32_t>(HashOf<true>(name)))];
  return s.Place == 0 ? nullptr : &entries_[s.Place - 1];
}

Spellings* NameTable::Find(std::string_view name) {
  return const_cast<Spellings*>(static_cast<const NameTable&>(*this).Find(name));
}

void NameTable::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.Place == 0) continue;
    std::size_t i = s.Hash & mask;
    while (slots_[i].Place != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

Spellings& NameTable::Get(std::string_view name, bool& fresh) {
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const uint32_t hash = static_cast<uint32_t>(HashOf<true>(name));
  Slot& s = slots_[Probe(name, hash)];
  fresh = s.Place == 0;
  if (!fresh) return entries_[s.Place - 1];
  entries_.emplace_back();
  s = Slot{hash, static_cast<uint32_t>(entries_.size())};
  return entries_.back();
}

void NameTable::Erase(std::string_view name) {
  if (entries_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = Probe(name, static_cast<uint32_t>(HashOf<true>(name)));
  if (slots_[hole].Place == 0) return;
  const std::size_t place = slots_[hole].Place - 1;
  // Backward shift: a later slot of the run moves into the hole unless its
  // first slot lies after the hole (cyclically, up to where it is).
  slots_[hole] = Slot{};
  for (std::size_t i = (hole + 1) & mask; slots_[i].Place != 0; i = (i + 1) & mask) {
    const std::size_t first = slots_[i].Hash & mask;
    const bool stays = hole <= i ? (hole < first && first <= i) : (hole < first || first <= i);
    if (stays) continue;
    slots_[hole] = slots_[i];
    slots_[i] = Slot{};
    hole = i;
  }
  // The last entry moves into the place taken out; its slot follows.
  const std::size_t last = entries_.size() - 1;
  if (place != last) {
    entries_[place] = std::move(entries_[last]);
    std::size_t i = HashOf<true>(entries_[place].First.Host) & mask;
    while (slots_[i].Place != last + 1) i = (i + 1) & mask;
    slots_[i].Place = static_cast<uint32_t>(place + 1);
  }
  entries_.pop_back();
}

void NameTable::clear() {
  entries_.clear();
  slots_.clear();
}

// ------------------------------------------------------------ a listing's names

const ListedEntry* FindName(const Listing& l, std::string_view name) { return FindNameByKey(l, name, name); }

const ListedEntry* FindNameByKey(const Listing& l, std::string_view key, std::string_view name) {
  const Spellings* found = l.ByKey.Find(key);
  if (found == nullptr) return nullptr;
  const Spellings& s = *found;
  if (s.First.Host == name) return &s.First;
  const ListedEntry* best = &s.First;
  for (const auto& e : s.More) {
    if (e.Host == name) return &e;
    if (e.Host < best->Host) best = &e;
  }
  return best;
}

void AddName(Listing& l, std::string_view name, bool isDir) {
  ++l.Version;
  ++Lists.NamesListed;
  bool fresh = false;
  Spellings& s = l.ByKey.Get(name, fresh);
  if (fresh || s.First.Host == name) {
    if (fresh) s.First.Host.assign(name);
    s.First.IsDir = isDir;
    return;
  }
  for (auto& e : s.More) {
    if (e.Host == name) {
      e.IsDir = isDir;
      return;
    }
  }
  s.More.push_back(ListedEntry{std::string(name), isDir});
}

void RemoveName(Listing& l, std::string_view name) {
  ++l.Version;
  Spellings* found = l.ByKey.Find(name);
  if (found == nullptr) return;
  Spellings& s = *found;
  if (s.First.Host == name) {
    if (s.More.empty()) {
      l.ByKey.Erase(name);
      return;
    }
    s.First = std::move(s.More.back());
    s.More.pop_back();
    return;
  }
  for (std::size_t i = 0; i < s.More.size(); ++i) {
    if (s.More[i].Host == name) {
      s.More.erase(s.More.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

}  // namespace dos::detail
