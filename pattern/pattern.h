// The pattern matcher: compiles patterns of a small line-editor style syntax
// into byte code and searches the code in a text.
//
// Syntax, read one character at a time from the left:
//   ^          anchor at the text's first position (only as the first character)
//   $          anchor after the text's last character (only as the last character)
//   .          any one character
//   [set]      one character of the set; [^set] one character not in it
//   *  +       zero or more / one or more of the literal, "." or class before it
//   \( \)      a numbered group (1 to 9, in the order of their "\(")
//   \1 .. \9   the text a group matched, again (not the innermost open group)
//   \< \>      word-start and word-end marks
//   \c         any other character c as a literal
// Inside a class: a leading "-" and then a leading "]" are members; "x-y" is a
// range; "\c" makes c a member; a "-" before the closing "]" is a member.
//
// Decisions where the syntax leaves room:
//   - A single "\" as the pattern's last character is a literal backslash.
//   - A class range whose second end does not come after its first ("z-a",
//     "a-a") adds nothing beyond its first end.
//   - A back reference to the innermost open group is refused. One to a group
//     open at an outer level compiles, but never matches: the group has no
//     text yet, and the end left in the group table by an earlier attempt or
//     search is not taken for one.
//   - A pattern whose code does not fit in the 1025 bytes of Pattern is refused.
//   - A failed compilation leaves the empty pattern behind, which matches
//     nothing.
//
// The module holds one compiled pattern, one search text and one group table
// at a time. Texts are single-byte characters (code page 437) in a
// std::string_view; the search text and a pattern text are cut to their
// first 255 characters, a pattern given to MatchesPattern to its first 63.
// Nothing is allocated and nothing fails but a malformed pattern; there is
// one thread.
//
// The plain matcher named below is the recursive backtracking matcher that
// tries every way in turn, kept beside the tests as their yardstick
// (tests/pattern/plain/). The search here finds what it finds without
// trying the ways that fail; pattern/search.cpp tells how.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pat {

inline constexpr int kPatternBytes = 1025;     // positions 0 to 1024
inline constexpr int kTextBound = 255;         // search text and pattern text
inline constexpr int kFieldPatternBound = 63;  // pattern of a pattern field
inline constexpr int kGroupCount = 10;         // group 0 (whole match) to 9

enum Opcode : std::uint8_t {
  opEnd = 0,   // end of the pattern, or of a repeated element
  opChar = 1,  // + 1 byte: the character
  opAny = 2,
  opClass = 3,     // + 32 bytes: the set
  opNotClass = 4,  // + 32 bytes: the set as written (not inverted)
  opTextStart = 5,
  opTextEnd = 6,
  opGroupOpen = 7,   // + 1 byte: group number 1 to 9
  opGroupClose = 8,  // + 1 byte: group number
  opWordStart = 9,
  opWordEnd = 10,
  opBackRef = 11,  // + 1 byte: group number
  opRepeat = 12,   // + the repeated element (opChar c, opAny, opClass or
                   //   opNotClass with its set), then one opEnd
};

// A set of 256 characters: code k is a member when bit (k mod 8) of byte
// (k div 8) is set, bit 0 the least significant.
inline constexpr int kSetBytes = 32;

// The compiled form, written from position 0 and ended by opEnd.
using Pattern = std::array<std::uint8_t, kPatternBytes>;

// One group's span in the search text: its text is the characters from
// Start up to End - 1 (1-based positions).
struct GroupSpan {
  std::int16_t Start = 0;
  std::int16_t End = 0;
};
using GroupTable = std::array<GroupSpan, kGroupCount>;

// Compiles PatternText (cut to 255 characters) into the module's Pattern.
// False, with no message, when the pattern is malformed or its code does
// not fit; the empty pattern is then left behind.
bool CompilePattern(std::string_view patternText);

// Searches the last compiled pattern in Text (cut to 255 characters), which
// becomes the search text. Returns the 1-based position where the first
// match begins, or 0. Before searching, the start of every group is set to
// 0 (ends stay); after a match the group table holds the group spans and
// group 0 the whole match. The search takes time polynomial in the text's
// length for any fixed pattern, back references included; the result and
// the group table after a match are those of the plain backtracking search.
// After no match the table stays as the search began (the plain search
// leaves there what its failed attempts wrote).
std::int16_t FindPattern(std::string_view text);

// The form engine's check: compiles the first 63 characters of PatternText
// and searches it in Text. False for a malformed pattern.
bool MatchesPattern(std::string_view text, std::string_view patternText);

// Runs Pattern from CodePosition against the search text at Position.
// Returns the position after the matched text, or 0 on failure (also for a
// Position outside 1 to length + 1 or a CodePosition outside Pattern).
// Polynomial like FindPattern. A back reference reads the group's span as
// the path to it left it, or as the group table held it when the path has
// not written it. After a match the group table holds the marks of the
// path; after a failure it is unchanged. From the start of an element of
// the compiled code this is what the plain matcher does; code entered in
// the middle of an element's operands can read a group before a later mark
// writes it, where the plain matcher would see what an abandoned attempt
// left.
std::int16_t MatchAt(std::int16_t position, std::int16_t codePosition);

// "A" to "Z", "a" to "z", "0" to "9" and "_".
bool IsWordChar(char c);

// The module's stores, for reading.
const Pattern& CompiledPattern();
const GroupTable& Groups();

// Clears the module's stores: the empty pattern, an empty search text and a
// zeroed group table. Nothing needs it at start-up; tests use it to begin
// from a known state.
void InitPattern();

}  // namespace pat
