// The key decoder on its own: bytes in the reads they come in, keys out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc_keys.h"

namespace {

using pc::detail::KeyDecoder;

// The keys of bytes given in the reads listed, the last call final.
std::vector<int> Keys(KeyDecoder& dec, const std::vector<std::string>& reads) {
  pc::detail::KeyQueue keys;
  for (const std::string& r : reads) {
    EXPECT_FALSE(pc::detail::DecodeKeys(dec, r, false, keys));
    EXPECT_LE(dec.Held.size(), pc::detail::MostHeld(dec)) << ::testing::PrintToString(r);
  }
  EXPECT_FALSE(pc::detail::DecodeKeys(dec, {}, true, keys));
  EXPECT_TRUE(dec.Held.empty());
  return {keys.begin(), keys.end()};
}

std::vector<std::string> ByteByByte(const std::string& bytes) {
  std::vector<std::string> reads;
  for (char c : bytes) reads.emplace_back(1, c);
  return reads;
}

struct Case {
  std::string bytes;
  std::vector<int> keys;  // queue entries: a character, or the scan code times 256
};

// A script's keys whole and byte by byte alike: CR LF is one Enter also when
// a read ends between the two; a sequence's body of more than 32 bytes
// (parameters and intermediates) is no sequence, its bytes keys of their own.
TEST(KeyDecoder, ScriptKeysDoNotDependOnTheReads) {
  const std::string body32(32, '1'), body33(33, '1'), spaces32(32, ' '), spaces33(33, ' ');
  auto asKeys = [](const std::string& s) { return std::vector<int>(s.begin(), s.end()); };
  std::vector<int> esc33 = asKeys("\x1b[" + body33 + "~"), escSpaces33 = asKeys("\x1b[" + spaces33 + "q");
  const Case cases[] = {
      {"A\r\nB\r\r\n\n", {'A', 13, 'B', 13, 13, 13}},
      {"\x1b[A\xc3\xa9\x1bOQ", {72 << 8, 130, 60 << 8}},
      {"\x1b[" + body32 + "~x", {'x'}},  // unknown, swallowed whole
      {"\x1b[" + body33 + "~", esc33},
      {"\x1b[" + spaces32 + "qx", {'x'}},
      {"\x1b[" + spaces33 + "q", escSpaces33},
  };
  for (const Case& c : cases) {
    KeyDecoder whole, single;
    EXPECT_EQ(Keys(whole, {c.bytes}), c.keys) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(Keys(single, ByteByByte(c.bytes)), c.keys) << ::testing::PrintToString(c.bytes);
  }
  KeyDecoder dec;
  EXPECT_EQ(Keys(dec, {"a\r", "\nb\r", "\r", "\n"}), (std::vector<int>{'a', 13, 'b', 13, 13}));
}

// From a terminal's keyboard the reads tell keys apart: Esc sent together
// with a letter is Alt, one after the other the two keys; a CR and an LF
// read apart are two Enters.
TEST(KeyDecoder, KeyboardReadsTellKeysApart) {
  const struct {
    std::vector<std::string> reads;
    std::vector<int> keys;
  } cases[] = {
      {{"\x1bx"}, {45 << 8}},
      {{"\x1b", "x"}, {27, 'x'}},
      {{"\r\n"}, {13}},
      {{"\r", "\n"}, {13, 13}},
  };
  for (const auto& c : cases) {
    KeyDecoder dec;
    dec.AltPrefix = true;
    EXPECT_EQ(Keys(dec, c.reads), c.keys) << ::testing::PrintToString(c.reads);
  }
}

}  // namespace
