// Aids for the pattern tests, the fuzzer and the benchmark: a walk over
// compiled code element by element, and a small generator of numbers.
#pragma once

#include "pattern/pattern.h"

#include <cstdint>
#include <vector>

namespace pattest {

// A small deterministic generator (splitmix64), so that every run checks
// and measures the same cases.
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

// Bytes of an element's operands after its opcode.
inline int OperandBytes(int op) {
  switch (op) {
    case pat::opChar:
    case pat::opGroupOpen:
    case pat::opGroupClose:
    case pat::opBackRef: return 1;
    case pat::opClass:
    case pat::opNotClass: return pat::kSetBytes;
    default: return 0;
  }
}

// Code positions where the elements of compiled code begin, the closing
// opEnd's included. A repeat is one element with the element it repeats.
inline std::vector<int> ElementStarts(const pat::Pattern& code) {
  std::vector<int> starts;
  int k = 0;
  for (;;) {
    starts.push_back(k);
    const int op = code[static_cast<std::size_t>(k)];
    if (op == pat::opEnd) return starts;
    ++k;
    if (op == pat::opRepeat) {
      k += 1 + OperandBytes(code[static_cast<std::size_t>(k)]) + 1;  // the element, its opEnd
    } else {
      k += OperandBytes(op);
    }
  }
}

}  // namespace pattest
