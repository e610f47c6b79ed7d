// FindPattern and MatchAt.
//
// The plain backtracking matcher runs the chain of steps recursively: a
// repeat consumes as many characters as it can and then backs off one
// position at a time, trying the rest of the code at each. On patterns such
// as "a*a*a*b" that is exponential in the number of repeats. This search
// finds the same match without trying the ways that fail. For each step of
// the chain it computes the set of text positions from which the rest of
// the chain matches, from the last step back to the first. The match then
// follows the path the plain matcher would take: from the first start in
// the first step's set, a repeat keeps the longest count whose next
// position is in the next step's set. Every other path the plain matcher
// tries fails, so the positions, the end and the group table after a match
// are those of the plain matcher: the path runs every group mark of the
// chain, and it runs each after any failed attempt that touched it.
//
// A back reference makes a set depend on the spans of the groups it reads,
// and a mark whose field a later back reference reads ends a segment of the
// chain. The segment that ends the chain is worked out as sets, for the
// spans the earlier segments left. For any other segment the question is
// asked for one position at a time: whether the segment reaches its closing
// mark at some position q from which the next segment matches with the
// mark's field at q. The sets without the marks tell the positions the
// segment reaches; those are narrowed first to the positions from which the
// rest could match with every group not yet known read as any text. The
// answers are kept in the segment memory. A repeat before a mark asks the
// same question for each count, longest first, which is the plain matcher's
// order. The work is polynomial in the text's length for any fixed pattern;
// its degree grows with the number of groups that back references read.
#include "search.h"

#include <algorithm>

#include "chain.h"
#include "memory.h"
#include "sets.h"
#include "stores.h"

namespace pat {

namespace internal {

namespace {

struct SearchState {
  // Steps' sets in the segment last worked out there.
  std::array<Positions, kMaxSteps> StepSets{};
  // Plausible's back references that read a group its mark leaves as it is.
  std::array<bool, kMaxSteps> ReadsFixed{};
  std::uint64_t Work = 0;  // questions asked and sets worked out
};
SearchState Search;

bool Holds(int i, const Context& ctx, int p);

// The sets of the segment from step i that ends the chain, into StepSets;
// returns step i's set.
Positions LastSegment(int i, const Context& ctx) {
  const int j = StepAt(i).SegmentEnd;
  Search.StepSets[static_cast<std::size_t>(j)] = StepAt(j).Kind == StepKind::End ? Sets.All : Positions{};
  for (int k = j - 1; k >= i; --k) {
    const auto at = static_cast<std::size_t>(k);
    Search.StepSets[at] = Before(k, Search.StepSets[at + 1], ctx);
  }
  return Search.StepSets[static_cast<std::size_t>(i)];
}

// After the segment-ending mark j, the positions from which the rest can
// match whatever the mark writes: the groups that j's Fixed names are read
// as ctx holds them, until a mark writes them again; any other back
// reference is read as any text.
Positions Plausible(int j, const Context& ctx) {
  const std::uint32_t fixed = StepAt(j).Fixed;
  const std::uint64_t h = KeyHash(-1 - j, fixed, ctx);
  const int slot = FindKey(kSets, h, -1 - j, fixed, ctx);
  if (slot >= 0) return Met(slot).Result;
  std::uint32_t still = fixed;
  for (int k = j + 1; k < Chain.Length; ++k) {
    const Step& step = StepAt(k);
    if (step.Kind == StepKind::Mark) still &= ~(std::uint32_t{3} << (step.Field & ~1U));
    if (step.Kind == StepKind::BackRef)
      Search.ReadsFixed[static_cast<std::size_t>(k)] = ((still >> (2 * step.Field)) & 3U) == 3U;
  }
  const bool ends = StepAt(Chain.Length - 1).Kind == StepKind::End;
  Positions after = ends ? Sets.All : Positions{};
  for (int k = Chain.Length - 2; k > j; --k) {
    const bool any = StepAt(k).Kind == StepKind::BackRef && !Search.ReadsFixed[static_cast<std::size_t>(k)];
    after = any ? after.UpToHighest() & Sets.All : Before(k, after, ctx);
  }
  ++Search.Work;
  Keep(kSets, h, -1 - j, fixed, ctx, 1, Sets.All, after);
  return after;
}

// Whether the chain matches from step i at p, where i's segment ends at a
// mark whose field a later back reference reads: whether the segment
// reaches the mark at some position q from which the next segment matches
// with the mark's field at q. The latest q is tried first.
bool Reaches(int i, const Context& ctx, int p) {
  const int j = StepAt(i).SegmentEnd;
  const Step& mark = StepAt(j);
  Positions arrivals = Positions::Only(p);
  for (int k = i; k < j && !arrivals.Empty(); ++k) arrivals = After(k, arrivals, ctx);
  if (mark.Slot >= 0) arrivals = arrivals & Sets.Reachable[static_cast<std::size_t>(mark.Slot)];
  if (mark.Fixed != 0 && !arrivals.Empty()) arrivals = arrivals & Plausible(j, ctx);
  Context next = ctx;
  for (int q = arrivals.Highest(); q != 0; q = arrivals.Highest()) {
    arrivals.Drop(q);
    next[mark.Field] = static_cast<std::int16_t>(q);
    if (Holds(j + 1, next, q)) return true;
  }
  return false;
}

// Whether the chain matches from the segment that starts at step i, at p,
// with the group spans of ctx; from the memory when it knows. The segment
// that ends the chain is worked out for all positions at once.
bool Holds(int i, const Context& ctx, int p) {
  const std::uint32_t read = StepAt(i).Key;
  const std::uint64_t h = KeyHash(i, read, ctx);
  if (!EndsAtMark(i)) {
    const int slot = FindKey(kSets, h, i, read, ctx);
    if (slot >= 0) return Met(slot).Result.Has(p);
    const Positions set = LastSegment(i, ctx);
    ++Search.Work;
    Keep(kSets, h, i, read, ctx, 1, Sets.All, set);
    return set.Has(p);
  }
  const int slot = FindKey(kAnswers, h, i, read, ctx);
  Positions known;
  Positions result;
  if (slot >= 0) {
    const MemoEntry& entry = Met(slot);
    if (entry.Known.Has(p)) return entry.Result.Has(p);
    known = entry.Known;
    result = entry.Result;
  }
  const std::uint64_t before = ++Search.Work;
  const bool holds = Reaches(i, ctx, p);
  // The work above may have moved the key: take what it holds now.
  const int now = FindKey(kAnswers, h, i, read, ctx);
  if (now >= 0) {
    known = EntryAt(now).Known;
    result = EntryAt(now).Result;
  }
  known.Put(p);
  if (holds) result.Put(p);
  Keep(kAnswers, h, i, read, ctx, Search.Work - before + 1, known, result);
  return holds;
}

Context TableContext() {
  Context ctx{};
  for (int g = 0; g < kGroupCount; ++g) {
    ctx[static_cast<std::size_t>(2 * g)] = Stores.Table[static_cast<std::size_t>(g)].Start;
    ctx[static_cast<std::size_t>(2 * g + 1)] = Stores.Table[static_cast<std::size_t>(g)].End;
  }
  return ctx;
}

// A group mark on the path: the field in the group table and in ctx.
void WriteMark(const Step& mark, int p, Context& ctx) {
  GroupSpan& span = Stores.Table[static_cast<std::size_t>(mark.Field / 2)];
  (mark.Field % 2 == 0 ? span.Start : span.End) = static_cast<std::int16_t>(p);
  ctx[mark.Field] = static_cast<std::int16_t>(p);
}

// Follows the chain from p, where it matches, along the path the plain
// matcher takes, writing the group marks: each repeat keeps the longest
// count from which the rest matches. Returns the end of the match.
int Follow(int p, Context ctx) {
  for (int i = 0;;) {
    const int j = StepAt(i).SegmentEnd;
    const bool last = !EndsAtMark(i);
    if (last) LastSegment(i, ctx);
    for (int k = i; k < j; ++k) {
      const Step& step = StepAt(k);
      switch (step.Kind) {
        case StepKind::One: ++p; break;
        case StepKind::Run: {
          const Positions& accepts = Sets.Accepts[step.Accepts];
          int count = p;
          while (count <= Stores.TextLength && accepts.Has(count)) ++count;
          if (last) {
            const Positions& next = Search.StepSets[static_cast<std::size_t>(k + 1)];
            while (count > p && !next.Has(count)) --count;
          } else {
            while (count > p && !Reaches(k + 1, ctx, count)) --count;
          }
          p = count;
          break;
        }
        case StepKind::Mark: WriteMark(step, p, ctx); break;
        case StepKind::BackRef: {
          const auto start = static_cast<std::size_t>(2 * step.Field);
          p += ctx[start + 1] - ctx[start];
          break;
        }
        default:  // an anchor or a word mark, which holds at p
          break;
      }
    }
    const Step& close = StepAt(j);
    if (close.Kind == StepKind::End) return p;
    if (close.Kind != StepKind::Mark) return 0;
    WriteMark(close, p, ctx);
    i = j + 1;
  }
}

}  // namespace

void ResetSearch() { Search = {}; }

}  // namespace internal

using namespace internal;

std::int16_t FindPattern(std::string_view text) {
  StoreText(text);
  for (GroupSpan& span : Stores.Table) span.Start = 0;
  const int n = Stores.TextLength;
  switch (Stores.Code[0]) {
    case opTextEnd:  // "$" alone: the empty match after the last character
      Stores.Table[0] = GroupSpan{static_cast<std::int16_t>(n + 1), static_cast<std::int16_t>(n + 1)};
      return static_cast<std::int16_t>(n + 1);
    case opEnd:  // the empty pattern matches nothing
      return 0;
    default: break;
  }
  PrepareSearch(0);
  ForgetSegments();
  // "^" first: a single attempt at 1, also in the empty text. Otherwise
  // every position of the text, the first match from the left winning.
  const Positions starts = Stores.Code[0] == opTextStart ? Sets.First : Sets.Accepts[kAnyIndex];
  const Context ctx = TableContext();
  int start = 0;
  if (!EndsAtMark(0)) {
    start = (LastSegment(0, ctx) & starts).Lowest();
  } else {
    Positions left = starts & Sets.ReachableFirst;
    for (int s = left.Lowest(); s != 0 && start == 0; s = left.Lowest()) {
      left.Drop(s);
      if (Holds(0, ctx, s)) start = s;
    }
  }
  if (start == 0) return 0;
  const int end = Follow(start, ctx);
  if (end == 0) return 0;
  Stores.Table[0] = GroupSpan{static_cast<std::int16_t>(start), static_cast<std::int16_t>(end)};
  return static_cast<std::int16_t>(start);
}

std::int16_t MatchAt(std::int16_t position, std::int16_t codePosition) {
  if (position < 1 || position > Stores.TextLength + 1) return 0;
  if (codePosition < 0 || codePosition >= kPatternBytes) return 0;
  PrepareSearch(codePosition);
  ForgetSegments();
  const Context ctx = TableContext();
  if (EndsAtMark(0) && !Sets.ReachableFirst.Has(position)) return 0;
  if (!Holds(0, ctx, position)) return 0;
  return static_cast<std::int16_t>(Follow(position, ctx));
}

bool MatchesPattern(std::string_view text, std::string_view patternText) {
  const std::string_view cut = patternText.substr(0, std::min<std::size_t>(patternText.size(), kFieldPatternBound));
  return CompilePattern(cut) && FindPattern(text) > 0;
}

}  // namespace pat
