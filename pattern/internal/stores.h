// The module's three stores: the compiled pattern, the search text and the
// group table, which the compiler writes and every matcher reads (the plain
// matcher of the tests too); with the few facts of the compiled code that
// every reader of it needs.
#pragma once

#ifndef VELTA_PATTERN_INTERNAL
#error "pattern/internal/ belongs to the pattern matcher: link pattern_internal to reach it"
#endif

#include <array>
#include <cstdint>
#include <string_view>

#include "pattern/pattern.h"

namespace pat::internal {

inline constexpr int kMaxGroup = 9;

struct StoresState {
  Pattern Code{};                 // the compiled pattern
  std::uint32_t CodeVersion = 0;  // changes with every compilation
  // Code positions of the back references written inside the group they
  // name (open at an outer level). Every path to such a reference has run
  // the group's "\(" but not yet its "\)", so the group has no text of its
  // own there; its end in the group table is left from an earlier attempt
  // or an earlier search.
  std::array<bool, kPatternBytes> RefToOpenGroup{};
  GroupTable Table{};
  std::array<std::uint8_t, kTextBound + 1> Text{};  // Text[1..TextLength]
  int TextLength = 0;
};
extern StoresState Stores;

// The stores cleared: the empty pattern, an empty text, a zeroed table.
void ResetStores();

// Text (cut to 255 characters) becomes the search text.
void StoreText(std::string_view text);

inline bool IsWordByte(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether character c is in the set at code position setPosition.
inline bool InSet(int setPosition, std::uint8_t c) {
  return (Stores.Code[static_cast<std::size_t>(setPosition + c / 8)] >> (c % 8)) & 1U;
}

// Size of a repeatable element with its operands, 0 for any other opcode.
inline int ElementSize(std::uint8_t op) {
  switch (op) {
    case opChar: return 2;
    case opAny: return 1;
    case opClass:
    case opNotClass: return 1 + kSetBytes;
    default: return 0;
  }
}

// Whether the repeatable element at code position e accepts the character
// at text position p (p <= TextLength).
inline bool ElementAccepts(int e, int p) {
  const std::uint8_t c = Stores.Text[static_cast<std::size_t>(p)];
  switch (Stores.Code[static_cast<std::size_t>(e)]) {
    case opChar: return Stores.Code[static_cast<std::size_t>(e + 1)] == c;
    case opAny: return true;
    case opClass: return InSet(e + 1, c);
    case opNotClass: return !InSet(e + 1, c);
    default: return false;
  }
}

}  // namespace pat::internal
