// The pattern compiler and the backtracking matcher.
//
// The matcher runs the byte code recursively: a repeat consumes as many
// characters as it can and then backs off one position at a time, trying
// the rest of the code at each. On patterns such as "a*a*a*b" this is
// exponential in the number of repeats. The code has no alternation and a
// repeat holds a single one-character element, so, unless the code reads the
// group table (a back reference), whether the code from position k matches
// at text position p depends only on (p, k). A search therefore remembers the
// (text position, repeat) pairs that failed and does not run them again. The
// match it finds is the plain search's: the first successful path is the
// same, and only failed attempts are skipped. The group table after a match
// is the same too: every group mark lies on that path, and the path runs
// each mark after any failed attempt that touched it.
#include "pattern/pattern.h"

#include <algorithm>
#include <cstring>

namespace pat {

namespace {

constexpr int kMaxGroup = 9;
constexpr int kMaxPosition = kTextBound + 1;   // one past the longest text

// --- Module state -----------------------------------------------------------

Pattern Code{};                 // the compiled pattern
bool CodeHasBackRef = false;    // the compiled pattern reads the group table
// Code positions of the back references written inside the group they name
// (open at an outer level). Every path to such a reference has run the
// group's "\(" but not yet its "\)", so the group has no text of its own
// there; its end in the group table is left from an earlier attempt or an
// earlier search.
std::array<bool, kPatternBytes> RefToOpenGroup{};
GroupTable Table{};
std::array<std::uint8_t, kTextBound + 1> Text{};   // Text[1..TextLength]
int TextLength = 0;

// Search control. Remember: skip (position, repeat) pairs that failed before
// in this search. StepLimit bounds a plain search for the test aids.
bool Remember = false;
std::uint64_t Steps = 0;
std::uint64_t StepLimit = UINT64_MAX;
bool GaveUp = false;

// Failed (position, code position) pairs of the current search, one bit each:
// index = position * kPatternBytes + code position.
constexpr int kFailedBits = (kMaxPosition + 1) * kPatternBytes;
std::array<std::uint64_t, (kFailedBits + 63) / 64> Failed{};

bool HasFailed(int p, int k) {
  const int bit = p * kPatternBytes + k;
  return (Failed[static_cast<std::size_t>(bit / 64)] >> (bit % 64)) & 1U;
}

void MarkFailed(int p, int k) {
  const int bit = p * kPatternBytes + k;
  Failed[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
}

void ClearFailed(int lastPosition) {
  const int bits = (lastPosition + 1) * kPatternBytes;
  std::fill_n(Failed.begin(), (bits + 63) / 64, std::uint64_t{0});
}

bool IsWordByte(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_';
}

bool InSet(int setPosition, std::uint8_t c) {
  return (Code[static_cast<std::size_t>(setPosition + c / 8)] >> (c % 8)) & 1U;
}

// Size of a repeatable element with its operands, 0 for any other opcode.
int ElementSize(std::uint8_t op) {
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
bool ElementAccepts(int e, int p) {
  const std::uint8_t c = Text[static_cast<std::size_t>(p)];
  switch (Code[static_cast<std::size_t>(e)]) {
    case opChar: return Code[static_cast<std::size_t>(e + 1)] == c;
    case opAny: return true;
    case opClass: return InSet(e + 1, c);
    case opNotClass: return !InSet(e + 1, c);
    default: return false;
  }
}

// Runs the code from k at text position p, 1 <= p <= TextLength + 1.
// Returns the position after the match, or 0. Every read of the code is
// checked against its end, so code entered anywhere stays inside Pattern.
int Run(int p, int k) {
  if (GaveUp) return 0;
  if (++Steps > StepLimit) {
    GaveUp = true;
    return 0;
  }
  const int n = TextLength;
  for (;;) {
    if (k < 0 || k >= kPatternBytes) return 0;
    const std::uint8_t op = Code[static_cast<std::size_t>(k++)];
    switch (op) {
      case opEnd:
        return p;
      case opChar:
        if (k >= kPatternBytes) return 0;
        if (p > n || Text[static_cast<std::size_t>(p)] != Code[static_cast<std::size_t>(k)])
          return 0;
        ++p;
        ++k;
        break;
      case opAny:
        if (p > n) return 0;
        ++p;
        break;
      case opClass:
      case opNotClass:
        if (k + kSetBytes > kPatternBytes) return 0;
        if (p > n || InSet(k, Text[static_cast<std::size_t>(p)]) != (op == opClass)) return 0;
        ++p;
        k += kSetBytes;
        break;
      case opTextStart:
        if (p != 1) return 0;
        break;
      case opTextEnd:
        if (p <= n) return 0;
        break;
      case opGroupOpen:
      case opGroupClose: {
        if (k >= kPatternBytes) return 0;
        const int g = Code[static_cast<std::size_t>(k++)];
        if (g > kMaxGroup) return 0;
        GroupSpan& span = Table[static_cast<std::size_t>(g)];
        (op == opGroupOpen ? span.Start : span.End) = static_cast<std::int16_t>(p);
        break;
      }
      case opWordStart:
        // Fails only between two word characters.
        if (p > 1 && IsWordByte(Text[static_cast<std::size_t>(p - 1)]) && p <= n &&
            IsWordByte(Text[static_cast<std::size_t>(p)]))
          return 0;
        break;
      case opWordEnd:
        // Succeeds only between a word character and a non-word character
        // or the end of the text.
        if (p == 1 || !IsWordByte(Text[static_cast<std::size_t>(p - 1)])) return 0;
        if (p <= n && IsWordByte(Text[static_cast<std::size_t>(p)])) return 0;
        break;
      case opBackRef: {
        if (k >= kPatternBytes) return 0;
        const int g = Code[static_cast<std::size_t>(k++)];
        if (g > kMaxGroup) return 0;
        // A group still open here has no text to repeat.
        if (RefToOpenGroup[static_cast<std::size_t>(k - 2)]) return 0;
        const GroupSpan span = Table[static_cast<std::size_t>(g)];
        // A group that has not been through both its marks in this search
        // has no text; only code entered at an odd place can meet one.
        if (span.Start < 1 || span.End < span.Start || span.End > n + 1) return 0;
        for (int s = span.Start; s < span.End; ++s, ++p) {
          if (p > n || Text[static_cast<std::size_t>(p)] != Text[static_cast<std::size_t>(s)])
            return 0;
        }
        break;
      }
      case opRepeat: {
        const int repeat = k - 1;
        const int e = k;   // the repeated element
        if (e >= kPatternBytes) return 0;
        const int size = ElementSize(Code[static_cast<std::size_t>(e)]);
        if (size == 0 || e + size >= kPatternBytes ||
            Code[static_cast<std::size_t>(e + size)] != opEnd)
          return 0;
        const int rest = e + size + 1;
        if (Remember) {
          if (HasFailed(p, repeat)) return 0;
          // When the repeat failed one position further on and the element
          // accepts this character, every longer count has been tried there
          // already: only the empty count is left.
          if (p <= n && ElementAccepts(e, p) && HasFailed(p + 1, repeat)) {
            const int end = Run(p, rest);
            if (end == 0) MarkFailed(p, repeat);
            return end;
          }
        }
        const int first = p;
        int last = p;
        while (last <= n && ElementAccepts(e, last)) ++last;
        for (int q = last; q >= first; --q) {
          const int end = Run(q, rest);
          if (end != 0) return end;
          if (GaveUp) return 0;
        }
        // From any position of the run the repeat would back off over a part
        // of what just failed.
        if (Remember) {
          for (int q = first; q <= last; ++q) MarkFailed(q, repeat);
        }
        return 0;
      }
      default:
        return 0;
    }
  }
}

void StoreText(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kTextBound);
  std::memcpy(Text.data() + 1, text.data(), n);
  TextLength = static_cast<int>(n);
}

std::int16_t Search(std::string_view text) {
  StoreText(text);
  for (GroupSpan& span : Table) span.Start = 0;
  GaveUp = false;
  Steps = 0;
  if (Remember) ClearFailed(TextLength + 1);

  const int n = TextLength;
  int start = 1;
  int end = 0;
  switch (Code[0]) {
    case opTextStart:
      end = Run(1, 0);
      break;
    case opTextEnd:   // "$" alone: the empty match after the last character
      start = end = n + 1;
      break;
    case opEnd:       // the empty pattern matches nothing
      return 0;
    case opChar:
      while (start <= n && Text[static_cast<std::size_t>(start)] != Code[1]) ++start;
      if (start > n) return 0;
      [[fallthrough]];
    default:
      while (end == 0 && start <= n) {
        end = Run(start, 0);
        if (end == 0) ++start;
        if (GaveUp) return 0;
      }
      break;
  }
  if (end == 0) return 0;
  Table[0] = GroupSpan{static_cast<std::int16_t>(start), static_cast<std::int16_t>(end)};
  return static_cast<std::int16_t>(start);
}

// --- Compilation ------------------------------------------------------------

struct Compiler {
  std::string_view Source;
  int Out = 0;            // next free position in Code
  int Recent = -1;        // where the most recent element begins; -1 none yet
  int NextGroup = 1;
  int Depth = 0;
  std::array<std::uint8_t, kMaxGroup> Open{};   // open groups, innermost last
  bool HasBackRef = false;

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

  std::uint8_t RecentOp() const {
    return Recent < 0 ? std::uint8_t{opEnd} : Code[static_cast<std::size_t>(Recent)];
  }

  bool GroupIsOpen(int g) const {
    return std::find(Open.begin(), Open.begin() + Depth, g) != Open.begin() + Depth;
  }

  bool IsInnermostOpen(int g) const {
    return Depth > 0 && Open[static_cast<std::size_t>(Depth - 1)] == g;
  }

  std::uint8_t At(std::size_t i) const { return static_cast<std::uint8_t>(Source[i]); }

  // The class whose "[" is at i; leaves i on its closing "]".
  bool CompileClass(std::size_t& i) {
    const std::size_t len = Source.size();
    std::array<std::uint8_t, kSetBytes> set{};
    auto add = [&set](std::uint8_t c) { set[c / 8] |= static_cast<std::uint8_t>(1U << (c % 8)); };
    std::size_t j = i + 1;
    bool negated = false;
    if (j < len && Source[j] == '^') {
      negated = true;
      ++j;
    }
    if (j < len && Source[j] == '-') add(At(j++));
    if (j < len && Source[j] == ']') add(At(j++));
    for (;;) {
      if (j >= len) return false;   // no closing "]"
      const char c = Source[j];
      if (c == ']') break;
      if (c == '-' && j + 1 < len && Source[j + 1] != ']') {
        // x, written just before the "-", is a member already.
        const int x = At(j - 1);
        const int y = At(j + 1);
        for (int m = x; m <= y; ++m) add(static_cast<std::uint8_t>(m));
        j += 2;
      } else if (c == '\\' && j + 1 < len) {
        add(At(j + 1));
        j += 2;
      } else {
        add(At(j++));
      }
    }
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
    if (op == opRepeat) {
      ignored = true;
      return true;
    }
    const int size = ElementSize(op);
    if (size == 0) return false;   // an anchor, a group mark, a word mark, a back reference
    std::uint8_t* element = Code.data() + Recent;   // the element ends at Out
    if (plus) {
      if (!Room(size + 2)) return false;
      elementStart = Out;
      Code[static_cast<std::size_t>(Out)] = opRepeat;
      std::memcpy(Code.data() + Out + 1, element, static_cast<std::size_t>(size));
      Code[static_cast<std::size_t>(Out + 1 + size)] = opEnd;
      Out += size + 2;
    } else {
      if (!Room(2)) return false;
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
    if (i + 1 >= len) return Emit(opChar, '\\');   // a trailing "\" stands for itself
    const char d = Source[++i];
    switch (d) {
      case '(':
        if (NextGroup > kMaxGroup) return false;
        Open[static_cast<std::size_t>(Depth++)] = static_cast<std::uint8_t>(NextGroup);
        if (!Emit(opGroupOpen, static_cast<std::uint8_t>(NextGroup))) return false;
        ++NextGroup;
        return true;
      case ')':
        if (Depth == 0 || RecentOp() == opGroupOpen) return false;
        return Emit(opGroupClose, Open[static_cast<std::size_t>(--Depth)]);
      case '<':
        return Emit(opWordStart);
      case '>':
        if (RecentOp() == opWordStart) return false;
        return Emit(opWordEnd);
      default:
        break;
    }
    if (d >= '1' && d <= '9') {
      const int g = d - '0';
      if (g >= NextGroup || IsInnermostOpen(g)) return false;
      HasBackRef = true;
      const int at = Out;
      if (!Emit(opBackRef, static_cast<std::uint8_t>(g))) return false;
      RefToOpenGroup[static_cast<std::size_t>(at)] = GroupIsOpen(g);
      return true;
    }
    return Emit(opChar, static_cast<std::uint8_t>(d));
  }

  bool Compile() {
    const std::size_t len = Source.size();
    for (std::size_t i = 0; i < len; ++i) {
      int elementStart = Out;
      bool ignored = false;
      bool ok = true;
      const char c = Source[i];
      switch (c) {
        case '.':
          ok = Emit(opAny);
          break;
        case '^':
          ok = i == 0 ? Emit(opTextStart) : Emit(opChar, '^');
          break;
        case '$':
          ok = i + 1 == len ? Emit(opTextEnd) : Emit(opChar, '$');
          break;
        case '[':
          ok = CompileClass(i);
          break;
        case '*':
        case '+':
          ok = i != 0 && CompileRepeat(c == '+', elementStart, ignored);
          break;
        case '\\':
          ok = CompileEscape(i);
          break;
        default:
          ok = Emit(opChar, At(i));
          break;
      }
      if (!ok) return false;
      if (!ignored) Recent = elementStart;
    }
    if (Depth > 0) return false;
    Code[static_cast<std::size_t>(Out)] = opEnd;   // Room kept this byte free
    return true;
  }
};

}  // namespace

bool CompilePattern(std::string_view patternText) {
  RefToOpenGroup.fill(false);
  Compiler compiler{};
  compiler.Source = patternText.substr(0, std::min<std::size_t>(patternText.size(), kTextBound));
  const bool ok = compiler.Compile();
  CodeHasBackRef = ok && compiler.HasBackRef;
  if (!ok) Code[0] = opEnd;
  return ok;
}

std::int16_t FindPattern(std::string_view text) {
  Remember = !CodeHasBackRef;
  StepLimit = UINT64_MAX;
  const std::int16_t position = Search(text);
  Remember = false;
  return position;
}

PlainResult FindPatternPlain(std::string_view text, std::uint64_t stepLimit) {
  Remember = false;
  StepLimit = stepLimit;
  PlainResult result;
  result.Position = Search(text);
  result.Finished = !GaveUp;
  result.Steps = std::min(Steps, stepLimit);
  StepLimit = UINT64_MAX;
  GaveUp = false;
  return result;
}

bool MatchesPattern(std::string_view text, std::string_view patternText) {
  const std::string_view cut =
      patternText.substr(0, std::min<std::size_t>(patternText.size(), kFieldPatternBound));
  return CompilePattern(cut) && FindPattern(text) > 0;
}

std::int16_t MatchAt(std::int16_t position, std::int16_t codePosition) {
  if (position < 1 || position > TextLength + 1) return 0;
  if (codePosition < 0 || codePosition >= kPatternBytes) return 0;
  Remember = false;
  StepLimit = UINT64_MAX;
  GaveUp = false;
  return static_cast<std::int16_t>(Run(position, codePosition));
}

bool IsWordChar(char c) { return IsWordByte(static_cast<std::uint8_t>(c)); }

const Pattern& CompiledPattern() { return Code; }

const GroupTable& Groups() { return Table; }

void InitPattern() {
  Code.fill(0);
  CodeHasBackRef = false;
  RefToOpenGroup.fill(false);
  Table = GroupTable{};
  Text.fill(0);
  TextLength = 0;
  Remember = false;
  StepLimit = UINT64_MAX;
  GaveUp = false;
}

}  // namespace pat
