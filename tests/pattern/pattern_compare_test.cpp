// FindPattern and MatchAt against the plain backtracking matcher, on
// generated patterns and texts: the same position, and after a match the
// same group table.
#include "pattern/pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>

#include "tests/pattern/pattern_support.h"
#include "tests/pattern/plain/plain.h"

namespace {

using pattest::Generator;

// Pieces that make the repeats, groups and marks meet often. Texts are drawn
// from the same few characters.
const char* const kPieces[] = {"a",   "a",   "b", ".", "_",   " ",   "[ab]", "[^a]", "[a-b_]", "*",  "*", "+",
                               "\\(", "\\)", "^", "$", "\\<", "\\>", "a*",   "a*",   "[ab]*",  ".*", "b+"};
const char kTextChars[] = {'a', 'a', 'a', 'b', '_', ' ', '-'};

// Patterns of pieces, groups and references to groups, for the same texts.
// A few come out refused (a reference to the innermost open group), and the
// comparison skips those.
const char* const kAtoms[] = {"a",  "a",     "b",  ".",  "_",  " ", "[ab]", "[^a]", "a*",
                              "a*", "[ab]*", ".*", "b+", "a+", "^", "$",    "\\<",  "\\>"};

std::string MakeGroupPattern(Generator& gen) {
  std::string pattern;
  std::vector<int> open;  // innermost last
  std::vector<int> closed;
  int opened = 0;
  bool empty = false;  // the innermost group has nothing yet
  const int count = 1 + gen.Below(14);
  for (int i = 0; i < count; ++i) {
    const int kind = gen.Below(12);
    if (kind <= 1 && opened < 9) {
      open.push_back(++opened);
      pattern += "\\(";
      empty = true;
    } else if ((kind == 2 || kind == 3) && !open.empty() && !empty) {
      closed.push_back(open.back());
      open.pop_back();
      pattern += "\\)";
    } else if (kind == 4 && opened > 0) {
      pattern += "\\" + std::to_string(1 + gen.Below(opened));  // perhaps still open
      empty = false;
    } else if ((kind == 5 || kind == 6) && !closed.empty()) {
      const int g = closed[static_cast<std::size_t>(gen.Below(static_cast<int>(closed.size())))];
      pattern += "\\" + std::to_string(g);
      empty = false;
    } else {
      pattern += kAtoms[gen.Below(std::size(kAtoms))];
      empty = false;
    }
  }
  if (empty) pattern += "a";
  for (; !open.empty(); open.pop_back()) pattern += "\\)";
  return pattern;
}

std::string MakePattern(Generator& gen) {
  std::string pattern;
  const int pieces = 1 + gen.Below(14);
  for (int i = 0; i < pieces; ++i) pattern += kPieces[gen.Below(std::size(kPieces))];
  return pattern;
}

std::string MakeText(Generator& gen) {
  const int kind = gen.Below(8);
  int length = gen.Below(24);
  if (kind == 0) length = 100 + gen.Below(156);  // long texts, mostly "a"
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += kind == 0 && gen.Below(20) != 0 ? 'a' : kTextChars[gen.Below(std::size(kTextChars))];
  }
  return text;
}

// One comparison; both searches start from cleared stores. Returns whether
// the plain search finished within its budget.
bool Compare(const std::string& pattern, const std::string& text, int& matches, std::uint64_t budget = 200'000) {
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

// Four generated texts against one pattern.
void CompareTexts(Generator& gen, const std::string& pattern, int& matches, int& unfinished) {
  for (int t = 0; t < 4; ++t) {
    const std::string text = MakeText(gen);
    SCOPED_TRACE("pattern \"" + pattern + "\" text \"" + text + "\"");
    if (!Compare(pattern, text, matches)) ++unfinished;
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(PatternCompare, RememberedSearchGivesThePlainResult) {
  Generator gen{20261222};
  int matches = 0;
  int unfinished = 0;
  for (int round = 0; round < 15000; ++round) {
    CompareTexts(gen, MakePattern(gen), matches, unfinished);
    if (HasFailure()) return;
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

TEST(PatternCompare, BackReferencesGiveThePlainResult) {
  Generator gen{20261223};
  int matches = 0;
  int unfinished = 0;
  int referencing = 0;  // back references compiled
  for (int round = 0; round < 15000; ++round) {
    const std::string pattern = MakeGroupPattern(gen);
    pat::InitPattern();
    if (pat::CompilePattern(pattern)) {
      const pat::Pattern& code = pat::CompiledPattern();
      for (const int k : pattest::ElementStarts(code))
        referencing += code[static_cast<std::size_t>(k)] == pat::opBackRef ? 1 : 0;
    }
    CompareTexts(gen, pattern, matches, unfinished);
    if (HasFailure()) return;
  }
  EXPECT_GT(referencing, 2000);
  EXPECT_GT(matches, 8000);
  EXPECT_LT(unfinished, 500);
  std::printf(
      "compared %d matches (%d back references compiled), %d cases beyond the plain "
      "budget\n",
      matches, referencing, unfinished);
}

std::string Times(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

TEST(PatternCompare, BackReferenceFamiliesAgainstRunsOfOneCharacter) {
  // A group of one "a" and its reference before repeats, a group of repeats
  // read after further repeats, and a group of one or more "a" read after
  // repeats of a class: the shapes whose plain search grows fastest.
  std::vector<std::string> patterns;
  for (int repeats = 0; repeats <= 4; ++repeats) {
    for (const char* tail : {"b", "", "a", "$"}) {
      patterns.push_back("\\(a\\)\\1" + Times("a*", repeats) + tail);
      patterns.push_back("\\(a*\\)" + Times("a*", repeats) + "\\1" + tail);
    }
    for (const char* tail : {"c", "b", "\\1c"}) {
      patterns.push_back("\\(a+\\)" + Times("[ab]*", repeats) + "\\1" + tail);
    }
  }
  std::vector<std::string> texts;
  for (const int length : {0, 1, 2, 7, 20}) {
    for (const char last : {'a', 'b', 'c'}) texts.push_back(std::string(static_cast<std::size_t>(length), 'a') + last);
  }
  for (const int length : {1, 3, 8}) {
    const std::string as(static_cast<std::size_t>(length), 'a');
    const std::string bs(static_cast<std::size_t>(length), 'b');
    texts.push_back(as + bs + "c");
    texts.push_back(as + bs + "ac");
    texts.push_back(as + bs + as + "c");
  }
  int matches = 0;
  for (const std::string& pattern : patterns) {
    for (const std::string& text : texts) {
      SCOPED_TRACE("pattern \"" + pattern + "\" text \"" + text + "\"");
      EXPECT_TRUE(Compare(pattern, text, matches, 100'000'000));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(matches, 500);
}

// MatchAt from every element of the code and every position of the text,
// both forms starting from the group table that the search left.
void CompareMatchAt(const std::string& pattern, const std::string& text, int& matches) {
  pat::InitPattern();
  if (!pat::CompilePattern(pattern)) return;
  const std::vector<int> starts = pattest::ElementStarts(pat::CompiledPattern());
  const int n = static_cast<int>(text.size());
  for (const int k : starts) {
    for (int p = 1; p <= n + 1; ++p) {
      pat::FindPattern(text);
      const pat::PlainResult plain =
          pat::MatchAtPlain(static_cast<std::int16_t>(p), static_cast<std::int16_t>(k), 1'000'000);
      if (!plain.Finished) continue;
      const pat::GroupTable plainGroups = pat::Groups();
      pat::FindPattern(text);
      const std::int16_t end = pat::MatchAt(static_cast<std::int16_t>(p), static_cast<std::int16_t>(k));
      SCOPED_TRACE("MatchAt(" + std::to_string(p) + ", " + std::to_string(k) + ")");
      ASSERT_EQ(end, plain.Position);
      if (end == 0) continue;
      ++matches;
      for (std::size_t g = 0; g < plainGroups.size(); ++g) {
        ASSERT_EQ(pat::Groups()[g].Start, plainGroups[g].Start) << "group " << g;
        ASSERT_EQ(pat::Groups()[g].End, plainGroups[g].End) << "group " << g;
      }
    }
  }
}

TEST(PatternCompare, MatchAtFromEveryElementGivesThePlainResult) {
  int matches = 0;
  for (const int repeats : {1, 3, 5}) {
    for (const char* text : {"aaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaab", "babababababab", "ab b"}) {
      const std::string pattern = Times(".+", repeats) + "b";
      SCOPED_TRACE("pattern \"" + pattern + "\" text \"" + text + "\"");
      CompareMatchAt(pattern, text, matches);
      if (HasFailure()) return;
    }
  }
  Generator gen{20261224};
  for (int round = 0; round < 1500; ++round) {
    const std::string pattern = round % 2 == 0 ? MakePattern(gen) : MakeGroupPattern(gen);
    const std::string text = MakeText(gen).substr(0, 30);
    SCOPED_TRACE("pattern \"" + pattern + "\" text \"" + text + "\"");
    CompareMatchAt(pattern, text, matches);
    if (HasFailure()) return;
  }
  EXPECT_GT(matches, 20000);
}

}  // namespace
