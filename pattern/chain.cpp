// The chain of steps, built from the compiled code.
#include "chain.h"

namespace pat::internal {

ChainState Chain;

void ResetChain() { Chain = {}; }

namespace {

int AcceptsOf(int e) {
  const Pattern& code = Stores.Code;
  switch (code[static_cast<std::size_t>(e)]) {
    case opChar: return code[static_cast<std::size_t>(e + 1)];
    case opAny: return kAnyIndex;
    default: {
      const auto j = static_cast<std::size_t>(Chain.ClassCount++);
      Chain.ClassSet[j] = static_cast<std::uint16_t>(e + 1);
      Chain.ClassNegated[j] = code[static_cast<std::size_t>(e)] == opNotClass;
      return kClassIndex + static_cast<int>(j);
    }
  }
}

// The steps of the code from `entry`, with the same checks as the plain
// matcher's.
void ReadSteps(int entry) {
  const Pattern& code = Stores.Code;
  int k = entry;
  for (bool last = false; !last;) {
    Step step;
    last = true;
    const std::uint8_t op = k >= 0 && k < kPatternBytes ? code[static_cast<std::size_t>(k)] : 0xFF;
    switch (op) {
      case opEnd: step.Kind = StepKind::End; break;
      case opChar:
      case opAny:
      case opClass:
      case opNotClass:
        if (k + ElementSize(op) > kPatternBytes) break;
        step.Kind = StepKind::One;
        step.Accepts = static_cast<std::uint16_t>(AcceptsOf(k));
        k += ElementSize(op);
        last = false;
        break;
      case opTextStart:
      case opTextEnd:
      case opWordStart:
      case opWordEnd:
        step.Kind = op == opTextStart   ? StepKind::TextStart
                    : op == opTextEnd   ? StepKind::TextEnd
                    : op == opWordStart ? StepKind::WordStart
                                        : StepKind::WordEnd;
        ++k;
        last = false;
        break;
      case opGroupOpen:
      case opGroupClose:
      case opBackRef: {
        if (k + 2 > kPatternBytes) break;
        const int g = code[static_cast<std::size_t>(k + 1)];
        if (g > kMaxGroup) break;
        if (op == opBackRef) {
          if (Stores.RefToOpenGroup[static_cast<std::size_t>(k)]) break;
          step.Kind = StepKind::BackRef;
          step.Field = static_cast<std::uint8_t>(g);
          Chain.ReadsGroups = true;
        } else {
          step.Kind = StepKind::Mark;
          step.Field = static_cast<std::uint8_t>(2 * g + (op == opGroupClose ? 1 : 0));
        }
        k += 2;
        last = false;
        break;
      }
      case opRepeat: {
        const int e = k + 1;
        const int size = e < kPatternBytes ? ElementSize(code[static_cast<std::size_t>(e)]) : 0;
        if (size == 0 || e + size >= kPatternBytes || code[static_cast<std::size_t>(e + size)] != opEnd) break;
        step.Kind = StepKind::Run;
        step.Accepts = static_cast<std::uint16_t>(AcceptsOf(e));
        k = e + size + 1;
        last = false;
        break;
      }
      default: break;
    }
    Chain.Steps[static_cast<std::size_t>(Chain.Length++)] = step;
  }
}

// From the back: which fields the rest reads before writing them, and
// where segments end. A mark ends a segment when a later back reference
// reads its field.
void FindSegments() {
  std::uint32_t live = 0;
  int segmentEnd = Chain.Length - 1;
  for (int i = Chain.Length - 1; i >= 0; --i) {
    Step& step = Chain.Steps[static_cast<std::size_t>(i)];
    if (step.Kind == StepKind::Mark) {
      const std::uint32_t field = std::uint32_t{1} << step.Field;
      if ((live & field) != 0) {
        // The groups that the rest reads whole, but for the one written here.
        std::uint32_t whole = 0;
        for (int g = 0; g < kGroupCount; ++g) {
          if (((live >> (2 * g)) & 3U) == 3U) whole |= std::uint32_t{3} << (2 * g);
        }
        step.Fixed = whole & ~(std::uint32_t{3} << (step.Field & ~1U));
        segmentEnd = i;
        step.Slot = static_cast<std::int16_t>(Chain.SegmentMarks < kSlots ? Chain.SegmentMarks : -1);
        ++Chain.SegmentMarks;
      }
      live &= ~field;
    } else if (step.Kind == StepKind::BackRef) {
      live |= std::uint32_t{3} << (2 * step.Field);
    }
    step.Live = live;
    step.Key = live;
    step.SegmentEnd = static_cast<std::uint16_t>(segmentEnd);
  }
  // After a segment's closing mark that starts a group, the group's start
  // is the position asked about: answers there are kept by position, and
  // the start is no part of their key.
  for (int j = 0; j + 1 < Chain.Length; ++j) {
    const Step& mark = Chain.Steps[static_cast<std::size_t>(j)];
    Step& next = Chain.Steps[static_cast<std::size_t>(j + 1)];
    if (mark.Kind != StepKind::Mark || mark.SegmentEnd != j) continue;
    const std::uint32_t group = std::uint32_t{3} << (mark.Field & ~1U);
    const bool whole = (next.Live & group) == group;
    const int end = next.SegmentEnd;
    if (!whole && StepAt(end).Kind == StepKind::Mark) next.Key = next.Live & ~(std::uint32_t{1} << mark.Field);
  }
}

}  // namespace

void UseChain(int entry) {
  if (Chain.Entry == entry && Chain.Version == Stores.CodeVersion) return;
  Chain.Length = 0;
  Chain.ReadsGroups = false;
  Chain.SegmentMarks = 0;
  Chain.ClassCount = 0;
  ReadSteps(entry);
  FindSegments();
  Chain.Entry = entry;
  Chain.Version = Stores.CodeVersion;
}

}  // namespace pat::internal
