// The pattern compiler: pattern text to code in the module's Pattern.
#include <algorithm>
#include <cstring>

#include "stores.h"

namespace pat {

namespace {

using internal::kMaxGroup;
using internal::Stores;

// The state of one compilation.
struct Compiler {
  std::string_view Source;
  int Out = 0;      // next free position in the code
  int Recent = -1;  // where the most recent element begins; -1 none yet
  // Groups are numbered in the order they open. Back references are checked against this, so a
  // group must have been opened earlier in the text.
  int NextGroup = 1;
  int Depth = 0;
  std::array<std::uint8_t, kMaxGroup> Open{};  // open groups, innermost last
  Pattern& Code = Stores.Code;

  // Room for `bytes` more while keeping the closing opEnd's byte free.
  bool Room(int bytes) const { return Out + bytes + 1 <= kPatternBytes; }

  bool Emit(std::uint8_t op) {
    if (!Room(1)) return false;
    Code[static_cast<std::size_t>(Out++)] = op;
    return true;
  }
  bool Emit(std::uint8_t op, std::uint8_t operand) {
    if (!Room(2)) return false;
    Code[static_cast<std::size_t>(Out++)] = op;
    Code[static_cast<std::size_t>(Out++)] = operand;
    return true;
  }

  // With no element yet this gives opEnd, whose ElementSize is 0, so it counts as nothing that can
  // repeat.
  std::uint8_t RecentOp() const { return Recent < 0 ? std::uint8_t{opEnd} : Code[static_cast<std::size_t>(Recent)]; }

  bool GroupIsOpen(int g) const { return std::find(Open.begin(), Open.begin() + Depth, g) != Open.begin() + Depth; }

  bool IsInnermostOpen(int g) const { return Depth > 0 && Open[static_cast<std::size_t>(Depth - 1)] == g; }

  std::uint8_t At(std::size_t i) const { return static_cast<std::uint8_t>(Source[i]); }

  // The class whose "[" is at i; leaves i on its closing "]".
  bool CompileClass(std::size_t& i) {
    const std::size_t len = Source.size();
    std::array<std::uint8_t, kSetBytes> set{};
    // Byte c / 8, bit c % 8 is the layout InSet reads: 'A' (65) sets bit 1 of byte 8.
    auto add = [&set](std::uint8_t c) { set[c / 8] |= static_cast<std::uint8_t>(1U << (c % 8)); };
    std::size_t j = i + 1;
    bool negated = false;
    if (j < len && Source[j] == '^') {
      negated = true;
      ++j;
    }
    // A leading "-" and then a leading "]" are plain members, so "[]a]" holds "]" and "a". Taking
    // the "-" here also means the loop never meets one with "[" or "^" before it as the range's
    // start.
    if (j < len && Source[j] == '-') add(At(j++));
    if (j < len && Source[j] == ']') add(At(j++));
    for (;;) {
      if (j >= len) return false;  // no closing "]"
      const char c = Source[j];
      if (c == ']') break;
      if (c == '-' && j + 1 < len && Source[j + 1] != ']') {
        // x, written just before the "-", is a member already.
        const int x = At(j - 1);
        const int y = At(j + 1);
        // m is an int so that a range ending at 255 stops; an 8-bit counter would wrap to 0. A
        // reversed range such as "z-a" adds nothing here.
        for (int m = x; m <= y; ++m) add(static_cast<std::uint8_t>(m));
        j += 2;
      } else if (c == '\\' && j + 1 < len) {
        // An escaped character is a member whatever it is, so "\]" does not close the class.
        add(At(j + 1));
        j += 2;
      } else {
        add(At(j++));
      }
    }
    // Compile's loop steps past the "]" from here.
    i = j;
    if (!Room(1 + kSetBytes)) return false;
    Code[static_cast<std::size_t>(Out++)] = negated ? opNotClass : opClass;
    std::memcpy(Code.data() + Out, set.data(), kSetBytes);
    Out += kSetBytes;
    return true;
  }

  // "*" or "+" after the most recent element. Sets `ignored` when the
  // element is a repeat already.
  bool CompileRepeat(bool plus, int& elementStart, bool& ignored) {
    const std::uint8_t op = RecentOp();
    // "a**" means the same as "a*". Both forms below leave elementStart on an opRepeat, so a
    // repeat after either one ends up here.
    if (op == opRepeat) {
      ignored = true;
      return true;
    }
    const int size = internal::ElementSize(op);
    if (size == 0) return false;                   // an anchor, a group mark, a word mark, a back reference
    std::uint8_t* element = Code.data() + Recent;  // the element ends at Out
    // One copy that must match, then a repeat of it: "a+" turns the 2 bytes opChar a into 6,
    // opChar a opRepeat opChar a opEnd. Recent then moves to the opRepeat, not the first copy.
    if (plus) {
      if (!Room(size + 2)) return false;
      elementStart = Out;
      Code[static_cast<std::size_t>(Out)] = opRepeat;
      std::memcpy(Code.data() + Out + 1, element, static_cast<std::size_t>(size));
      Code[static_cast<std::size_t>(Out + 1 + size)] = opEnd;
      Out += size + 2;
    } else {
      if (!Room(2)) return false;
      // The element shifts up one byte in place to make way for opRepeat; the ranges overlap,
      // hence memmove. "a*" becomes opRepeat opChar a opEnd. Only the last element moves, and it
      // is never a back reference, so positions marked in RefToOpenGroup stay right.
      std::memmove(element + 1, element, static_cast<std::size_t>(size));
      element[0] = opRepeat;
      element[1 + size] = opEnd;
      Out += 2;
      elementStart = Recent;
    }
    return true;
  }

  bool CompileEscape(std::size_t& i) {
    const std::size_t len = Source.size();
    if (i + 1 >= len) return Emit(opChar, '\\');  // a trailing "\" stands for itself
    const char d = Source[++i];
    switch (d) {
      case '(':
        // This limit also bounds Open: at most kMaxGroup groups are ever pushed.
        if (NextGroup > kMaxGroup) return false;
        Open[static_cast<std::size_t>(Depth++)] = static_cast<std::uint8_t>(NextGroup);
        if (!Emit(opGroupOpen, static_cast<std::uint8_t>(NextGroup))) return false;
        ++NextGroup;
        return true;
      case ')':
        // Refuses a close with nothing open, and an empty group "\(\)". The close takes the
        // innermost open number, so in "\(a\(b\)\)" group 2 closes before group 1.
        if (Depth == 0 || RecentOp() == opGroupOpen) return false;
        return Emit(opGroupClose, Open[static_cast<std::size_t>(--Depth)]);
      case '<': return Emit(opWordStart);
      case '>':
        if (RecentOp() == opWordStart) return false;
        return Emit(opWordEnd);
      default: break;
    }
    if (d >= '1' && d <= '9') {
      const int g = d - '0';
      // "\(a\1\)" is refused, but "\(a\(b\1\)\)" compiles: group 1 is open at an outer level
      // there. Such a reference is marked below, and ReadSteps turns it into a step that fails.
      if (g >= NextGroup || IsInnermostOpen(g)) return false;
      // Emit moves Out, and the mark belongs to the position of the opcode.
      const int at = Out;
      if (!Emit(opBackRef, static_cast<std::uint8_t>(g))) return false;
      Stores.RefToOpenGroup[static_cast<std::size_t>(at)] = GroupIsOpen(g);
      return true;
    }
    // Any other escaped character stands for itself, "\0" included.
    return Emit(opChar, static_cast<std::uint8_t>(d));
  }

  bool Compile() {
    const std::size_t len = Source.size();
    // CompileClass and CompileEscape leave i on the last character they used, so the increment
    // reaches the next unread one.
    for (std::size_t i = 0; i < len; ++i) {
      int elementStart = Out;
      bool ignored = false;
      bool ok = true;
      const char c = Source[i];
      switch (c) {
        case '.': ok = Emit(opAny); break;
        // "^" is an anchor only as the first character and "$" only as the last; elsewhere they
        // are ordinary, as in "a^b".
        case '^': ok = i == 0 ? Emit(opTextStart) : Emit(opChar, '^'); break;
        case '$': ok = i + 1 == len ? Emit(opTextEnd) : Emit(opChar, '$'); break;
        case '[': ok = CompileClass(i); break;
        case '*':
        case '+': ok = i != 0 && CompileRepeat(c == '+', elementStart, ignored); break;
        case '\\': ok = CompileEscape(i); break;
        default: ok = Emit(opChar, At(i)); break;
      }
      if (!ok) return false;
      // An ignored repeat wrote nothing, so Recent must stay on the existing one; elementStart
      // would point at the free byte at Out.
      if (!ignored) Recent = elementStart;
    }
    if (Depth > 0) return false;
    Code[static_cast<std::size_t>(Out)] = opEnd;  // Room kept this byte free
    return true;
  }
};

}  // namespace

// Text past kTextBound characters is dropped without an error. The version changes even when
// compilation fails, because the old code is overwritten either way and UseChain must not keep a
// chain built from it.
bool CompilePattern(std::string_view patternText) {
  Stores.RefToOpenGroup.fill(false);
  ++Stores.CodeVersion;
  Compiler compiler{};
  compiler.Source = patternText.substr(0, std::min<std::size_t>(patternText.size(), kTextBound));
  const bool ok = compiler.Compile();
  // A failed compilation leaves the empty pattern, not the part written before the error.
  if (!ok) Stores.Code[0] = opEnd;
  return ok;
}

}  // namespace pat
