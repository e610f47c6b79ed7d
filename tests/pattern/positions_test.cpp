// The 256-bit position set against a plain array of flags: the shifts, the
// first and last positions, and the two runs (RunBack by a carry through
// the accepted characters, RunAhead by doubling jumps), on random sets and
// on sets that put a run across each word boundary.
#include "positions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/pattern/pattern_support.h"

namespace {

using pat::internal::Positions;
// Positions count from 1 to 256, so slot 0 of a flag array stays unused, and one spare slot
// follows the last position.
constexpr int kLast = Positions::kLast;
using Flags = std::array<bool, kLast + 2>;  // [1..kLast]

Positions SetOf(const Flags& flags) {
  Positions s;
  for (int p = 1; p <= kLast; ++p) {
    if (flags[static_cast<std::size_t>(p)]) s.Put(p);
  }
  return s;
}

std::string Show(const Positions& s) {
  std::string out;
  for (int p = 1; p <= kLast; ++p) {
    if (s.Has(p)) out += std::to_string(p) + " ";
  }
  return out;
}

// A negative k shifts back. Positions pushed past either end are lost, not wrapped: with k = 2,
// 255 drops out.
Flags Shifted(const Flags& f, int k) {  // {p + k : p in f}
  Flags out{};
  for (int p = 1; p <= kLast; ++p) {
    const int q = p + k;
    if (f[static_cast<std::size_t>(p)] && q >= 1 && q <= kLast) out[static_cast<std::size_t>(q)] = true;
  }
  return out;
}

// p is in the result when some q >= p is in after and p..q-1 are all accepted. Testing after first
// means q itself need not be accepted: accepts {3,4} and after {5} give {3,4,5}.
Flags RunBackPlain(const Flags& after, const Flags& accepts) {
  Flags out{};
  for (int p = 1; p <= kLast; ++p) {
    for (int q = p; q <= kLast; ++q) {
      if (after[static_cast<std::size_t>(q)]) {
        out[static_cast<std::size_t>(p)] = true;
        break;
      }
      if (!accepts[static_cast<std::size_t>(q)]) break;
    }
  }
  return out;
}

// Each position is marked before its character is tested, so the one that stops the run still
// counts: from {3} and accepts {3,4} give {3,4,5}.
Flags RunAheadPlain(const Flags& from, const Flags& accepts) {
  Flags out{};
  for (int p = 1; p <= kLast; ++p) {
    if (!from[static_cast<std::size_t>(p)]) continue;
    for (int q = p; q <= kLast; ++q) {
      out[static_cast<std::size_t>(q)] = true;
      if (!accepts[static_cast<std::size_t>(q)]) break;
    }
  }
  return out;
}

// density is the chance in percent that a position is set.
Flags RandomFlags(pattest::Generator& gen, int density) {
  Flags f{};
  for (int p = 1; p <= kLast; ++p) f[static_cast<std::size_t>(p)] = gen.Below(100) < density;
  return f;
}

TEST(PatternPositions, AgreesWithAnArrayOfFlags) {
  pattest::Generator gen{20270101};
  for (int round = 0; round < 400; ++round) {
    const int density = round % 4 == 0 ? 97 : 1 + gen.Below(99);  // long runs now and then
    Flags a = RandomFlags(gen, density);
    // With few starting positions, most of a run's result has to come from the run itself.
    Flags b = RandomFlags(gen, round % 3 == 0 ? 2 : 30);
    if (round < 8) {
      // A run over each word boundary (positions 64, 128, 192 bits apart),
      // reached from just past it.
      a = Flags{};
      b = Flags{};
      const int edge = kLast - 64 * (1 + round % 3) + 1;  // 193, 129, 65
      // In round 0 the edge is 193: a holds 153..196 and b only 197, so RunBack must give
      // 153..197, carrying across from 193 to 192.
      for (int p = edge - 40; p <= edge + 3; ++p) a[static_cast<std::size_t>(p)] = true;
      b[static_cast<std::size_t>(round < 4 ? edge + 4 : edge - 41)] = true;
    }
    const Positions sa = SetOf(a);
    const Positions sb = SetOf(b);
    SCOPED_TRACE("a: " + Show(sa) + "\nb: " + Show(sb));

    // 0 is no position, so it stands for the empty set, as Lowest and Highest are expected to
    // report it.
    int lowest = 0;
    int highest = 0;
    for (int p = 1; p <= kLast; ++p) {
      if (!a[static_cast<std::size_t>(p)]) continue;
      if (lowest == 0) lowest = p;
      highest = p;
    }
    EXPECT_EQ(sa.Lowest(), lowest);
    EXPECT_EQ(sa.Highest(), highest);
    EXPECT_EQ(sa.Empty(), lowest == 0);
    Flags upTo{};
    for (int p = 1; p <= highest; ++p) upTo[static_cast<std::size_t>(p)] = true;
    EXPECT_EQ(sa.UpToHighest(), SetOf(upTo));
    // Counts on both sides of a word's width, plus the extremes: 255 can keep one position at
    // most, 256 none.
    for (const int k : {0, 1, 2, 63, 64, 65, 127, 128, 200, 255, 256}) {
      EXPECT_EQ(sa.Ahead(k), SetOf(Shifted(a, k))) << "ahead " << k;
      EXPECT_EQ(sa.Back(k), SetOf(Shifted(a, -k))) << "back " << k;
    }
    EXPECT_EQ(RunBack(sb, sa), SetOf(RunBackPlain(b, a)));
    EXPECT_EQ(RunAhead(sb, sa), SetOf(RunAheadPlain(b, a)));
  }
}

TEST(PatternPositions, PutDropAndHasAtTheEnds) {
  Positions s;
  // The first and last position of each 64-bit word. Asking before each Put also shows that the
  // Put at 64 did not spill into 65.
  for (const int p : {1, 64, 65, 128, 129, 192, 193, kLast}) {
    EXPECT_FALSE(s.Has(p));
    s.Put(p);
    EXPECT_TRUE(s.Has(p)) << p;
  }
  EXPECT_FALSE(s.Has(0));
  EXPECT_FALSE(s.Has(kLast + 1));
  EXPECT_EQ(s.Lowest(), 1);
  EXPECT_EQ(s.Highest(), kLast);
  s.Drop(1);
  s.Drop(kLast);
  EXPECT_EQ(s.Lowest(), 64);
  EXPECT_EQ(s.Highest(), 193);
  EXPECT_EQ(Positions::Only(kLast).Back(kLast - 1), Positions::Only(1));
}

}  // namespace
