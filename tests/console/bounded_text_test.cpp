/*
 * Checks that a BoundedText<N> keeps at most N bytes, whether the text arrives by construction,
 * assignment, appending, padding or conversion from another bound. What does not fit is dropped
 * from the end. Further cases edit the text in place or use a source that lies inside the text
 * being changed.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/bounded_text.h"

using console::BoundedText;

TEST(BoundedText, KeepsTheFirstCharactersThatFit) {
  struct Case {
    std::string text;
    std::string kept;  // in a BoundedText<5>
  } cases[] = {{"", ""}, {"abc", "abc"}, {"abcde", "abcde"}, {"abcdef", "abcde"}, {std::string(300, 'x'), "xxxxx"}};
  for (const Case& c : cases) {
    BoundedText<5> constructed(c.text);
    BoundedText<5> assigned = "zz";
    assigned = c.text;
    EXPECT_EQ(constructed.Str(), c.kept) << c.text;
    EXPECT_EQ(assigned.Str(), c.kept) << c.text;
  }
}

TEST(BoundedText, CodePage437BytesAndTheBoundsOneAnd255) {
  BoundedText<1> one = "AB";
  EXPECT_EQ(one.Str(), "A");
  EXPECT_TRUE(one.Full());
  one.Append('C');
  EXPECT_EQ(one.Str(), "A");

  // Bytes 1 to 255 in order, so index i must hold i + 1: index 129 gives 130. The casts below
  // matter where char is signed, since 130 would read back as -126.
  const std::string all = [] {
    std::string s;
    for (int c = 1; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s + "extra";
  }();
  BoundedText<255> big = all;
  EXPECT_EQ(big.Length(), 255u);
  EXPECT_EQ(static_cast<unsigned char>(big[129]), 130u);
  EXPECT_EQ(static_cast<unsigned char>(big[254]), 255u);
}

TEST(BoundedText, ConvertsBetweenBoundsByCutting) {
  BoundedText<255> long_text = std::string(200, 'q') + "tail";
  BoundedText<127> mid = long_text;
  // The 204 characters lose their last 77 here, and widening again does not bring them back.
  EXPECT_EQ(mid.Length(), 127u);
  BoundedText<255> back = mid;
  EXPECT_EQ(back.Str(), std::string(127, 'q'));
  BoundedText<8> small = "12345678";
  mid = small;
  EXPECT_TRUE(mid == "12345678");
}

TEST(BoundedText, EditingOperations) {
  BoundedText<6> t = "ab";
  t.PadTo(5);
  EXPECT_EQ(t.Str(), "ab   ");
  t.PadTo(10, '.');  // stops at the bound
  EXPECT_EQ(t.Str(), "ab   .");
  t.Cut(4);
  EXPECT_EQ(t.Str(), "ab  ");
  t.Cut(9);  // longer than the text: no change
  EXPECT_EQ(t.Str(), "ab  ");
  t.TrimTrailingBlanks();
  EXPECT_EQ(t.Str(), "ab");
  t.Append(std::string_view("cdefgh"));
  EXPECT_EQ(t.Str(), "abcdef");
  t[0] = 'X';
  EXPECT_EQ(t.Str(), "Xbcdef");

  BoundedText<6> blanks = "   ";
  blanks.TrimTrailingBlanks();
  EXPECT_TRUE(blanks.Empty());
  t.Clear();
  EXPECT_EQ(t.Length(), 0u);
}

TEST(BoundedText, AssignAndAppendFromItsOwnContents) {
  BoundedText<8> t = "abcd";
  // The view points into t itself, so source and target overlap.
  t = t.View().substr(1);
  EXPECT_EQ(t.Str(), "bcd");
  t.Append(t.View());
  EXPECT_EQ(t.Str(), "bcdbcd");
  // Six characters onto six would make 12; only the first two of the source still fit.
  t.Append(t.View());
  EXPECT_EQ(t.Str(), "bcdbcdbc");
}
