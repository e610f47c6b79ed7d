// A set of text positions 1 to 256 (256 is the end of a 255-character
// text), as one 256-bit number. Position p is bit 256 - p, so that the next
// position is the next lower bit and a carry runs from a position to the one
// before it. Everything is inline: the search runs these in its inner loops.
#pragma once

#ifndef VELTA_PATTERN_INTERNAL
#error "pattern/internal/ belongs to the pattern matcher: link pattern_internal to reach it"
#endif

#include <array>
#include <bit>
#include <cstdint>

#include "pattern/pattern.h"

namespace pat::internal {

class Positions {
 public:
  static constexpr int kLast = kTextBound + 1;

  // The set of position p alone.
  static Positions Only(int p) {
    Positions s;
    s.Put(p);
    return s;
  }

  bool Empty() const { return (W[0] | W[1] | W[2] | W[3]) == 0; }

  bool Has(int p) const {
    if (p < 1 || p > kLast) return false;
    const int bit = kLast - p;
    return (W[static_cast<std::size_t>(bit / 64)] >> (bit % 64)) & 1U;
  }

  // Put and Drop take a position from 1 to kLast.
  void Put(int p) {
    const int bit = kLast - p;
    W[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
  }

  void Drop(int p) {
    const int bit = kLast - p;
    W[static_cast<std::size_t>(bit / 64)] &= ~(std::uint64_t{1} << (bit % 64));
  }

  // The first position, 0 for the empty set.
  int Lowest() const {
    for (int w = 3; w >= 0; --w) {
      const std::uint64_t word = W[static_cast<std::size_t>(w)];
      if (word != 0) return kLast - (64 * w + 63 - std::countl_zero(word));
    }
    return 0;
  }

  // The last position, 0 for the empty set.
  int Highest() const {
    for (int w = 0; w < 4; ++w) {
      const std::uint64_t word = W[static_cast<std::size_t>(w)];
      if (word != 0) return kLast - (64 * w + std::countr_zero(word));
    }
    return 0;
  }

  // {p - k : p in the set}: bits toward the high end.
  Positions Back(int k) const {
    Positions out;
    if (k >= 256) return out;
    const int words = k / 64;
    const int bits = k % 64;
    for (int w = 3; w >= words; --w) {
      std::uint64_t v = W[static_cast<std::size_t>(w - words)] << bits;
      if (bits != 0 && w - words >= 1) v |= W[static_cast<std::size_t>(w - words - 1)] >> (64 - bits);
      out.W[static_cast<std::size_t>(w)] = v;
    }
    return out;
  }

  // {p + k : p in the set}: bits toward the low end.
  Positions Ahead(int k) const {
    Positions out;
    if (k >= 256) return out;
    const int words = k / 64;
    const int bits = k % 64;
    for (int w = 0; w + words <= 3; ++w) {
      std::uint64_t v = W[static_cast<std::size_t>(w + words)] >> bits;
      if (bits != 0 && w + words <= 2) v |= W[static_cast<std::size_t>(w + words + 1)] << (64 - bits);
      out.W[static_cast<std::size_t>(w)] = v;
    }
    return out;
  }

  // Positions 1 to the last position of the set.
  Positions UpToHighest() const {
    Positions out;
    const int last = Highest();
    if (last == 0) return out;
    const int low = kLast - last;  // bits from here up
    for (int w = 0; w < 4; ++w) {
      if (64 * w + 63 < low) continue;
      const std::uint64_t all = ~std::uint64_t{0};
      out.W[static_cast<std::size_t>(w)] = 64 * w >= low ? all : all << (low - 64 * w);
    }
    return out;
  }

  // The two sets as 256-bit numbers, added; the carry out of the top is lost.
  friend Positions Sum(const Positions& a, const Positions& b) {
    Positions out;
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < a.W.size(); ++w) {
      const std::uint64_t s = a.W[w] + b.W[w];
      const std::uint64_t t = s + carry;
      carry = (s < a.W[w] ? 1U : 0U) | (t < s ? 1U : 0U);
      out.W[w] = t;
    }
    return out;
  }

  friend Positions operator&(Positions a, const Positions& b) {
    for (std::size_t w = 0; w < a.W.size(); ++w) a.W[w] &= b.W[w];
    return a;
  }

  friend Positions operator|(Positions a, const Positions& b) {
    for (std::size_t w = 0; w < a.W.size(); ++w) a.W[w] |= b.W[w];
    return a;
  }

  friend Positions operator^(Positions a, const Positions& b) {
    for (std::size_t w = 0; w < a.W.size(); ++w) a.W[w] ^= b.W[w];
    return a;
  }

  friend bool operator==(const Positions&, const Positions&) = default;

 private:
  std::array<std::uint64_t, 4> W{};  // W[0] holds the last positions
};

// Positions p from which a run of characters in `accepts`, p up to q - 1,
// reaches a position q of `after` (q = p included).
inline Positions RunBack(const Positions& after, const Positions& accepts) {
  // A seed is an accepted character just before a position of `after`. The
  // addition carries each seed on through the accepted characters before
  // it, clearing them; the exclusive or shows what it passed.
  const Positions seeds = after.Back(1) & accepts;
  const Positions passed = ((Sum(accepts, seeds) ^ accepts) | seeds) & accepts;
  return after | passed;
}

// Positions q that a run of characters in `accepts`, p up to q - 1, reaches
// from a position p of `from` (q = p included).
inline Positions RunAhead(const Positions& from, const Positions& accepts) {
  // Jumps of 1, 2, 4, ... characters, each over a stretch all accepted.
  Positions reach = from;
  Positions stretch = accepts;  // p: characters p to p + k - 1 accepted
  for (int k = 1; k < 256; k *= 2) {
    reach = reach | (reach & stretch).Ahead(k);
    stretch = stretch & stretch.Back(k);
  }
  return reach;
}

}  // namespace pat::internal
