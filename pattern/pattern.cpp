// The pattern compiler and the matcher.
//
// The code has no alternation, and a repeat holds a single one-character
// element, so running it from a code position follows one chain of steps:
// each opcode has one successor. The plain matcher runs that chain
// recursively: a repeat consumes as many characters as it can and then backs
// off one position at a time, trying the rest of the code at each. On
// patterns such as "a*a*a*b" this is exponential in the number of repeats.
// It stays as the yardstick (FindPatternPlain, MatchAtPlain).
//
// FindPattern and MatchAt find the same match without trying the ways that
// fail. For each step of the chain they compute the set of text positions
// from which the rest of the chain matches, as a 256-bit set, from the last
// step back to the first. The match then follows the path the plain matcher
// would take: from the first start in the first step's set, a repeat keeps
// the longest count whose next position is in the next step's set. Every
// other path the plain matcher tries fails, so the positions, the end and the
// group table after a match are those of the plain matcher: the path runs
// every group mark of the chain, and it runs each after any failed attempt
// that touched it.
//
// A back reference makes a set depend on the spans of the groups it reads.
// A group mark whose field a later back reference reads ends a segment of
// the chain. The segment that ends the chain is worked out as sets, for the
// spans the earlier segments left. For any other segment the question is
// asked for one position at a time: whether the segment reaches its closing
// mark at some position q from which the next segment matches with the
// mark's field at q. The sets without the marks tell the positions the
// segment reaches; those are narrowed first to the positions from which the
// rest could match with every group not yet known read as any text. The
// answers are kept in a small memory, keyed by the segment and the spans
// that steps from there on read. A group closed there
// counts by its text, so "a" at 3 and "a" at 7 share their answers. A repeat
// before a mark asks the same question for each count, longest first, which
// is the plain matcher's order. The work is polynomial in the text's length
// for any fixed pattern; its degree grows with the number of groups that
// back references read.
#include "pattern/pattern.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pat {

namespace {

constexpr int kMaxGroup = 9;

// --- Module state -----------------------------------------------------------

Pattern Code{};                 // the compiled pattern
std::uint32_t CodeVersion = 0;  // changes with every compilation
// Code positions of the back references written inside the group they name
// (open at an outer level). Every path to such a reference has run the
// group's "\(" but not yet its "\)", so the group has no text of its own
// there; its end in the group table is left from an earlier attempt or an
// earlier search.
std::array<bool, kPatternBytes> RefToOpenGroup{};
GroupTable Table{};
std::array<std::uint8_t, kTextBound + 1> Text{};   // Text[1..TextLength]
int TextLength = 0;

// Plain search control: StepLimit bounds a plain search for the test aids.
std::uint64_t Steps = 0;
std::uint64_t StepLimit = UINT64_MAX;
bool GaveUp = false;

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

void StoreText(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kTextBound);
  std::memcpy(Text.data() + 1, text.data(), n);
  TextLength = static_cast<int>(n);
}

// --- The plain matcher ------------------------------------------------------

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
        const int e = k;   // the repeated element
        if (e >= kPatternBytes) return 0;
        const int size = ElementSize(Code[static_cast<std::size_t>(e)]);
        if (size == 0 || e + size >= kPatternBytes ||
            Code[static_cast<std::size_t>(e + size)] != opEnd)
          return 0;
        const int rest = e + size + 1;
        const int first = p;
        int last = p;
        while (last <= n && ElementAccepts(e, last)) ++last;
        for (int q = last; q >= first; --q) {
          const int end = Run(q, rest);
          if (end != 0) return end;
          if (GaveUp) return 0;
        }
        return 0;
      }
      default:
        return 0;
    }
  }
}

std::int16_t SearchPlain(std::string_view text) {
  StoreText(text);
  for (GroupSpan& span : Table) span.Start = 0;
  GaveUp = false;
  Steps = 0;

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

// --- Position sets ----------------------------------------------------------

// A set of text positions 1 to 256 (256 is the end of a 255-character text).
// Position p is bit 256 - p, so that the next position is the next lower bit
// and a carry runs from a position to the one before it.
constexpr int kLastPosition = kTextBound + 1;

struct Positions {
  std::array<std::uint64_t, 4> W{};
};

Positions operator&(Positions a, const Positions& b) {
  for (std::size_t w = 0; w < a.W.size(); ++w) a.W[w] &= b.W[w];
  return a;
}

Positions operator|(Positions a, const Positions& b) {
  for (std::size_t w = 0; w < a.W.size(); ++w) a.W[w] |= b.W[w];
  return a;
}

Positions operator^(Positions a, const Positions& b) {
  for (std::size_t w = 0; w < a.W.size(); ++w) a.W[w] ^= b.W[w];
  return a;
}

bool Empty(const Positions& s) { return (s.W[0] | s.W[1] | s.W[2] | s.W[3]) == 0; }

bool Has(const Positions& s, int p) {
  if (p < 1 || p > kLastPosition) return false;
  const int bit = kLastPosition - p;
  return (s.W[static_cast<std::size_t>(bit / 64)] >> (bit % 64)) & 1U;
}

void Put(Positions& s, int p) {
  const int bit = kLastPosition - p;
  s.W[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
}

void Drop(Positions& s, int p) {
  const int bit = kLastPosition - p;
  s.W[static_cast<std::size_t>(bit / 64)] &= ~(std::uint64_t{1} << (bit % 64));
}

Positions Only(int p) {
  Positions s;
  Put(s, p);
  return s;
}

// The first position of s, 0 for the empty set.
int Lowest(const Positions& s) {
  for (int w = 3; w >= 0; --w) {
    const std::uint64_t word = s.W[static_cast<std::size_t>(w)];
    if (word != 0) return kLastPosition - (64 * w + 63 - std::countl_zero(word));
  }
  return 0;
}

// The last position of s, 0 for the empty set.
int Highest(const Positions& s) {
  for (int w = 0; w < 4; ++w) {
    const std::uint64_t word = s.W[static_cast<std::size_t>(w)];
    if (word != 0) return kLastPosition - (64 * w + std::countr_zero(word));
  }
  return 0;
}

// {p - k : p in s}: bits toward the high end.
Positions Back(const Positions& s, int k) {
  Positions out;
  if (k >= 256) return out;
  const int words = k / 64;
  const int bits = k % 64;
  for (int w = 3; w >= words; --w) {
    std::uint64_t v = s.W[static_cast<std::size_t>(w - words)] << bits;
    if (bits != 0 && w - words >= 1)
      v |= s.W[static_cast<std::size_t>(w - words - 1)] >> (64 - bits);
    out.W[static_cast<std::size_t>(w)] = v;
  }
  return out;
}

// {p + k : p in s}: bits toward the low end.
Positions Ahead(const Positions& s, int k) {
  Positions out;
  if (k >= 256) return out;
  const int words = k / 64;
  const int bits = k % 64;
  for (int w = 0; w + words <= 3; ++w) {
    std::uint64_t v = s.W[static_cast<std::size_t>(w + words)] >> bits;
    if (bits != 0 && w + words <= 2)
      v |= s.W[static_cast<std::size_t>(w + words + 1)] << (64 - bits);
    out.W[static_cast<std::size_t>(w)] = v;
  }
  return out;
}

// The two sets as 256-bit numbers, added; the carry out of the top is lost.
Positions Sum(const Positions& a, const Positions& b) {
  Positions out;
  std::uint64_t carry = 0;
  for (std::size_t w = 0; w < a.W.size(); ++w) {
    const std::uint64_t s = a.W[w] + b.W[w];
    const std::uint64_t t = s + carry;
    carry = (s < a.W[w] ? 1U : 0U) | (t < s ? 1U : 0U);
    out.W[w] = t;
  }
  return out;
}

// Positions p from which a run of characters in `accepts`, p up to q - 1,
// reaches a position q of `after` (q = p included).
Positions RunBack(const Positions& after, const Positions& accepts) {
  // A seed is an accepted character just before a position of `after`. The
  // addition carries each seed on through the accepted characters before
  // it, clearing them; the exclusive or shows what it passed.
  const Positions seeds = Back(after, 1) & accepts;
  const Positions passed = ((Sum(accepts, seeds) ^ accepts) | seeds) & accepts;
  return after | passed;
}

// Positions q that a run of characters in `accepts`, p up to q - 1, reaches
// from a position p of `from` (q = p included).
Positions RunAhead(const Positions& from, const Positions& accepts) {
  // Jumps of 1, 2, 4, ... characters, each over a stretch all accepted.
  Positions reach = from;
  Positions stretch = accepts;   // p: characters p to p + k - 1 accepted
  for (int k = 1; k < 256; k *= 2) {
    reach = reach | Ahead(reach & stretch, k);
    stretch = stretch & Back(stretch, k);
  }
  return reach;
}

// Positions 1 to the last position of s.
Positions UpTo(const Positions& s) {
  Positions out;
  const int last = Highest(s);
  if (last == 0) return out;
  const int low = kLastPosition - last;   // bits from here up
  for (int w = 0; w < 4; ++w) {
    if (64 * w + 63 < low) continue;
    const std::uint64_t all = ~std::uint64_t{0};
    out.W[static_cast<std::size_t>(w)] = 64 * w >= low ? all : all << (low - 64 * w);
  }
  return out;
}

// --- The chain of steps -----------------------------------------------------

enum StepKind : std::uint8_t {
  skFail,        // fails at every position
  skEnd,         // the code has matched
  skOne,         // one character of Accepts
  skRun,         // a repeat: characters of Accepts, as many as the rest allows
  skTextStart,
  skTextEnd,
  skWordStart,
  skWordEnd,
  skMark,        // a group mark: field Field becomes the position
  skBackRef,     // the text of group Field again
};

struct Step {
  StepKind Kind = skFail;
  std::uint8_t Field = 0;         // skMark: the field written; skBackRef: the group
  std::uint16_t Accepts = 0;      // skOne, skRun: index in AcceptSets
  std::uint16_t SegmentEnd = 0;   // the first step from here on that ends a segment
  std::int16_t Slot = -1;         // a segment's closing mark: its set in Reachable
  std::uint32_t Fixed = 0;        // a segment's closing mark: groups it leaves as they are
  std::uint32_t Live = 0;         // fields that the steps from here on read before writing
  std::uint32_t Key = 0;          // the fields of Live that an answer from here depends on
};

// Group g's span is fields 2 g (start) and 2 g + 1 (end); their values as a
// path has left them.
constexpr int kFields = 2 * kGroupCount;
using Context = std::array<std::int16_t, kFields>;

constexpr int kMaxSteps = kPatternBytes + 1;   // every step but the last takes a byte
constexpr int kMaxClasses = kPatternBytes / (1 + kSetBytes) + 1;
constexpr int kAnyIndex = 256;                 // AcceptSets: 0 to 255 a character,
constexpr int kClassIndex = 257;               // then any, then each class of the chain
constexpr int kSlots = 64;

std::array<Step, kMaxSteps> Chain{};
int ChainLength = 0;
int ChainEntry = -1;             // the code position the chain starts at
std::uint32_t ChainVersion = 0;  // CodeVersion it was built for
bool ChainReadsGroups = false;
int SegmentMarks = 0;
int ClassCount = 0;
std::array<std::uint16_t, kMaxClasses> ClassSet{};   // code position of each class's set
std::array<bool, kMaxClasses> ClassNegated{};

int AcceptsOf(int e) {
  switch (Code[static_cast<std::size_t>(e)]) {
    case opChar: return Code[static_cast<std::size_t>(e + 1)];
    case opAny: return kAnyIndex;
    default: {
      const auto j = static_cast<std::size_t>(ClassCount++);
      ClassSet[j] = static_cast<std::uint16_t>(e + 1);
      ClassNegated[j] = Code[static_cast<std::size_t>(e)] == opNotClass;
      return kClassIndex + static_cast<int>(j);
    }
  }
}

// The steps of the code from `entry`, with the same checks as Run: code that
// a step cannot be read from, or would read past the end of Pattern, is a
// step that fails.
void BuildChain(int entry) {
  ChainLength = 0;
  ChainReadsGroups = false;
  SegmentMarks = 0;
  ClassCount = 0;
  int k = entry;
  for (bool last = false; !last;) {
    Step step;
    last = true;
    const std::uint8_t op = k >= 0 && k < kPatternBytes ? Code[static_cast<std::size_t>(k)] : 0xFF;
    switch (op) {
      case opEnd:
        step.Kind = skEnd;
        break;
      case opChar:
      case opAny:
      case opClass:
      case opNotClass:
        if (k + ElementSize(op) > kPatternBytes) break;
        step.Kind = skOne;
        step.Accepts = static_cast<std::uint16_t>(AcceptsOf(k));
        k += ElementSize(op);
        last = false;
        break;
      case opTextStart:
      case opTextEnd:
      case opWordStart:
      case opWordEnd:
        step.Kind = op == opTextStart ? skTextStart
                    : op == opTextEnd ? skTextEnd
                    : op == opWordStart ? skWordStart
                                        : skWordEnd;
        ++k;
        last = false;
        break;
      case opGroupOpen:
      case opGroupClose:
      case opBackRef: {
        if (k + 2 > kPatternBytes) break;
        const int g = Code[static_cast<std::size_t>(k + 1)];
        if (g > kMaxGroup) break;
        if (op == opBackRef) {
          if (RefToOpenGroup[static_cast<std::size_t>(k)]) break;
          step.Kind = skBackRef;
          step.Field = static_cast<std::uint8_t>(g);
          ChainReadsGroups = true;
        } else {
          step.Kind = skMark;
          step.Field = static_cast<std::uint8_t>(2 * g + (op == opGroupClose ? 1 : 0));
        }
        k += 2;
        last = false;
        break;
      }
      case opRepeat: {
        const int e = k + 1;
        const int size = e < kPatternBytes ? ElementSize(Code[static_cast<std::size_t>(e)]) : 0;
        if (size == 0 || e + size >= kPatternBytes ||
            Code[static_cast<std::size_t>(e + size)] != opEnd)
          break;
        step.Kind = skRun;
        step.Accepts = static_cast<std::uint16_t>(AcceptsOf(e));
        k = e + size + 1;
        last = false;
        break;
      }
      default:
        break;
    }
    Chain[static_cast<std::size_t>(ChainLength++)] = step;
  }

  // From the back: which fields the rest reads before writing them, and
  // where segments end. A mark ends a segment when a later back reference
  // reads its field.
  std::uint32_t live = 0;
  int segmentEnd = ChainLength - 1;
  for (int i = ChainLength - 1; i >= 0; --i) {
    Step& step = Chain[static_cast<std::size_t>(i)];
    if (step.Kind == skMark) {
      const std::uint32_t field = std::uint32_t{1} << step.Field;
      if ((live & field) != 0) {
        // The groups that the rest reads whole, but for the one written here.
        std::uint32_t whole = 0;
        for (int g = 0; g < kGroupCount; ++g) {
          if (((live >> (2 * g)) & 3U) == 3U) whole |= std::uint32_t{3} << (2 * g);
        }
        step.Fixed = whole & ~(std::uint32_t{3} << (step.Field & ~1U));
        segmentEnd = i;
        step.Slot = static_cast<std::int16_t>(SegmentMarks < kSlots ? SegmentMarks : -1);
        ++SegmentMarks;
      }
      live &= ~field;
    } else if (step.Kind == skBackRef) {
      live |= std::uint32_t{3} << (2 * step.Field);
    }
    step.Live = live;
    step.Key = live;
    step.SegmentEnd = static_cast<std::uint16_t>(segmentEnd);
  }
  // After a segment's closing mark that starts a group, the group's start
  // is the position asked about: answers there are kept by position, and
  // the start is no part of their key.
  for (int j = 0; j + 1 < ChainLength; ++j) {
    const Step& mark = Chain[static_cast<std::size_t>(j)];
    Step& next = Chain[static_cast<std::size_t>(j + 1)];
    if (mark.Kind != skMark || mark.SegmentEnd != j) continue;
    const std::uint32_t group = std::uint32_t{3} << (mark.Field & ~1U);
    const bool whole = (next.Live & group) == group;
    const int end = next.SegmentEnd;
    if (!whole && Chain[static_cast<std::size_t>(end)].Kind == skMark)
      next.Key = next.Live & ~(std::uint32_t{1} << mark.Field);
  }
}

// --- Sets of the current search ---------------------------------------------

std::array<Positions, kClassIndex + kMaxClasses> AcceptSets{};
Positions AllPositions;   // 1 to n + 1
Positions FirstPosition;
Positions EndPosition;    // n + 1
Positions WordStarts;     // where "\<" succeeds
Positions WordEnds;       // where "\>" succeeds
// For each segment's closing mark, the positions after it from which the
// rest can match with some group texts: a back reference read as any text.
// ReachableFirst: the same before the first step.
std::array<Positions, kSlots> Reachable{};
Positions ReachableFirst;
// Steps' sets in the segment last worked out there.
std::array<Positions, kMaxSteps> StepSets{};

// Prefix hashes of the text, to place group texts in the memory.
constexpr std::uint64_t kHashBase = 0x100000001B3ULL;
std::array<std::uint64_t, kTextBound + 2> PrefixHash{};
std::array<std::uint64_t, kTextBound + 2> BasePower{};

std::uint64_t TextHash(int start, int length) {
  const auto from = static_cast<std::size_t>(start - 1);
  const auto count = static_cast<std::size_t>(length);
  return PrefixHash[from + count] - PrefixHash[from] * BasePower[count];
}

// Group g's text in ctx, when the span is one.
bool GroupText(const Context& ctx, int g, int& start, int& length) {
  const int s = ctx[static_cast<std::size_t>(2 * g)];
  const int e = ctx[static_cast<std::size_t>(2 * g + 1)];
  if (s < 1 || e < s || e > TextLength + 1) return false;
  start = s;
  length = e - s;
  return true;
}

// For a few starts, how far the text from each position agrees with the
// text from that start; the least recently asked for is replaced. With it,
// the positions in order of agreement, longest first, and the last set of
// copies taken from it, which the next length asked for adjusts: a repeat
// before a group's close asks for one length after the other.
constexpr int kLcpRows = 4;

struct LcpRow {
  int Start = -1;
  std::uint32_t Used = 0;
  std::array<std::int16_t, kLastPosition + 1> Agree{};   // by position, 1 to n + 1
  std::array<std::int16_t, kLastPosition + 1> Order{};   // positions 1 to n
  std::array<std::int16_t, kLastPosition + 2> AtLeast{};  // [l]: positions agreeing l or more
  int Count = 0;                                          // Order's first Count are in Copies
  Positions Copies;
};

std::array<LcpRow, kLcpRows> LcpRows{};
std::uint32_t LcpClock = 0;

LcpRow& LcpOf(int start) {
  LcpRow* row = &LcpRows[0];
  for (LcpRow& r : LcpRows) {
    if (r.Start == start) {
      r.Used = ++LcpClock;
      return r;
    }
    if (r.Used < row->Used) row = &r;
  }
  // Z-function of the text from start, a separator, and the whole text.
  const int n = TextLength;
  std::array<std::int16_t, 2 * kTextBound + 2> s{};
  std::array<std::size_t, 2 * kTextBound + 2> z{};
  const auto first = static_cast<std::size_t>(start);
  const auto head = static_cast<std::size_t>(n - start + 1);
  const std::size_t size = head + 1 + static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < head; ++i) s[i] = Text[first + i];
  s[head] = -1;
  for (std::size_t p = 1; p <= static_cast<std::size_t>(n); ++p) s[head + p] = Text[p];
  for (std::size_t i = 1, left = 0, right = 0; i < size; ++i) {
    std::size_t agree = i < right ? std::min(right - i, z[i - left]) : 0;
    while (i + agree < size && s[agree] == s[i + agree]) ++agree;
    z[i] = agree;
    if (i + agree > right) {
      left = i;
      right = i + agree;
    }
    if (i > head) row->Agree[i - head] = static_cast<std::int16_t>(agree);
  }
  row->Agree[static_cast<std::size_t>(n + 1)] = 0;
  // Counting sort by agreement, longest first.
  row->AtLeast.fill(0);
  for (int p = 1; p <= n; ++p) {
    const auto l = static_cast<std::size_t>(row->Agree[static_cast<std::size_t>(p)]);
    ++row->AtLeast[l];
  }
  for (int l = n; l >= 0; --l)
    row->AtLeast[static_cast<std::size_t>(l)] += row->AtLeast[static_cast<std::size_t>(l + 1)];
  std::array<std::int16_t, kLastPosition + 2> next = row->AtLeast;   // where each agreement goes
  for (int p = n; p >= 1; --p) {
    const auto l = static_cast<std::size_t>(row->Agree[static_cast<std::size_t>(p)]);
    row->Order[static_cast<std::size_t>(--next[l])] = static_cast<std::int16_t>(p);
  }
  row->Start = start;
  row->Used = ++LcpClock;
  row->Count = 0;
  row->Copies = Positions{};
  return *row;
}

// Positions p where the text from p repeats the text from start for
// `length` characters.
Positions CopiesOf(int start, int length) {
  if (length == 0) return AllPositions;
  LcpRow& row = LcpOf(start);
  const int count = length > TextLength ? 0 : row.AtLeast[static_cast<std::size_t>(length)];
  for (; row.Count < count; ++row.Count)
    Put(row.Copies, row.Order[static_cast<std::size_t>(row.Count)]);
  for (; row.Count > count; --row.Count)
    Drop(row.Copies, row.Order[static_cast<std::size_t>(row.Count - 1)]);
  return row.Copies;
}

// The positions from which step i and the rest match, from those from which
// the rest matches. Marks change nothing here.
Positions Before(int i, const Positions& after, const Context& ctx) {
  const Step& step = Chain[static_cast<std::size_t>(i)];
  switch (step.Kind) {
    case skOne: return AcceptSets[step.Accepts] & Back(after, 1);
    case skRun: return RunBack(after, AcceptSets[step.Accepts]);
    case skTextStart: return after & FirstPosition;
    case skTextEnd: return after & EndPosition;
    case skWordStart: return after & WordStarts;
    case skWordEnd: return after & WordEnds;
    case skMark: return after;
    case skBackRef: {
      int start = 0;
      int length = 0;
      if (!GroupText(ctx, step.Field, start, length)) return Positions{};
      return CopiesOf(start, length) & Back(after, length);
    }
    default: return Positions{};
  }
}

// The positions after step i, from the positions before it.
Positions After(int i, const Positions& from, const Context& ctx) {
  const Step& step = Chain[static_cast<std::size_t>(i)];
  switch (step.Kind) {
    case skOne: return Ahead(from & AcceptSets[step.Accepts], 1);
    case skRun: return RunAhead(from, AcceptSets[step.Accepts]);
    case skTextStart: return from & FirstPosition;
    case skTextEnd: return from & EndPosition;
    case skWordStart: return from & WordStarts;
    case skWordEnd: return from & WordEnds;
    case skMark: return from;
    case skBackRef: {
      int start = 0;
      int length = 0;
      if (!GroupText(ctx, step.Field, start, length)) return Positions{};
      return Ahead(from & CopiesOf(start, length), length);
    }
    default: return Positions{};
  }
}

void PrepareSearch(int entry) {
  if (ChainEntry != entry || ChainVersion != CodeVersion) {
    BuildChain(entry);
    ChainEntry = entry;
    ChainVersion = CodeVersion;
  }
  const int n = TextLength;
  AcceptSets.fill(Positions{});
  Positions any;
  for (int p = 1; p <= n; ++p) {
    Put(AcceptSets[Text[static_cast<std::size_t>(p)]], p);
    Put(any, p);
  }
  AcceptSets[kAnyIndex] = any;
  for (int j = 0; j < ClassCount; ++j) {
    Positions& set = AcceptSets[static_cast<std::size_t>(kClassIndex + j)];
    for (int p = 1; p <= n; ++p) {
      if (InSet(ClassSet[static_cast<std::size_t>(j)], Text[static_cast<std::size_t>(p)]) !=
          ClassNegated[static_cast<std::size_t>(j)])
        Put(set, p);
    }
  }
  AllPositions = any | Only(n + 1);
  FirstPosition = Only(1);
  EndPosition = Only(n + 1);
  WordStarts = Positions{};
  WordEnds = Positions{};
  for (int p = 1; p <= n + 1; ++p) {
    const bool before = p > 1 && IsWordByte(Text[static_cast<std::size_t>(p - 1)]);
    const bool at = p <= n && IsWordByte(Text[static_cast<std::size_t>(p)]);
    if (!(before && at)) Put(WordStarts, p);
    if (before && !at) Put(WordEnds, p);
  }
  for (LcpRow& row : LcpRows) row.Start = -1;
  if (ChainReadsGroups) {
    BasePower[0] = 1;
    PrefixHash[0] = 0;
    for (int t = 1; t <= n; ++t) {
      const auto i = static_cast<std::size_t>(t);
      PrefixHash[i] = PrefixHash[i - 1] * kHashBase + Text[i] + 1U;
      BasePower[i] = BasePower[i - 1] * kHashBase;
    }
  }
  if (SegmentMarks > 0) {
    // From the back, with every back reference read as any text.
    const bool ends = Chain[static_cast<std::size_t>(ChainLength - 1)].Kind == skEnd;
    Positions after = ends ? AllPositions : Positions{};
    for (int i = ChainLength - 2; i >= 0; --i) {
      const Step& step = Chain[static_cast<std::size_t>(i)];
      if (step.Slot >= 0) Reachable[static_cast<std::size_t>(step.Slot)] = after;
      after = step.Kind == skBackRef ? UpTo(after) & AllPositions : Before(i, after, Context{});
    }
    ReachableFirst = after;
  }
}

// --- The memory of worked-out segments --------------------------------------

// Two regions: answers for one position at a time, and whole sets (of the
// segment that ends the chain, and Plausible). Sets are cheap to work out
// again, and a search can meet a great many of them once each; they must
// not push out the answers. In a region, a key lives at its hash's slot or
// within kMemoProbes slots after it. Slots of an earlier search count as
// free; a slot is only ever overwritten, never emptied, within a search.
struct Region {
  int Base;
  int Size;
};
constexpr Region kAnswers{0, 512};
constexpr Region kSets{512, 256};
constexpr int kMemoSlots = kAnswers.Size + kSets.Size;
constexpr int kMemoProbes = 16;

struct MemoTag {
  std::uint64_t Hash = 0;
  std::uint32_t Generation = 0;   // the search the slot belongs to
  std::int16_t StepIndex = 0;
};

struct MemoEntry {
  std::uint64_t Worth = 0;        // the floor when last met, plus Cost
  std::uint64_t Cost = 0;         // the work it took
  Context Values{};
  Positions Known;                // positions the result holds for
  Positions Result;
};

std::array<MemoTag, kMemoSlots> MemoTags{};
std::array<MemoEntry, kMemoSlots> Memo{};
std::uint32_t MemoGeneration = 0;
std::array<std::uint64_t, 2> Floor{};   // per region: the worth last pushed out
std::uint64_t Work = 0;                 // questions asked and sets worked out

void ForgetSegments() {
  Floor.fill(0);
  if (++MemoGeneration == 0) {
    MemoTags.fill(MemoTag{});
    MemoGeneration = 1;
  }
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDULL;
}

// The groups that the steps from i on read: bit 2 g for the start, 2 g + 1
// for the end. A group read by both fields counts by its text, one read by
// a single field by that field's value.
std::uint64_t KeyHash(int index, std::uint32_t read, const Context& ctx) {
  std::uint64_t h = Mix(0, static_cast<std::uint64_t>(index));
  for (std::uint32_t live = read; live != 0;) {
    const int g = std::countr_zero(live) / 2;
    const std::uint32_t read = (live >> (2 * g)) & 3U;
    live &= ~(std::uint32_t{3} << (2 * g));
    std::uint64_t v = 0;
    if (read == 3) {
      int start = 0;
      int length = 0;
      v = 0x5BD1E995ULL;   // no text
      if (GroupText(ctx, g, start, length))
        v = TextHash(start, length) + static_cast<std::uint64_t>(length);
    } else {
      v = static_cast<std::uint16_t>(ctx[static_cast<std::size_t>(2 * g + (read == 2 ? 1 : 0))]);
    }
    h = Mix(h, v ^ static_cast<std::uint64_t>(g) << 60);
  }
  return h ^ (h >> 31);
}

bool SameKey(std::uint32_t read, const Context& a, const Context& b) {
  for (std::uint32_t live = read; live != 0;) {
    const int g = std::countr_zero(live) / 2;
    const std::uint32_t read = (live >> (2 * g)) & 3U;
    live &= ~(std::uint32_t{3} << (2 * g));
    const auto s = static_cast<std::size_t>(2 * g);
    if (read == 1 && a[s] != b[s]) return false;
    if (read == 2 && a[s + 1] != b[s + 1]) return false;
    if (read == 3) {
      int startA = 0;
      int lengthA = 0;
      int startB = 0;
      int lengthB = 0;
      const bool validA = GroupText(a, g, startA, lengthA);
      const bool validB = GroupText(b, g, startB, lengthB);
      if (validA != validB) return false;
      if (validA && (lengthA != lengthB ||
                     std::memcmp(Text.data() + startA, Text.data() + startB,
                                 static_cast<std::size_t>(lengthA)) != 0))
        return false;
    }
  }
  return true;
}

std::size_t SlotOf(Region region, std::uint64_t h, int probe) {
  const auto size = static_cast<std::uint64_t>(region.Size);
  return static_cast<std::size_t>(region.Base) +
         static_cast<std::size_t>((h + static_cast<std::uint64_t>(probe)) % size);
}

// The slot holding the key, or -1.
int FindKey(Region region, std::uint64_t h, int index, std::uint32_t read, const Context& ctx) {
  for (int probe = 0; probe < kMemoProbes; ++probe) {
    const std::size_t slot = SlotOf(region, h, probe);
    const MemoTag& tag = MemoTags[slot];
    if (tag.Generation != MemoGeneration) return -1;
    if (tag.Hash == h && tag.StepIndex == index && SameKey(read, Memo[slot].Values, ctx))
      return static_cast<int>(slot);
  }
  return -1;
}

// A slot for a new key: a free one, else the one of least worth in reach.
// An entry's worth is the work it saves, on top of a floor that rises to
// the worth of each entry pushed out; so an answer that took much work
// stays while floods of cheap ones come and go, and an entry not met for
// long goes in the end.
std::size_t RegionOf(std::size_t slot) {
  return slot < static_cast<std::size_t>(kSets.Base) ? 0 : 1;
}

int FreeSlot(Region region, std::uint64_t h) {
  std::size_t least = SlotOf(region, h, 0);
  for (int probe = 0; probe < kMemoProbes; ++probe) {
    const std::size_t slot = SlotOf(region, h, probe);
    if (MemoTags[slot].Generation != MemoGeneration) return static_cast<int>(slot);
    if (Memo[slot].Worth < Memo[least].Worth) least = slot;
  }
  Floor[RegionOf(least)] = Memo[least].Worth;
  return static_cast<int>(least);
}

// The entry of a key met again.
MemoEntry& Met(int slot) {
  MemoEntry& entry = Memo[static_cast<std::size_t>(slot)];
  entry.Worth = Floor[RegionOf(static_cast<std::size_t>(slot))] + entry.Cost;
  return entry;
}

// Keeps a result in the memory, in the key's slot or a free one.
void Keep(Region region, std::uint64_t h, int index, std::uint32_t read, const Context& ctx,
          std::uint64_t cost, const Positions& known, const Positions& result) {
  int slot = FindKey(region, h, index, read, ctx);
  const bool same = slot >= 0;
  if (!same) slot = FreeSlot(region, h);
  MemoTag& tag = MemoTags[static_cast<std::size_t>(slot)];
  tag.Hash = h;
  tag.Generation = MemoGeneration;
  tag.StepIndex = static_cast<std::int16_t>(index);
  MemoEntry& entry = Memo[static_cast<std::size_t>(slot)];
  entry.Cost = same ? std::max(entry.Cost, cost) : cost;
  entry.Worth = Floor[RegionOf(static_cast<std::size_t>(slot))] + entry.Cost;
  entry.Values = ctx;
  entry.Known = known;
  entry.Result = result;
}

bool Holds(int i, const Context& ctx, int p);

// Whether the segment from step i ends at a mark (else it ends the chain).
bool EndsAtMark(int i) {
  const int j = Chain[static_cast<std::size_t>(i)].SegmentEnd;
  return Chain[static_cast<std::size_t>(j)].Kind == skMark;
}

// The sets of the segment from step i that ends the chain, into StepSets;
// returns step i's set.
Positions LastSegment(int i, const Context& ctx) {
  const int j = Chain[static_cast<std::size_t>(i)].SegmentEnd;
  StepSets[static_cast<std::size_t>(j)] =
      Chain[static_cast<std::size_t>(j)].Kind == skEnd ? AllPositions : Positions{};
  for (int k = j - 1; k >= i; --k) {
    const auto at = static_cast<std::size_t>(k);
    StepSets[at] = Before(k, StepSets[at + 1], ctx);
  }
  return StepSets[static_cast<std::size_t>(i)];
}

// After the segment-ending mark j, the positions from which the rest can
// match whatever the mark writes: the groups that j's Fixed names are read
// as ctx holds them, until a mark writes them again; any other back
// reference is read as any text.
std::array<bool, kMaxSteps> ReadsFixed{};

Positions Plausible(int j, const Context& ctx) {
  const std::uint32_t fixed = Chain[static_cast<std::size_t>(j)].Fixed;
  const std::uint64_t h = KeyHash(-1 - j, fixed, ctx);
  const int slot = FindKey(kSets, h, -1 - j, fixed, ctx);
  if (slot >= 0) return Met(slot).Result;
  std::uint32_t still = fixed;
  for (int k = j + 1; k < ChainLength; ++k) {
    const Step& step = Chain[static_cast<std::size_t>(k)];
    if (step.Kind == skMark) still &= ~(std::uint32_t{3} << (step.Field & ~1U));
    if (step.Kind == skBackRef)
      ReadsFixed[static_cast<std::size_t>(k)] = ((still >> (2 * step.Field)) & 3U) == 3U;
  }
  const bool ends = Chain[static_cast<std::size_t>(ChainLength - 1)].Kind == skEnd;
  Positions after = ends ? AllPositions : Positions{};
  for (int k = ChainLength - 2; k > j; --k) {
    const auto at = static_cast<std::size_t>(k);
    const bool any = Chain[at].Kind == skBackRef && !ReadsFixed[at];
    after = any ? UpTo(after) & AllPositions : Before(k, after, ctx);
  }
  ++Work;
  Keep(kSets, h, -1 - j, fixed, ctx, 1, AllPositions, after);
  return after;
}

// Whether the chain matches from step i at p, where i's segment ends at a
// mark whose field a later back reference reads: whether the segment
// reaches the mark at some position q from which the next segment matches
// with the mark's field at q. The latest q is tried first.
bool Reaches(int i, const Context& ctx, int p) {
  const int j = Chain[static_cast<std::size_t>(i)].SegmentEnd;
  const Step& mark = Chain[static_cast<std::size_t>(j)];
  Positions arrivals = Only(p);
  for (int k = i; k < j && !Empty(arrivals); ++k) arrivals = After(k, arrivals, ctx);
  if (mark.Slot >= 0) arrivals = arrivals & Reachable[static_cast<std::size_t>(mark.Slot)];
  if (mark.Fixed != 0 && !Empty(arrivals)) arrivals = arrivals & Plausible(j, ctx);
  Context next = ctx;
  for (int q = Highest(arrivals); q != 0; q = Highest(arrivals)) {
    Drop(arrivals, q);
    next[mark.Field] = static_cast<std::int16_t>(q);
    if (Holds(j + 1, next, q)) return true;
  }
  return false;
}

// Whether the chain matches from the segment that starts at step i, at p,
// with the group spans of ctx; from the memory when it knows. The segment
// that ends the chain is worked out for all positions at once.
bool Holds(int i, const Context& ctx, int p) {
  const std::uint32_t read = Chain[static_cast<std::size_t>(i)].Key;
  const std::uint64_t h = KeyHash(i, read, ctx);
  if (!EndsAtMark(i)) {
    const int slot = FindKey(kSets, h, i, read, ctx);
    if (slot >= 0) return Has(Met(slot).Result, p);
    const Positions set = LastSegment(i, ctx);
    ++Work;
    Keep(kSets, h, i, read, ctx, 1, AllPositions, set);
    return Has(set, p);
  }
  const int slot = FindKey(kAnswers, h, i, read, ctx);
  Positions known;
  Positions result;
  if (slot >= 0) {
    const MemoEntry& entry = Met(slot);
    if (Has(entry.Known, p)) return Has(entry.Result, p);
    known = entry.Known;
    result = entry.Result;
  }
  const std::uint64_t before = ++Work;
  const bool holds = Reaches(i, ctx, p);
  // The work above may have moved the key: take what it holds now.
  const int now = FindKey(kAnswers, h, i, read, ctx);
  if (now >= 0) {
    known = Memo[static_cast<std::size_t>(now)].Known;
    result = Memo[static_cast<std::size_t>(now)].Result;
  }
  Put(known, p);
  if (holds) Put(result, p);
  Keep(kAnswers, h, i, read, ctx, Work - before + 1, known, result);
  return holds;
}

Context TableContext() {
  Context ctx{};
  for (int g = 0; g < kGroupCount; ++g) {
    ctx[static_cast<std::size_t>(2 * g)] = Table[static_cast<std::size_t>(g)].Start;
    ctx[static_cast<std::size_t>(2 * g + 1)] = Table[static_cast<std::size_t>(g)].End;
  }
  return ctx;
}

// Follows the chain from p, where it matches, along the path the plain
// matcher takes, writing the group marks: each repeat keeps the longest
// count from which the rest matches. Returns the end of the match.
int Follow(int p, Context ctx) {
  for (int i = 0;;) {
    const int j = Chain[static_cast<std::size_t>(i)].SegmentEnd;
    const bool last = !EndsAtMark(i);
    if (last) LastSegment(i, ctx);
    for (int k = i; k < j; ++k) {
      const Step& step = Chain[static_cast<std::size_t>(k)];
      switch (step.Kind) {
        case skOne:
          ++p;
          break;
        case skRun: {
          const Positions& accepts = AcceptSets[step.Accepts];
          int count = p;
          while (count <= TextLength && Has(accepts, count)) ++count;
          if (last) {
            while (count > p && !Has(StepSets[static_cast<std::size_t>(k + 1)], count)) --count;
          } else {
            while (count > p && !Reaches(k + 1, ctx, count)) --count;
          }
          p = count;
          break;
        }
        case skMark: {
          GroupSpan& span = Table[static_cast<std::size_t>(step.Field / 2)];
          (step.Field % 2 == 0 ? span.Start : span.End) = static_cast<std::int16_t>(p);
          ctx[step.Field] = static_cast<std::int16_t>(p);
          break;
        }
        case skBackRef: {
          const auto start = static_cast<std::size_t>(2 * step.Field);
          p += ctx[start + 1] - ctx[start];
          break;
        }
        default:   // an anchor or a word mark, which holds at p
          break;
      }
    }
    const Step& close = Chain[static_cast<std::size_t>(j)];
    if (close.Kind == skEnd) return p;
    if (close.Kind != skMark) return 0;
    GroupSpan& span = Table[static_cast<std::size_t>(close.Field / 2)];
    (close.Field % 2 == 0 ? span.Start : span.End) = static_cast<std::int16_t>(p);
    ctx[close.Field] = static_cast<std::int16_t>(p);
    i = j + 1;
  }
}

std::int16_t Search(std::string_view text) {
  StoreText(text);
  for (GroupSpan& span : Table) span.Start = 0;
  const int n = TextLength;
  switch (Code[0]) {
    case opTextEnd:   // "$" alone: the empty match after the last character
      Table[0] = GroupSpan{static_cast<std::int16_t>(n + 1), static_cast<std::int16_t>(n + 1)};
      return static_cast<std::int16_t>(n + 1);
    case opEnd:       // the empty pattern matches nothing
      return 0;
    default:
      break;
  }
  PrepareSearch(0);
  ForgetSegments();
  // "^" first: a single attempt at 1, also in the empty text. Otherwise
  // every position of the text, the first match from the left winning.
  const Positions starts = Code[0] == opTextStart ? FirstPosition : AcceptSets[kAnyIndex];
  const Context ctx = TableContext();
  int start = 0;
  if (!EndsAtMark(0)) {
    start = Lowest(LastSegment(0, ctx) & starts);
  } else {
    Positions left = starts & ReachableFirst;
    for (int s = Lowest(left); s != 0 && start == 0; s = Lowest(left)) {
      Drop(left, s);
      if (Holds(0, ctx, s)) start = s;
    }
  }
  if (start == 0) return 0;
  const int end = Follow(start, ctx);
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
  ++CodeVersion;
  Compiler compiler{};
  compiler.Source = patternText.substr(0, std::min<std::size_t>(patternText.size(), kTextBound));
  const bool ok = compiler.Compile();
  if (!ok) Code[0] = opEnd;
  return ok;
}

std::int16_t FindPattern(std::string_view text) { return Search(text); }

PlainResult FindPatternPlain(std::string_view text, std::uint64_t stepLimit) {
  StepLimit = stepLimit;
  PlainResult result;
  result.Position = SearchPlain(text);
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
  PrepareSearch(codePosition);
  ForgetSegments();
  const Context ctx = TableContext();
  if (EndsAtMark(0) && !Has(ReachableFirst, position)) return 0;
  if (!Holds(0, ctx, position)) return 0;
  return static_cast<std::int16_t>(Follow(position, ctx));
}

PlainResult MatchAtPlain(std::int16_t position, std::int16_t codePosition,
                         std::uint64_t stepLimit) {
  PlainResult result;
  if (position < 1 || position > TextLength + 1) return result;
  if (codePosition < 0 || codePosition >= kPatternBytes) return result;
  StepLimit = stepLimit;
  Steps = 0;
  GaveUp = false;
  result.Position = static_cast<std::int16_t>(Run(position, codePosition));
  result.Finished = !GaveUp;
  result.Steps = std::min(Steps, stepLimit);
  StepLimit = UINT64_MAX;
  GaveUp = false;
  return result;
}

bool IsWordChar(char c) { return IsWordByte(static_cast<std::uint8_t>(c)); }

const Pattern& CompiledPattern() { return Code; }

const GroupTable& Groups() { return Table; }

void InitPattern() {
  Code.fill(0);
  ++CodeVersion;
  RefToOpenGroup.fill(false);
  Table = GroupTable{};
  Text.fill(0);
  TextLength = 0;
  StepLimit = UINT64_MAX;
  GaveUp = false;
}

}  // namespace pat
