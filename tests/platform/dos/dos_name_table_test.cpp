// A listing's table of names: found in any letter case, as ascii::Upper
// folds it (no other byte), through additions and removals in any order.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "dos_name_table.h"
#include "platform/rt/ascii.h"

namespace {

using dos::detail::EqualFolded;
using dos::detail::FoldedHash;
using dos::detail::NameTable;
using dos::detail::Spellings;
using dos::detail::UpperInto;

// The upper case, the comparison and the hash of names. Pairs on each
// side of the letters' bounds ('@' 'A', 'Z' '[', '`' 'a',
// 'z' '{'), bytes above 0x7f that look like letters with the high bit off,
// and lengths around the 8 and 16 bytes the hash and the comparison take at
// once.
TEST(DosNameTable, FoldsExactlyTheAsciiLetters) {
  const struct {
    std::string A, B;
    bool Same;
  } cases[] = {
      {"a", "A", true},
      {"z", "Z", true},
      {"`", "@", false},
      {"{", "[", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xe1", "\xc1", false},  // 0xe1 is 'a' with the high bit: not a letter
      {"\xfa", "\xda", false},
      {"readme.txt", "README.TXT", true},
      {"readme.txu", "README.TXT", false},
      {"abcdefgh", "ABCDEFGH", true},  // one word
      {"abcdefghi", "ABCDEFGHI", true},
      {"abcdefghi", "ABCDEFGHJ", false},  // the last byte, in the second word
      {"abcdefgh-ijklmnop", "ABCDEFGH-IJKLMNOP", true},
      {"abcdefghijklmnopq", "ABCDEFGHIJKLMNOPR", false},
      {"x_abcdefghijklmnopqrstuvwxyz_0123456789", "X_ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789", true},
      {"x_abcdefghijklmnopqrstuvwxyz_0123456789", "X_ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456788", false},
      {"abc", "abcd", false},
      {"", "", true},
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {std::string("a\0", 2), "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.A + " / " + c.B);
    EXPECT_EQ(EqualFolded(c.A, c.B), c.Same);
    EXPECT_EQ(ascii::Upper(c.A) == ascii::Upper(c.B), c.Same);
    if (c.Same) {
      EXPECT_EQ(FoldedHash(c.A), FoldedHash(c.B));
    }
  }
  // Every byte on its own, in words of every length up to 17.
  for (int b = 0; b < 256; ++b) {
    for (std::size_t len = 1; len <= 17; ++len) {
      std::string a(len, 'q');
      a[len / 2] = static_cast<char>(b);
      const std::string upper = ascii::Upper(a);
      std::string made = "room left from before";
      UpperInto(made, a);
      ASSERT_EQ(made, upper) << b << " " << len;
      ASSERT_TRUE(EqualFolded(a, upper)) << b << " " << len;
      ASSERT_EQ(FoldedHash(a), FoldedHash(upper)) << b << " " << len;
      std::string other = a;
      other[len / 2] = static_cast<char>(b ^ 0x80);
      ASSERT_FALSE(EqualFolded(a, other)) << b << " " << len;
    }
  }
}

// Random additions and removals of names in mixed case, in a table kept
// small (so that runs of slots wrap around its end and removals shift them
// back) and in one grown to thousands: what the table finds is what a plain
// map of the upper case holds, after every step.
TEST(DosNameTable, FindsWhatWasAddedAndNotRemoved) {
  std::mt19937 random(23);
  for (const int live : {6, 40, 3000}) {
    SCOPED_TRACE(live);
    NameTable table;
    std::map<std::string, std::string> model;  // upper case -> spelling
    const int kinds = live * 2;
    auto spelling = [&](int n) {
      std::string s = "f" + std::to_string(n) + (n % 3 == 0 ? ".dat" : ".Txt");
      for (char& c : s)
        if (random() % 2 == 0) c = ascii::Upper(c);
      return s;
    };
    for (int step = 0; step < 20000; ++step) {
      const std::string name = spelling(static_cast<int>(random() % static_cast<unsigned>(kinds)));
      const std::string key = ascii::Upper(name);
      if (random() % 2 == 0) {
        bool fresh = false;
        Spellings& s = table.Get(name, fresh);
        ASSERT_EQ(fresh, model.count(key) == 0) << name;
        if (fresh) {
          s.First.Host = name;
          model[key] = name;
        }
        ASSERT_EQ(s.First.Host, model[key]);
      } else {
        table.Erase(name);
        model.erase(key);
      }
      ASSERT_EQ(table.size(), model.size());
      const std::string probe = spelling(static_cast<int>(random() % static_cast<unsigned>(kinds)));
      const Spellings* found = table.Find(probe);
      const auto expected = model.find(ascii::Upper(probe));
      ASSERT_EQ(found != nullptr, expected != model.end()) << probe;
      if (found != nullptr) {
        ASSERT_EQ(found->First.Host, expected->second);
      }
    }
    std::map<std::string, std::string> listed;
    for (const Spellings& s : table) listed[ascii::Upper(s.First.Host)] = s.First.Host;
    EXPECT_EQ(listed, model);
    for (const auto& [key, name] : model) {
      const Spellings* found = table.Find(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->First.Host, name);
    }
  }
}

}  // namespace
