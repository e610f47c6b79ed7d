// The plain backtracking matcher.
#include "tests/pattern/plain/plain.h"

#include <algorithm>

#include "stores.h"

namespace pat {

namespace {

using internal::ElementAccepts;
using internal::ElementSize;
using internal::InSet;
using internal::IsWordByte;
using internal::kMaxGroup;
using internal::Stores;

// The step count of the search under way, against its limit.
struct PlainState {
  std::uint64_t Steps = 0;
  std::uint64_t StepLimit = UINT64_MAX;
  bool GaveUp = false;
};
PlainState Plain;

// Runs the code from k at text position p, 1 <= p <= TextLength + 1.
// Returns the position after the match, or 0. Every read of the code is
// checked against its end, so code entered anywhere stays inside Pattern.
int Run(int p, int k) {
  if (Plain.GaveUp) return 0;
  if (++Plain.Steps > Plain.StepLimit) {
    Plain.GaveUp = true;
    return 0;
  }
  const Pattern& code = Stores.Code;
  const auto& text = Stores.Text;
  const int n = Stores.TextLength;
  for (;;) {
    if (k < 0 || k >= kPatternBytes) return 0;
    const std::uint8_t op = code[static_cast<std::size_t>(k++)];
    switch (op) {
      case opEnd: return p;
      case opChar:
        if (k >= kPatternBytes) return 0;
        if (p > n || text[static_cast<std::size_t>(p)] != code[static_cast<std::size_t>(k)]) return 0;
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
        if (p > n || InSet(k, text[static_cast<std::size_t>(p)]) != (op == opClass)) return 0;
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
        const int g = code[static_cast<std::size_t>(k++)];
        if (g > kMaxGroup) return 0;
        GroupSpan& span = Stores.Table[static_cast<std::size_t>(g)];
        (op == opGroupOpen ? span.Start : span.End) = static_cast<std::int16_t>(p);
        break;
      }
      case opWordStart:
        // Fails only between two word characters.
        if (p > 1 && IsWordByte(text[static_cast<std::size_t>(p - 1)]) && p <= n &&
            IsWordByte(text[static_cast<std::size_t>(p)]))
          return 0;
        break;
      case opWordEnd:
        // Succeeds only between a word character and a non-word character
        // or the end of the text.
        if (p == 1 || !IsWordByte(text[static_cast<std::size_t>(p - 1)])) return 0;
        if (p <= n && IsWordByte(text[static_cast<std::size_t>(p)])) return 0;
        break;
      case opBackRef: {
        if (k >= kPatternBytes) return 0;
        const int g = code[static_cast<std::size_t>(k++)];
        if (g > kMaxGroup) return 0;
        // A group still open here has no text to repeat.
        if (Stores.RefToOpenGroup[static_cast<std::size_t>(k - 2)]) return 0;
        const GroupSpan span = Stores.Table[static_cast<std::size_t>(g)];
        // A group that has not been through both its marks in this search
        // has no text; only code entered at an odd place can meet one.
        if (span.Start < 1 || span.End < span.Start || span.End > n + 1) return 0;
        for (int s = span.Start; s < span.End; ++s, ++p) {
          if (p > n || text[static_cast<std::size_t>(p)] != text[static_cast<std::size_t>(s)]) return 0;
        }
        break;
      }
      case opRepeat: {
        const int e = k;  // the repeated element
        if (e >= kPatternBytes) return 0;
        const int size = ElementSize(code[static_cast<std::size_t>(e)]);
        if (size == 0 || e + size >= kPatternBytes || code[static_cast<std::size_t>(e + size)] != opEnd) return 0;
        const int rest = e + size + 1;
        const int first = p;
        int last = p;
        while (last <= n && ElementAccepts(e, last)) ++last;
        for (int q = last; q >= first; --q) {
          const int end = Run(q, rest);
          if (end != 0) return end;
          if (Plain.GaveUp) return 0;
        }
        return 0;
      }
      default: return 0;
    }
  }
}

std::int16_t SearchPlain(std::string_view searched) {
  internal::StoreText(searched);
  for (GroupSpan& span : Stores.Table) span.Start = 0;
  Plain.GaveUp = false;
  Plain.Steps = 0;

  const Pattern& code = Stores.Code;
  const auto& text = Stores.Text;
  const int n = Stores.TextLength;
  int start = 1;
  int end = 0;
  switch (code[0]) {
    case opTextStart: end = Run(1, 0); break;
    case opTextEnd:  // "$" alone: the empty match after the last character
      start = end = n + 1;
      break;
    case opEnd:  // the empty pattern matches nothing
      return 0;
    case opChar:
      while (start <= n && text[static_cast<std::size_t>(start)] != code[1]) ++start;
      if (start > n) return 0;
      [[fallthrough]];
    default:
      while (end == 0 && start <= n) {
        end = Run(start, 0);
        if (end == 0) ++start;
        if (Plain.GaveUp) return 0;
      }
      break;
  }
  if (end == 0) return 0;
  Stores.Table[0] = GroupSpan{static_cast<std::int16_t>(start), static_cast<std::int16_t>(end)};
  return static_cast<std::int16_t>(start);
}

// The result of the search under way, and the limit back to none.
PlainResult Finish(std::int16_t position, std::uint64_t stepLimit) {
  PlainResult result;
  result.Position = position;
  result.Finished = !Plain.GaveUp;
  result.Steps = std::min(Plain.Steps, stepLimit);
  Plain = {};
  return result;
}

}  // namespace

PlainResult FindPatternPlain(std::string_view text, std::uint64_t stepLimit) {
  Plain = {};
  Plain.StepLimit = stepLimit;
  const std::int16_t position = SearchPlain(text);
  return Finish(position, stepLimit);
}

PlainResult MatchAtPlain(std::int16_t position, std::int16_t codePosition, std::uint64_t stepLimit) {
  if (position < 1 || position > Stores.TextLength + 1) return PlainResult{};
  if (codePosition < 0 || codePosition >= kPatternBytes) return PlainResult{};
  Plain = {};
  Plain.StepLimit = stepLimit;
  const auto end = static_cast<std::int16_t>(Run(position, codePosition));
  return Finish(end, stepLimit);
}

}  // namespace pat
