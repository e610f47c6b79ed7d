// The chain of steps: the compiled code from one code position, read once
// into one step per element. The code has no alternation, and a repeat
// holds a single one-character element, so each step has one successor.
//
// A back reference makes the positions a step accepts depend on the spans
// of the groups it reads. A group mark whose field a later back reference
// reads ends a segment of the chain; BuildChain finds the segments and what
// the steps from each step on read.
#pragma once

#ifndef VELTA_PATTERN_INTERNAL
#error "pattern/internal/ belongs to the pattern matcher: link pattern_internal to reach it"
#endif

#include <array>
#include <cstdint>

#include "stores.h"

namespace pat::internal {

enum class StepKind : std::uint8_t {
  Fail,  // fails at every position
  End,   // the code has matched
  One,   // one character of Accepts
  Run,   // a repeat: characters of Accepts, as many as the rest allows
  TextStart,
  TextEnd,
  WordStart,
  WordEnd,
  Mark,     // a group mark: field Field becomes the position
  BackRef,  // the text of group Field again
};

struct Step {
  StepKind Kind = StepKind::Fail;
  std::uint8_t Field = 0;        // Mark: the field written; BackRef: the group
  std::uint16_t Accepts = 0;     // One, Run: index in the accept sets
  std::uint16_t SegmentEnd = 0;  // the first step from here on that ends a segment
  std::int16_t Slot = -1;        // a segment's closing mark: its set in Reachable
  std::uint32_t Fixed = 0;       // a segment's closing mark: groups it leaves as they are
  std::uint32_t Live = 0;        // fields that the steps from here on read before writing
  std::uint32_t Key = 0;         // the fields of Live that an answer from here depends on
};

// Group g's span is fields 2 g (start) and 2 g + 1 (end); their values as a
// path has left them.
inline constexpr int kFields = 2 * kGroupCount;
using Context = std::array<std::int16_t, kFields>;

inline constexpr int kMaxSteps = kPatternBytes + 1;  // every step but the last takes a byte
inline constexpr int kMaxClasses = kPatternBytes / (1 + kSetBytes) + 1;
// Accept sets: 0 to 255 a character, then any, then each class of the chain.
inline constexpr int kAnyIndex = 256;
inline constexpr int kClassIndex = 257;
inline constexpr int kAcceptSets = kClassIndex + kMaxClasses;
// Segment-closing marks with a set of their own in Reachable.
inline constexpr int kSlots = 64;

struct ChainState {
  std::array<Step, kMaxSteps> Steps{};
  int Length = 0;
  int Entry = -1;             // the code position the chain starts at
  std::uint32_t Version = 0;  // the code version it was built for
  bool ReadsGroups = false;   // a back reference among the steps
  int SegmentMarks = 0;
  int ClassCount = 0;
  std::array<std::uint16_t, kMaxClasses> ClassSet{};  // code position of each class's set
  std::array<bool, kMaxClasses> ClassNegated{};
};
extern ChainState Chain;

void ResetChain();

// Makes the chain that of the current code from `entry`, unless it is
// already. Code that a step cannot be read from, or would read past the end
// of Pattern, is a step that fails.
void UseChain(int entry);

inline const Step& StepAt(int i) { return Chain.Steps[static_cast<std::size_t>(i)]; }

// Whether the segment from step i ends at a mark (else it ends the chain).
inline bool EndsAtMark(int i) { return StepAt(StepAt(i).SegmentEnd).Kind == StepKind::Mark; }

// Group g's text in ctx, when the span is one.
inline bool GroupText(const Context& ctx, int g, int& start, int& length) {
  const int s = ctx[static_cast<std::size_t>(2 * g)];
  const int e = ctx[static_cast<std::size_t>(2 * g + 1)];
  if (s < 1 || e < s || e > Stores.TextLength + 1) return false;
  start = s;
  length = e - s;
  return true;
}

}  // namespace pat::internal
