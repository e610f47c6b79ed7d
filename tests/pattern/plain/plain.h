// The plain backtracking matcher, which tries every way in turn: the
// yardstick that the tests, the benchmark and the fuzzer hold FindPattern
// and MatchAt to. It reads and writes the module's stores (the compiled
// pattern, the search text, the group table) as they do. Not part of the
// product.
//
// It runs the code recursively: a repeat consumes as many characters as it
// can and then backs off one position at a time, trying the rest of the
// code at each, so on patterns such as "a*a*a*b" it is exponential in the
// number of repeats. It gives up after stepLimit steps (one step per
// attempt to run code at a text position); Finished is then false and the
// group table is unspecified.
#pragma once

#include <cstdint>
#include <string_view>

#include "pattern/pattern.h"

namespace pat {

struct PlainResult {
  std::int16_t Position = 0;  // FindPatternPlain: the start; MatchAtPlain: the end
  bool Finished = true;
  std::uint64_t Steps = 0;  // steps taken
};

// FindPattern's search, the plain way.
PlainResult FindPatternPlain(std::string_view text, std::uint64_t stepLimit = UINT64_MAX);

// MatchAt, the plain way.
PlainResult MatchAtPlain(std::int16_t position, std::int16_t codePosition, std::uint64_t stepLimit = UINT64_MAX);

}  // namespace pat
