// Walks compiled code element by element, for the tests and the fuzzer.
#pragma once

#include "pattern/pattern.h"

#include <vector>

namespace pattest {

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
      k += 1 + OperandBytes(code[static_cast<std::size_t>(k)]) + 1;   // the element, its opEnd
    } else {
      k += OperandBytes(op);
    }
  }
}

}  // namespace pattest
