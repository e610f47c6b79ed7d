// The progress log: the last 12 lines in a ring, redrawn whole after every
// new line so that the list scrolls up with the newest line at the bottom.
#include <array>
#include <string_view>

#include "console/console.h"
#include "installer/installer.h"

namespace installer {

namespace {

struct ProgressLogState {
  std::array<BoundedText<kLogWidth>, kLogLines> Slots{};
  // Lines logged, counted modulo 12: the slot arithmetic needs no more, and
  // a long run can never overflow it.
  int16_t Counter = 0;
};

ProgressLogState Log;

constexpr int16_t kLines = static_cast<int16_t>(kLogLines);

}  // namespace

void ResetProgressLog() { Log = ProgressLogState{}; }

void LogProgress(const BoundedText<255>& text, int16_t firstRow) {
  Log.Counter = static_cast<int16_t>((Log.Counter + 1) % kLines);
  BoundedText<kLogWidth>& slot = Log.Slots[static_cast<std::size_t>((Log.Counter + kLines - 2) % kLines)];
  slot = text;
  slot.PadTo(kLogWidth);
  console::SetColors(7, 1);
  // All twelve rows in one write, the oldest line at the top; a slot never
  // filled is empty and leaves its row alone.
  std::array<std::string_view, kLogLines> rows;
  for (int16_t i = 0; i < kLines; ++i) rows[static_cast<std::size_t>(i)] = Log.Slots[static_cast<std::size_t>((Log.Counter + i + kLines - 1) % kLines)];
  console::WriteAtRows(1, firstRow, rows);
}

}  // namespace installer
