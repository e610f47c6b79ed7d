// The progress log: the last 12 lines in a ring, redrawn whole after every
// new line so that the list scrolls up with the newest line at the bottom.
#include <array>
#include <cstdint>
#include <span>

#include "console/console.h"
#include "installer/installer.h"

namespace installer {

namespace {

struct ProgressLogState {
  std::array<BoundedText<kLogWidth>, kLogLines> Slots{};
  // Each slot as the screen shows it: its cells, made in the attribute
  // CellsIn (-1: not made yet), again only when that changes.
  std::array<std::array<uint8_t, 2 * kLogWidth>, kLogLines> Cells{};
  std::array<int, kLogLines> CellsIn{};
  // Lines logged, counted modulo 12: the slot arithmetic needs no more, and
  // a long run can never overflow it.
  int16_t Counter = 0;
  ProgressLogState() { CellsIn.fill(-1); }
};

ProgressLogState Log;

constexpr int16_t kLines = static_cast<int16_t>(kLogLines);

}  // namespace

void ResetProgressLog() { Log = ProgressLogState{}; }

void LogProgress(const BoundedText<255>& text, int16_t firstRow) {
  Log.Counter = static_cast<int16_t>((Log.Counter + 1) % kLines);
  const auto newest = static_cast<std::size_t>((Log.Counter + kLines - 2) % kLines);
  BoundedText<kLogWidth>& slot = Log.Slots[newest];
  slot = text;
  slot.PadTo(kLogWidth);
  Log.CellsIn[newest] = -1;
  console::SetColors(7, 1);
  const uint8_t attribute = console::CurrentAttribute();
  // All twelve rows in one write, the oldest line at the top; a slot never
  // filled is empty and leaves its row alone.
  std::array<std::span<const uint8_t>, kLogLines> rows;
  std::size_t at = static_cast<std::size_t>((Log.Counter + kLines - 1) % kLines);
  for (std::size_t i = 0; i < kLogLines; ++i, at = at + 1 == kLogLines ? 0 : at + 1) {
    if (Log.CellsIn[at] != attribute) {
      console::TextToCells(Log.Slots[at], attribute, Log.Cells[at].data());
      Log.CellsIn[at] = attribute;
    }
    rows[i] = std::span<const uint8_t>(Log.Cells[at].data(), 2 * Log.Slots[at].Length());
  }
  console::PutCellRowsAt(1, firstRow, rows);
}

}  // namespace installer
