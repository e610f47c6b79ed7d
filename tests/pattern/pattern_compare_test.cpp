// The search that remembers failed attempts against the plain backtracking
// search, on generated patterns and texts: the same position, and after a
// match the same group table.
#include "pattern/pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A small deterministic generator (splitmix64), so that every run checks
// the same cases.
struct Generator {
  std::uint64_t State;
  std::uint64_t Next() {
    std::uint64_t z = (State += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

// Pieces that make the repeats, groups and marks meet often. Texts are drawn
// from the same few characters.
const char* const kPieces[] = {"a", "a", "b", ".", "_", " ", "[ab]", "[^a]", "[a-b_]", "*", "*",
                               "+", "\\(", "\\)", "^", "$", "\\<", "\\>", "a*", "a*", "[ab]*",
                               ".*", "b+"};
const char kTextChars[] = {'a', 'a', 'a', 'b', '_', ' ', '-'};

std::string MakePattern(Generator& gen) {
  std::string pattern;
  const int pieces = 1 + gen.Below(14);
  for (int i = 0; i < pieces; ++i) pattern += kPieces[gen.Below(std::size(kPieces))];
  return pattern;
}

std::string MakeText(Generator& gen) {
  const int kind = gen.Below(8);
  int length = gen.Below(24);
  if (kind == 0) length = 100 + gen.Below(156);   // long texts, mostly "a"
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += kind == 0 && gen.Below(20) != 0 ? 'a' : kTextChars[gen.Below(std::size(kTextChars))];
  }
  return text;
}

// One comparison; both searches start from cleared stores. Returns whether
// the plain search finished within its budget.
bool Compare(const std::string& pattern, const std::string& text, int& matches,
             std::uint64_t budget = 200'000) {
  pat::InitPattern();
  if (!pat::CompilePattern(pattern)) return true;
  const pat::PlainResult plain = pat::FindPatternPlain(text, budget);
  if (!plain.Finished) return false;
  const pat::GroupTable plainGroups = pat::Groups();

  pat::InitPattern();
  EXPECT_TRUE(pat::CompilePattern(pattern));
  const std::int16_t remembered = pat::FindPattern(text);
  EXPECT_EQ(remembered, plain.Position);
  if (plain.Position > 0 && remembered == plain.Position) {
    ++matches;
    for (std::size_t g = 0; g < plainGroups.size(); ++g) {
      EXPECT_EQ(pat::Groups()[g].Start, plainGroups[g].Start) << "group " << g;
      EXPECT_EQ(pat::Groups()[g].End, plainGroups[g].End) << "group " << g;
    }
  }
  return true;
}

TEST(PatternCompare, RememberedSearchGivesThePlainResult) {
  Generator gen{20261222};
  int matches = 0;
  int unfinished = 0;
  for (int round = 0; round < 15000; ++round) {
    const std::string pattern = MakePattern(gen);
    for (int t = 0; t < 4; ++t) {
      const std::string text = MakeText(gen);
      SCOPED_TRACE("pattern \"" + pattern + "\" text \"" + text + "\"");
      if (!Compare(pattern, text, matches)) ++unfinished;
      if (HasFailure()) return;
    }
  }
  // The generator must give the comparison something to compare.
  EXPECT_GT(matches, 2000);
  EXPECT_LT(unfinished, 500);
  std::printf("compared %d matches, %d cases beyond the plain budget\n", matches, unfinished);
}

TEST(PatternCompare, ManyRepeatsAgainstRunsOfOneCharacter) {
  // The shapes whose plain search grows fastest, kept small enough for it.
  const char* const tails[] = {"b", "", "$", "a", "\\>", "[^a]", "\\(a\\)b"};
  int matches = 0;
  for (int repeats = 1; repeats <= 4; ++repeats) {
    for (const char* tail : tails) {
      std::string pattern;
      for (int i = 0; i < repeats; ++i) pattern += i % 2 == 0 ? "a*" : "\\(a*\\)";
      pattern += tail;
      for (const int length : {0, 1, 2, 7, 30}) {
        for (const char last : {'a', 'b', ' '}) {
          const std::string text = std::string(static_cast<std::size_t>(length), 'a') + last;
          SCOPED_TRACE("pattern \"" + pattern + "\" text \"" + text + "\"");
          EXPECT_TRUE(Compare(pattern, text, matches, 100'000'000));
        }
      }
    }
  }
  EXPECT_GT(matches, 0);
}

}  // namespace
