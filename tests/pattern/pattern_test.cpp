// Compiler and matcher: one table of patterns and texts, the byte code, the
// bounds of the compiled form, and the module's stores.
#include "pattern/pattern.h"

#include <gtest/gtest.h>

#include "tests/pattern/pattern_support.h"
#include "tests/pattern/plain/plain.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using pat::CompilePattern;
using pat::FindPattern;

struct Case {
  const char* Pattern;
  const char* Text;
  bool Compiles;
  int Position;                             // where the match begins, 0 for none
  int End;                                  // end of group 0 after a match
  std::vector<std::pair<int, int>> Groups;  // groups 1, 2, ... after a match
};

// clang-format off
const Case kCases[] = {
  // Literals, ".", anchors.
  {"abc", "xxabcx", true, 3, 6, {}},
  {"abc", "ab", true, 0, 0, {}},
  {"abc", "ABC", true, 0, 0, {}},
  {"ba", "abba", true, 3, 5, {}},
  {"a.c", "abc", true, 1, 4, {}},
  {"a.c", "ac", true, 0, 0, {}},
  {"^ab", "ab", true, 1, 3, {}},
  {"^ab", "xab", true, 0, 0, {}},
  {"x^", "x^", true, 1, 3, {}},
  {"^^", "^a", true, 1, 2, {}},
  {"ab$", "xab", true, 2, 4, {}},
  {"ab$", "abx", true, 0, 0, {}},
  {"$a", "x$a", true, 2, 4, {}},
  {"a$b", "a$b", true, 1, 4, {}},
  {"$$", "a$", true, 2, 3, {}},
  {"$", "", true, 1, 1, {}},
  {"$", "abc", true, 4, 4, {}},
  {"^", "", true, 1, 1, {}},
  {"^", "abc", true, 1, 1, {}},
  {"^$", "", true, 1, 1, {}},
  {"^$", "a", true, 0, 0, {}},
  {"", "", true, 0, 0, {}},
  {"", "abc", true, 0, 0, {}},
  // Escapes; "]" and "-" outside a class; a trailing "\".
  {"\\.", "a.b", true, 2, 3, {}},
  {"\\.", "ab", true, 0, 0, {}},
  {"\\\\", "a\\b", true, 2, 3, {}},
  {"\\*", "a*", true, 2, 3, {}},
  {"\\^", "a^", true, 2, 3, {}},
  {"\\z", "az", true, 2, 3, {}},
  {"a]-", "a]-", true, 1, 4, {}},
  {"ab\\", "ab\\", true, 1, 4, {}},
  {"ab\\", "ab", true, 0, 0, {}},
  // Repeats.
  {"ab*c", "ac", true, 1, 3, {}},
  {"ab*c", "abbbc", true, 1, 6, {}},
  {"ab+c", "ac", true, 0, 0, {}},
  {"ab+c", "abbc", true, 1, 5, {}},
  {".*", "xyz", true, 1, 4, {}},
  {".*", "", true, 0, 0, {}},
  {"a*", "", true, 0, 0, {}},
  {"a*", "bbb", true, 1, 1, {}},
  {"x*y", "aaxxy", true, 3, 6, {}},
  {"[0-9]+", "ab123c", true, 3, 6, {}},
  {"a**", "aaa", true, 1, 4, {}},
  {"ba*+", "b", true, 1, 2, {}},
  {"ba+", "b", true, 0, 0, {}},
  {"ba+*", "b", true, 0, 0, {}},
  {"ba+*", "baa", true, 1, 4, {}},
  {"a^*", "a", true, 1, 2, {}},
  {"a$*", "a$$", true, 1, 4, {}},
  {"*", "*", false, 0, 0, {}},
  {"+a", "a", false, 0, 0, {}},
  {"^*", "a", false, 0, 0, {}},
  {"^+", "a", false, 0, 0, {}},
  {"\\(a\\)*", "a", false, 0, 0, {}},
  {"\\(*a\\)", "a", false, 0, 0, {}},
  {"\\<*", "a", false, 0, 0, {}},
  {"a\\>+", "a", false, 0, 0, {}},
  {"\\(a\\)\\1*", "aa", false, 0, 0, {}},
  // Classes.
  {"[abc]", "xxb", true, 3, 4, {}},
  {"[^abc]", "abcd", true, 4, 5, {}},
  {"[^abc]", "abc", true, 0, 0, {}},
  {"[a-z]+", "ABC", true, 0, 0, {}},
  {"[a-z]+", "ABcd", true, 3, 5, {}},
  {"[-a]", "-", true, 1, 2, {}},
  {"[^-a]", "-", true, 0, 0, {}},
  {"[a-]", "-", true, 1, 2, {}},
  {"[a-]", "b", true, 0, 0, {}},
  {"[]a]", "]", true, 1, 2, {}},
  {"[]a]", "a", true, 1, 2, {}},
  {"[]]", "]", true, 1, 2, {}},
  {"[^]]", "]", true, 0, 0, {}},
  {"[^]]", "a", true, 1, 2, {}},
  {"[-]]", "]", true, 1, 2, {}},
  {"[-]]", "-", true, 1, 2, {}},
  {"[]-a]", "^", true, 1, 2, {}},   // "]" to "a" holds "^"
  {"[a\\]]", "]", true, 1, 2, {}},
  {"[\\^]", "^", true, 1, 2, {}},
  {"[^^]", "^", true, 0, 0, {}},
  {"[a\\-z]", "b", true, 0, 0, {}},
  {"[a\\-z]", "-", true, 1, 2, {}},
  {"[a-c-e]", "d", true, 1, 2, {}},   // "c-e" continues from the end of "a-c"
  {"[%--]", "*", true, 1, 2, {}},     // "%" to "-"
  {"[+-\\]", "A", true, 1, 2, {}},    // the range's end is taken without escape
  {"[z-a]", "z", true, 1, 2, {}},     // a reversed range keeps its first end only
  {"[z-a]", "{", true, 0, 0, {}},
  {"[z-a]", "a", true, 0, 0, {}},
  {"[z-a]", "m", true, 0, 0, {}},
  {"[a-a]", "b", true, 0, 0, {}},
  {"[\x80-\xff]", "a\xe9", true, 2, 3, {}},
  {"a[^b]", "a", true, 0, 0, {}},
  {"a[^b]", "ac", true, 1, 3, {}},
  {"[]", "]", false, 0, 0, {}},
  {"[-]", "-", false, 0, 0, {}},
  {"[abc", "a", false, 0, 0, {}},
  {"[", "[", false, 0, 0, {}},
  {"[^", "^", false, 0, 0, {}},
  {"[a\\]", "a", false, 0, 0, {}},
  {"[a-", "a", false, 0, 0, {}},
  // Groups and back references.
  {"\\(a*\\)b", "aab", true, 1, 4, {{1, 3}}},
  {"x\\(ab\\)\\(c\\)", "xxabc", true, 2, 6, {{3, 5}, {5, 6}}},
  {"\\(a\\(b\\)\\)c", "abc", true, 1, 4, {{1, 3}, {2, 3}}},
  {"\\(a*\\)\\(a*\\)", "aaa", true, 1, 4, {{1, 4}, {4, 4}}},
  {".*\\(b\\)", "abab", true, 1, 5, {{4, 5}}},
  {"\\(a\\)\\1", "aa", true, 1, 3, {{1, 2}}},
  {"\\(a\\)\\1", "a", true, 0, 0, {}},
  {"\\(a\\)\\1", "baab", true, 2, 4, {{2, 3}}},
  {"\\([a-z]*\\)-\\1", "ab-ab", true, 1, 6, {{1, 3}}},
  {"\\([a-z]*\\)-\\1", "ab-ac", true, 3, 4, {{3, 3}}},
  {"\\(a\\)\\(b\\)\\2\\1", "abba", true, 1, 5, {{1, 2}, {2, 3}}},
  {"\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)", "a", true, 1, 2,
   {{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}},
  {"\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)", "aaaaaaaaaa", false, 0, 0, {}},
  {"\\(", "a", false, 0, 0, {}},
  {"\\)", "a", false, 0, 0, {}},
  {"a\\)", "a", false, 0, 0, {}},
  {"\\(\\)", "a", false, 0, 0, {}},
  {"\\(a", "a", false, 0, 0, {}},
  {"\\(a\\)\\)", "a", false, 0, 0, {}},
  {"\\(a\\(\\)\\)", "a", false, 0, 0, {}},
  {"\\1", "a", false, 0, 0, {}},
  {"\\(a\\)\\2", "aa", false, 0, 0, {}},
  {"\\(a\\1\\)", "aa", false, 0, 0, {}},
  {"\\(a\\(b\\)\\1\\)", "abaa", false, 0, 0, {}},   // group 1 still open
  {"\\(a\\(b\\)\\2\\)", "abb", true, 1, 4, {{1, 4}, {2, 3}}},
  // A reference to a group open at an outer level compiles, but that group
  // has no text yet: the reference never matches.
  {"\\(a\\(b\\1\\)\\)", "ab", true, 0, 0, {}},
  {"\\(a\\(b\\1\\)\\)", "aba", true, 0, 0, {}},
  {"\\(x\\)\\(a\\(b\\2\\1\\)\\)", "xabx", true, 0, 0, {}},
  {"\\(a\\(b\\(c\\1\\)\\)\\)", "abca", true, 0, 0, {}},
  {"\\(a\\(b\\(c\\2\\)\\)\\)", "abcb", true, 0, 0, {}},
  {"\\(a\\(b\\(c\\3\\)\\)\\)", "abcc", false, 0, 0, {}},   // the innermost
  // Word marks.
  {"\\<ab", "cab ab", true, 5, 7, {}},
  {"ab\\>", "abc ab", true, 5, 7, {}},
  {"a\\>", "ab a", true, 4, 5, {}},
  {"a\\<", "a b", true, 1, 2, {}},        // right after the end of a word
  {"\\<", "ab", true, 1, 1, {}},
  {"\\<", "", true, 0, 0, {}},
  {"\\>", "ab", true, 0, 0, {}},           // the search never starts after the text
  {"\\>", "ab ", true, 3, 3, {}},
  {"\\<_x", "a _x", true, 3, 5, {}},
  {"x\\<y", "xy", true, 0, 0, {}},
  {"x\\>y", "x-y", true, 0, 0, {}},
  {"\\<\\>", "a", false, 0, 0, {}},
  {"\\>", "", true, 0, 0, {}},             // accepted at the first position
  {"\\<\\(\\>\\)", "a b", true, 2, 2, {{2, 2}}},   // both marks after "a"
};
// clang-format on

std::string Show(const Case& c) { return std::string("pattern \"") + c.Pattern + "\" text \"" + c.Text + "\""; }

TEST(PatternTable, CompilesAndFindsAsListed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Show(c));
    pat::InitPattern();
    ASSERT_EQ(CompilePattern(c.Pattern), c.Compiles);
    EXPECT_EQ(FindPattern(c.Text), c.Position);
    EXPECT_EQ(pat::MatchesPattern(c.Text, c.Pattern), c.Position > 0);
    if (c.Position == 0) continue;
    ASSERT_TRUE(CompilePattern(c.Pattern));
    ASSERT_EQ(FindPattern(c.Text), c.Position);
    const pat::GroupTable& groups = pat::Groups();
    EXPECT_EQ(groups[0].Start, c.Position);
    EXPECT_EQ(groups[0].End, c.End);
    for (std::size_t g = 0; g < c.Groups.size(); ++g) {
      EXPECT_EQ(groups[g + 1].Start, c.Groups[g].first) << "group " << g + 1;
      EXPECT_EQ(groups[g + 1].End, c.Groups[g].second) << "group " << g + 1;
    }
  }
}

TEST(PatternTable, PlainSearchAgrees) {
  for (const Case& c : kCases) {
    if (!c.Compiles) continue;
    SCOPED_TRACE(Show(c));
    ASSERT_TRUE(CompilePattern(c.Pattern));
    const pat::PlainResult plain = pat::FindPatternPlain(c.Text);
    EXPECT_TRUE(plain.Finished);
    EXPECT_EQ(plain.Position, c.Position);
  }
}

// Long texts against patterns whose plain search takes hours: repeats
// around a group and its reference, with the text's last character there
// or not.
TEST(PatternTable, LongTextsAgainstGroupsAndReferencesFindTheFirstMatch) {
  const std::string as(255, 'a');
  const std::string as254b = std::string(254, 'a') + "b";
  const std::string ab = std::string(126, 'a') + std::string(127, 'b');
  std::string abab;
  for (int i = 0; i < 126; ++i) abab += "ab";
  const std::string a60(60, 'a');
  const std::string b60(60, 'b');
  struct Long {
    const char* Pattern;
    std::string Text;
    int Position;
    int End;
    std::vector<std::pair<int, int>> Groups;
  };
  const Long cases[] = {
      {"\\(a\\)\\1a*a*a*a*b", as, 0, 0, {}},
      {"\\(a\\)\\1a*a*a*a*b", as254b, 1, 256, {{1, 2}}},
      {"\\(a*\\)a*a*\\1b", as, 0, 0, {}},
      {"\\(a*\\)a*a*\\1b", as254b, 1, 256, {{1, 128}}},  // the group as long as it can be
      {"\\(a*\\)a*a*\\1b", as254b.substr(1), 1, 255, {{1, 127}}},
      {"\\(a+\\)[ab]*[ab]*\\1c", "a" + ab + "c", 0, 0, {}},
      {"\\(a+\\)[ab]*[ab]*\\1c", ab + "ac", 1, 256, {{1, 2}}},
      {"^\\(.*\\)\\1$", abab, 1, 253, {{1, 127}}},
      {"^\\(.*\\)\\1$", abab + "a", 0, 0, {}},
      {"\\(a*\\)\\(b*\\)\\1\\2c", a60 + b60 + a60 + b60 + "c", 1, 242, {{1, 61}, {61, 121}}},
      {"\\(a*\\)\\(b*\\)a*\\1\\2c",
       a60 + b60 + a60 + b60.substr(1) + "c",
       62,
       241,
       {{62, 62}, {62, 121}}},  // no match from the first 61 starts
  };
  for (const Long& c : cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.Pattern + "\" text of " + std::to_string(c.Text.size()));
    pat::InitPattern();
    ASSERT_TRUE(CompilePattern(c.Pattern));
    EXPECT_EQ(FindPattern(c.Text), c.Position);
    if (c.Position == 0) continue;
    EXPECT_EQ(pat::Groups()[0].End, c.End);
    for (std::size_t g = 0; g < c.Groups.size(); ++g) {
      EXPECT_EQ(pat::Groups()[g + 1].Start, c.Groups[g].first) << "group " << g + 1;
      EXPECT_EQ(pat::Groups()[g + 1].End, c.Groups[g].second) << "group " << g + 1;
    }
  }
}

// --- Byte code ---------------------------------------------------------------

// The compiled code up to and including its final opEnd.
std::vector<int> CodeOf(const char* pattern) {
  EXPECT_TRUE(CompilePattern(pattern)) << pattern;
  const pat::Pattern& code = pat::CompiledPattern();
  const int end = pattest::ElementStarts(code).back();
  return std::vector<int>(code.begin(), code.begin() + end + 1);
}

std::vector<int> Set(const std::string& members) {
  std::vector<int> set(pat::kSetBytes, 0);
  for (const char ch : members) {
    const auto c = static_cast<unsigned char>(ch);
    set[c / 8] |= 1 << (c % 8);
  }
  return set;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(PatternCode, ElementsAreEncodedAsNumbered) {
  using namespace pat;
  EXPECT_EQ(CodeOf("ab."), (std::vector<int>{1, 'a', 1, 'b', 2, 0}));
  EXPECT_EQ(CodeOf("^\\(\\<x\\>\\)\\1$"), (std::vector<int>{5, 7, 1, 9, 1, 'x', 10, 8, 1, 11, 1, 6, 0}));
  EXPECT_EQ(CodeOf("[ab]"), Join({{3}, Set("ab"), {0}}));
  EXPECT_EQ(CodeOf("[^]a-c]"), Join({{4}, Set("]abc"), {0}}));
  EXPECT_EQ(CodeOf(""), (std::vector<int>{0}));
  // Set bits: code k is bit (k mod 8) of byte (k div 8).
  CompilePattern("[\\x01\xff]");
  EXPECT_EQ(CompiledPattern()[1 + 0x78 / 8], 1 << (0x78 % 8));  // "x"
  EXPECT_EQ(CompiledPattern()[1 + 31], 0x80);
}

TEST(PatternCode, StarWrapsTheElementAndPlusAppendsAWrappedCopy) {
  using namespace pat;
  EXPECT_EQ(CodeOf("a*"), (std::vector<int>{12, 1, 'a', 0, 0}));
  EXPECT_EQ(CodeOf(".*b"), (std::vector<int>{12, 2, 0, 1, 'b', 0}));
  EXPECT_EQ(CodeOf("a+"), (std::vector<int>{1, 'a', 12, 1, 'a', 0, 0}));
  EXPECT_EQ(CodeOf("x[^a]+"), Join({{1, 'x', 4}, Set("a"), {12, 4}, Set("a"), {0, 0}}));
  EXPECT_EQ(CodeOf("[a]*"), Join({{12, 3}, Set("a"), {0, 0}}));
  // A second repeat character changes nothing.
  EXPECT_EQ(CodeOf("a**"), CodeOf("a*"));
  EXPECT_EQ(CodeOf("a*+"), CodeOf("a*"));
  EXPECT_EQ(CodeOf("a+*"), CodeOf("a+"));
  EXPECT_EQ(CodeOf("a++b"), CodeOf("a+b"));
}

// --- Bounds of the compiled form ------------------------------------------------

std::string Repeat(const std::string& s, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += s;
  return all;
}

TEST(PatternBounds, CodeFillingAllBytesCompilesAndOneMoreIsRefused) {
  // 31 classes of 33 bytes and one "." take 1024 bytes, the opEnd the last.
  const std::string full = Repeat("[a]", 31) + ".";
  ASSERT_TRUE(CompilePattern(full));
  EXPECT_EQ(pat::CompiledPattern()[1023], pat::opAny);
  EXPECT_EQ(pat::CompiledPattern()[1024], pat::opEnd);
  EXPECT_EQ(FindPattern(Repeat("a", 32)), 1);

  EXPECT_FALSE(CompilePattern(full + "."));
  EXPECT_FALSE(CompilePattern(full + "b"));
  EXPECT_FALSE(CompilePattern(full + "\\("));
  EXPECT_FALSE(CompilePattern(Repeat("[a]", 31) + "a"));  // 1023 + 2 leaves no room for opEnd
  EXPECT_FALSE(CompilePattern(Repeat("[a]", 31) + "[b]"));
  // A repeat that grows the code past the end: 1023 + "*" fits, "+" does not.
  EXPECT_FALSE(CompilePattern(Repeat("[a]", 30) + "[a]+"));
  EXPECT_TRUE(CompilePattern(Repeat("[a]", 30) + "a*"));     // 990 + 4 + opEnd
  EXPECT_FALSE(CompilePattern(Repeat("[a]", 30) + "[a]*"));  // 990 + 35 + opEnd
  // 957 + 32 + 35 bytes and the opEnd: exactly full, the "*" coming last.
  const std::string starLast = Repeat("[a]", 29) + Repeat("a", 16) + "[a]*";
  ASSERT_TRUE(CompilePattern(starLast));
  EXPECT_EQ(pat::CompiledPattern()[1023], pat::opEnd);  // the repeat's own
  EXPECT_EQ(pat::CompiledPattern()[1024], pat::opEnd);
  EXPECT_FALSE(CompilePattern(Repeat("[a]", 29) + Repeat("a", 17) + "[a]*"));
  EXPECT_TRUE(CompilePattern(Repeat("[a]", 29) + Repeat("a", 17) + "[a]"));
}

TEST(PatternBounds, FieldPatternWhoseCodeDoesNotFitIsNoMatch) {
  // Fifteen "[a]+" take 1020 bytes; one class more does not fit, though the
  // pattern has only 63 characters.
  EXPECT_TRUE(pat::MatchesPattern(Repeat("a", 15), Repeat("[a]+", 15)));
  const std::string tooLong = Repeat("[a]+", 15) + "[a]";
  ASSERT_EQ(tooLong.size(), 63U);
  EXPECT_FALSE(pat::MatchesPattern(Repeat("a", 16), tooLong));
}

TEST(PatternBounds, FailedCompilationLeavesThePatternThatMatchesNothing) {
  ASSERT_TRUE(CompilePattern("abc"));
  EXPECT_EQ(FindPattern("abc"), 1);
  EXPECT_FALSE(CompilePattern("ab[c"));
  EXPECT_EQ(pat::CompiledPattern()[0], pat::opEnd);
  EXPECT_EQ(FindPattern("abc"), 0);
  EXPECT_EQ(FindPattern("ab[c"), 0);
  EXPECT_FALSE(pat::FindPatternPlain("abc").Position);
}

TEST(PatternBounds, LongestPatternsOfEveryElementCompileWithinTheCode) {
  // Every element repeated to 255 characters: the compiler stops at the end
  // of Pattern or earlier, and the result is searchable or refused cleanly.
  const char* elements[] = {"a",   ".",  "a*", "a+", "[ab]+", "[^a]*", "\\(a\\)", "\\<a\\>", "\\(\\(\\(\\(\\(\\(\\(\\(\\(",
                            "\\)", "-]", "\\", "[",  "[]-\\]"};
  for (const char* element : elements) {
    const std::string pattern = Repeat(element, 255).substr(0, 255);
    SCOPED_TRACE(pattern);
    if (CompilePattern(pattern)) {
      FindPattern(Repeat("ab ", 90));
    } else {
      EXPECT_EQ(FindPattern(Repeat("ab ", 90)), 0);
    }
  }
}

// --- Texts cut to their bounds ----------------------------------------------------

TEST(PatternTexts, FieldPatternIsCutTo63Characters) {
  // 63 "a" and then 7 "b": only the "a" are compiled.
  const std::string pattern70 = Repeat("a", 63) + Repeat("b", 7);
  EXPECT_TRUE(pat::MatchesPattern(Repeat("a", 63), pattern70));
  EXPECT_FALSE(pat::MatchesPattern(Repeat("a", 62), pattern70));
  // A malformed 64th character is not seen.
  EXPECT_TRUE(pat::MatchesPattern(Repeat("x", 63), Repeat("x", 63) + "["));
  // The cut can leave a trailing "\", which stands for itself.
  EXPECT_TRUE(pat::MatchesPattern(Repeat("x", 62) + "\\", Repeat("x", 62) + "\\."));
}

TEST(PatternTexts, SearchTextAndPatternTextAreCutTo255Characters) {
  ASSERT_TRUE(CompilePattern("b"));
  EXPECT_EQ(FindPattern(Repeat("a", 255) + "b"), 0);
  ASSERT_TRUE(CompilePattern("a$"));
  EXPECT_EQ(FindPattern(Repeat("a", 300)), 255);
  EXPECT_EQ(pat::Groups()[0].End, 256);
  // The 256th pattern character, an unclosed class, is not seen.
  EXPECT_TRUE(CompilePattern(Repeat("a", 255) + "["));
}

// --- Module state and MatchAt -------------------------------------------------------

TEST(PatternState, SearchClearsGroupStartsAndKeepsEnds) {
  ASSERT_TRUE(CompilePattern("\\(a\\)x\\(b\\)"));
  ASSERT_EQ(FindPattern("axb"), 1);
  ASSERT_TRUE(CompilePattern("y"));
  ASSERT_EQ(FindPattern("zy"), 2);
  const pat::GroupTable& groups = pat::Groups();
  EXPECT_EQ(groups[0].Start, 2);
  EXPECT_EQ(groups[0].End, 3);
  EXPECT_EQ(groups[1].Start, 0);
  EXPECT_EQ(groups[1].End, 2);
  EXPECT_EQ(groups[2].Start, 0);
  EXPECT_EQ(groups[2].End, 4);
}

TEST(PatternState, FailedSearchLeavesTheTableAsItBegan) {
  // The attempt at 1 passes both marks of group 1 before "b" fails; no
  // mark of a failed attempt stays behind.
  ASSERT_TRUE(CompilePattern("\\(.\\)\\(.\\)b"));
  ASSERT_EQ(FindPattern("xyb"), 1);
  EXPECT_EQ(FindPattern("xyc"), 0);
  const pat::GroupTable& groups = pat::Groups();
  EXPECT_EQ(groups[1].Start, 0);
  EXPECT_EQ(groups[1].End, 2);
  EXPECT_EQ(groups[2].Start, 0);
  EXPECT_EQ(groups[2].End, 3);
}

TEST(PatternState, BackReferenceSeesOnlyThisSearch) {
  // A previous search leaves group 1 over "ab"; the next search's group is
  // its own.
  ASSERT_TRUE(CompilePattern("\\(..\\)\\1"));
  EXPECT_EQ(FindPattern("abab"), 1);
  EXPECT_EQ(FindPattern("abcd"), 0);
  EXPECT_EQ(FindPattern("xcdcd"), 2);
  EXPECT_EQ(pat::Groups()[1].Start, 2);
  EXPECT_EQ(pat::Groups()[1].End, 4);
}

TEST(PatternState, ReferenceToAnOpenGroupIgnoresEarlierSearches) {
  // An earlier search leaves group 1 over "a" at 1; the open group's
  // reference must not take that span as its text.
  ASSERT_TRUE(CompilePattern("\\(a\\)"));
  ASSERT_EQ(FindPattern("ab"), 1);
  ASSERT_EQ(pat::Groups()[1].End, 2);
  ASSERT_TRUE(CompilePattern("\\(a\\(b\\1\\)\\)"));
  EXPECT_EQ(FindPattern("aba"), 0);
  EXPECT_EQ(pat::MatchAt(1, 0), 0);
  EXPECT_EQ(pat::FindPatternPlain("aba").Position, 0);
  // Nor a span left by an earlier attempt of the same search, whatever the
  // starts tried.
  ASSERT_TRUE(CompilePattern("\\(.\\(.\\1\\)\\)z"));
  EXPECT_EQ(FindPattern("abaabz"), 0);
  EXPECT_EQ(pat::FindPatternPlain("abaabz").Position, 0);
}

TEST(PatternState, MatchAtRunsTheCodeFromAnyPlace) {
  ASSERT_TRUE(CompilePattern("b.d"));
  ASSERT_EQ(FindPattern("abcd"), 2);
  EXPECT_EQ(pat::MatchAt(2, 0), 5);
  EXPECT_EQ(pat::MatchAt(1, 0), 0);
  EXPECT_EQ(pat::MatchAt(3, 2), 5);  // from "."
  EXPECT_EQ(pat::MatchAt(4, 3), 5);  // from "d"
  EXPECT_EQ(pat::MatchAt(5, 5), 5);  // opEnd after the text
  EXPECT_EQ(pat::MatchAt(5, 3), 0);  // "d" past the text's end
  // Positions outside the text and code positions outside Pattern fail.
  EXPECT_EQ(pat::MatchAt(0, 5), 0);
  EXPECT_EQ(pat::MatchAt(6, 5), 0);
  EXPECT_EQ(pat::MatchAt(-1, 5), 0);
  EXPECT_EQ(pat::MatchAt(1, -1), 0);
  EXPECT_EQ(pat::MatchAt(1, pat::kPatternBytes), 0);
  EXPECT_EQ(pat::MatchAt(1, pat::kPatternBytes - 1), 1);  // the zero byte there reads as opEnd
}

TEST(PatternState, MatchAtEnteredMidElementStaysInBounds) {
  // Entering the code anywhere, also inside a set whose bytes read as
  // opcodes, only ever answers with a position of the text or 0.
  ASSERT_TRUE(CompilePattern("^\\([\x01-\x0c]+\\)\\1x\\<[^\x07\x0b]*\\>.+$"));
  const std::string text = "a\x05\x0b\x0c b_";
  FindPattern(text);
  const int n = static_cast<int>(text.size());
  for (int k = -2; k <= pat::kPatternBytes + 1; ++k) {
    for (int p = -1; p <= n + 2; ++p) {
      const int end = pat::MatchAt(static_cast<std::int16_t>(p), static_cast<std::int16_t>(k));
      EXPECT_TRUE(end == 0 || (end >= p && end <= n + 1)) << p << " " << k;
    }
  }
}

TEST(PatternState, MatchAtInsideLongPatternsMatchesWithoutTryingEveryWay) {
  // Thirty ".+" and "b", entered at the first repeat: every way of sharing
  // 255 "a" between the repeats fails.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += ".+";
  ASSERT_TRUE(CompilePattern(pattern + "b"));
  ASSERT_EQ(pat::CompiledPattern()[1], pat::opRepeat);
  FindPattern(std::string(255, 'a'));
  EXPECT_EQ(pat::MatchAt(1, 1), 0);
  EXPECT_EQ(pat::MatchAt(2, 1), 0);
  FindPattern(std::string(254, 'a') + "b");
  EXPECT_EQ(pat::MatchAt(1, 1), 256);
  EXPECT_EQ(pat::MatchAt(226, 1), 256);  // 29 characters for the 29 ".+" left
  EXPECT_EQ(pat::MatchAt(227, 1), 0);
}

TEST(PatternState, MatchAtInsideOperandsReadsTheSpansOfItsOwnPath) {
  // Entered in the class's set, the code reads "a*", "\1" (as the group
  // table holds it), then the pattern's "\(a\)b". The plain matcher would
  // see group 1 as its failed first try at "\(a\)" left it.
  ASSERT_TRUE(CompilePattern("[\xd2\xd3\xd8\xe0\xe5\xe6\xf0\xf1\xf3\xf8]\\(a\\)b"));
  const pat::Pattern& code = pat::CompiledPattern();
  ASSERT_EQ(code[27], pat::opRepeat);
  ASSERT_EQ(code[31], pat::opBackRef);
  const std::string text =
      "\xf0"
      "abaab";
  ASSERT_EQ(FindPattern(text), 1);  // group 1 over "a" at 2
  EXPECT_EQ(pat::MatchAt(4, 27), 7);
  EXPECT_EQ(pat::Groups()[1].Start, 5);
  EXPECT_EQ(pat::Groups()[1].End, 6);
  ASSERT_EQ(FindPattern(text), 1);
  EXPECT_EQ(pat::MatchAtPlain(4, 27).Position, 0);
}

TEST(PatternState, WordCharactersAreLettersDigitsAndUnderscore) {
  for (int c = 0; c < 256; ++c) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    EXPECT_EQ(pat::IsWordChar(static_cast<char>(c)), word) << c;
  }
}

TEST(PatternState, InitClearsEveryStore) {
  ASSERT_TRUE(CompilePattern("\\(a\\)"));
  ASSERT_EQ(FindPattern("a"), 1);
  pat::InitPattern();
  EXPECT_EQ(pat::CompiledPattern(), pat::Pattern{});
  EXPECT_EQ(pat::Groups()[1].End, 0);
  EXPECT_EQ(pat::MatchAt(2, 0), 0);  // the search text is empty again
  EXPECT_EQ(pat::MatchAt(1, 0), 1);
}

}  // namespace
