// The position sets of one search.
#include "sets.h"

#include <algorithm>

namespace pat::internal {

// Answers where pattern steps can match as operations on whole sets of text positions, 1 to n + 1,
// the last being the place past the final character. PrepareSearch fills the shared sets from the
// stored text and the chosen chain, so it has to run before Before and After and again when either
// changes. Before takes the positions behind a step to those it can start from; After goes the
// other way. Both send back references through CopiesOf, whose cached rows change even on a
// lookup.
SetsState Sets;

void ResetSets() { Sets = {}; }

namespace {

constexpr std::uint64_t kHashBase = 0x100000001B3ULL;

// Gives the cached row for start, or rebuilds the least recently used one. The reference holds
// only until a later call reuses that row.
LcpRow& LcpOf(int start) {
  LcpRow* row = &Sets.LcpRows[0];
  for (LcpRow& r : Sets.LcpRows) {
    if (r.Start == start) {
      r.Used = ++Sets.LcpClock;
      return r;
    }
    if (r.Used < row->Used) row = &r;
  }
  // Z-function of the text from start, a separator, and the whole text.
  const auto& text = Stores.Text;
  const int n = Stores.TextLength;
  std::array<std::int16_t, 2 * kTextBound + 2> s{};
  std::array<std::size_t, 2 * kTextBound + 2> z{};
  const auto first = static_cast<std::size_t>(start);
  const auto head = static_cast<std::size_t>(n - start + 1);
  const std::size_t size = head + 1 + static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < head; ++i) s[i] = text[first + i];
  // No text byte equals -1, so an agreement ends with the text from start and z never exceeds
  // head.
  s[head] = -1;
  for (std::size_t p = 1; p <= static_cast<std::size_t>(n); ++p) s[head + p] = text[p];
  for (std::size_t i = 1, left = 0, right = 0; i < size; ++i) {
    // Inside the window left..right the text repeats the beginning, so the earlier z value holds,
    // but only as far as right. The loop below compares just what lies beyond.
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
  // Turns counts per length into counts of at least that length. For "abab" from 1 the agreements
  // are 4, 0, 2, 0, so AtLeast[2] is 2 and Order becomes 1, 3, 2, 4.
  for (int l = n; l >= 0; --l) row->AtLeast[static_cast<std::size_t>(l)] += row->AtLeast[static_cast<std::size_t>(l + 1)];
  std::array<std::int16_t, Positions::kLast + 2> next = row->AtLeast;  // where each agreement goes
  for (int p = n; p >= 1; --p) {
    const auto l = static_cast<std::size_t>(row->Agree[static_cast<std::size_t>(p)]);
    row->Order[static_cast<std::size_t>(--next[l])] = static_cast<std::int16_t>(p);
  }
  row->Start = start;
  row->Used = ++Sets.LcpClock;
  row->Count = 0;
  row->Copies = Positions{};
  return *row;
}

// Positions p where the text from p repeats the text from start for
// `length` characters.
Positions CopiesOf(int start, int length) {
  if (length == 0) return Sets.All;
  LcpRow& row = LcpOf(start);
  const int count = length > Stores.TextLength ? 0 : row.AtLeast[static_cast<std::size_t>(length)];
  // Copies always holds the first Count entries of Order, so a new length only adds or drops the
  // difference.
  for (; row.Count < count; ++row.Count) row.Copies.Put(row.Order[static_cast<std::size_t>(row.Count)]);
  for (; row.Count > count; --row.Count) row.Copies.Drop(row.Order[static_cast<std::size_t>(row.Count - 1)]);
  return row.Copies;
}

}  // namespace

Positions Before(int i, const Positions& after, const Context& ctx) {
  const Step& step = StepAt(i);
  switch (step.Kind) {
    case StepKind::One: return Sets.Accepts[step.Accepts] & after.Back(1);
    case StepKind::Run: return RunBack(after, Sets.Accepts[step.Accepts]);
    case StepKind::TextStart: return after & Sets.First;
    case StepKind::TextEnd: return after & Sets.End;
    case StepKind::WordStart: return after & Sets.WordStarts;
    case StepKind::WordEnd: return after & Sets.WordEnds;
    case StepKind::Mark: return after;
    case StepKind::BackRef: {
      int start = 0;
      int length = 0;
      // A group without text makes the step fail, unlike an empty one, which matches everywhere.
      if (!GroupText(ctx, step.Field, start, length)) return Positions{};
      return CopiesOf(start, length) & after.Back(length);
    }
    default: return Positions{};
  }
}

Positions After(int i, const Positions& from, const Context& ctx) {
  const Step& step = StepAt(i);
  switch (step.Kind) {
    case StepKind::One: return (from & Sets.Accepts[step.Accepts]).Ahead(1);
    case StepKind::Run: return RunAhead(from, Sets.Accepts[step.Accepts]);
    case StepKind::TextStart: return from & Sets.First;
    case StepKind::TextEnd: return from & Sets.End;
    case StepKind::WordStart: return from & Sets.WordStarts;
    case StepKind::WordEnd: return from & Sets.WordEnds;
    case StepKind::Mark: return from;
    case StepKind::BackRef: {
      int start = 0;
      int length = 0;
      if (!GroupText(ctx, step.Field, start, length)) return Positions{};
      return (from & CopiesOf(start, length)).Ahead(length);
    }
    default: return Positions{};
  }
}

void PrepareSearch(int entry) {
  UseChain(entry);
  const auto& text = Stores.Text;
  const int n = Stores.TextLength;
  Sets.Accepts.fill(Positions{});
  Positions any;
  for (int p = 1; p <= n; ++p) {
    Sets.Accepts[text[static_cast<std::size_t>(p)]].Put(p);
    any.Put(p);
  }
  Sets.Accepts[kAnyIndex] = any;
  for (int j = 0; j < Chain.ClassCount; ++j) {
    Positions& set = Sets.Accepts[static_cast<std::size_t>(kClassIndex + j)];
    for (int p = 1; p <= n; ++p) {
      // Negation flips the test; n + 1 is never put in, so no class matches past the end.
      if (InSet(Chain.ClassSet[static_cast<std::size_t>(j)], text[static_cast<std::size_t>(p)]) !=
          Chain.ClassNegated[static_cast<std::size_t>(j)])
        set.Put(p);
    }
  }
  Sets.All = any | Positions::Only(n + 1);
  Sets.First = Positions::Only(1);
  Sets.End = Positions::Only(n + 1);
  Sets.WordStarts = Positions{};
  Sets.WordEnds = Positions{};
  for (int p = 1; p <= n + 1; ++p) {
    // Both ends of the text count as non-word, and the bounds tests keep the reads inside it.
    const bool before = p > 1 && IsWordByte(text[static_cast<std::size_t>(p - 1)]);
    const bool at = p <= n && IsWordByte(text[static_cast<std::size_t>(p)]);
    if (!(before && at)) Sets.WordStarts.Put(p);
    if (before && !at) Sets.WordEnds.Put(p);
  }
  // The rows describe the previous text; no start is -1, so none is found again.
  for (LcpRow& row : Sets.LcpRows) row.Start = -1;
  if (Chain.ReadsGroups) {
    Sets.BasePower[0] = 1;
    Sets.PrefixHash[0] = 0;
    for (int t = 1; t <= n; ++t) {
      const auto i = static_cast<std::size_t>(t);
      // Adding 1 makes a zero byte count: a leading one gives 1, not the 0 of an empty prefix.
      Sets.PrefixHash[i] = Sets.PrefixHash[i - 1] * kHashBase + text[i] + 1U;
      Sets.BasePower[i] = Sets.BasePower[i - 1] * kHashBase;
    }
  }
  if (Chain.SegmentMarks > 0) {
    // From the back, with every back reference read as any text.
    const bool ends = StepAt(Chain.Length - 1).Kind == StepKind::End;
    Positions after = ends ? Sets.All : Positions{};
    for (int i = Chain.Length - 2; i >= 0; --i) {
      const Step& step = StepAt(i);
      // Here after still holds the positions behind this step from which the rest can match.
      if (step.Slot >= 0) Sets.Reachable[static_cast<std::size_t>(step.Slot)] = after;
      // Group texts are unknown yet, so any length is allowed: with after {3, 7}, every position
      // from 1 to 7 stays.
      after = step.Kind == StepKind::BackRef ? after.UpToHighest() & Sets.All : Before(i, after, Context{});
    }
    Sets.ReachableFirst = after;
  }
}

}  // namespace pat::internal
