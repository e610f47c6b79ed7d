// The progress log: the last 12 lines in a ring, redrawn whole after every
// new line so that the list scrolls up with the newest line at the bottom.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "console/console.h"
#include "installer/installer.h"

namespace installer {

namespace {

struct ProgressLogState {
  std::array<BoundedText<kLogWidth>, kLogLines> Slots{};
  // Lines logged, counted modulo 12: the slot arithmetic needs no more, and
  // a long run can never overflow it.
  int16_t Counter = 0;
  // The rows as the screen shows them, the oldest line at the top: the
  // cells of each line, made in the attribute CellsIn (-1: none yet). The
  // bottom Shown rows hold a line; the ones above are not written.
  std::array<uint8_t, kLogLines * 2 * kLogWidth> Rows{};
  std::size_t Shown = 0;
  int CellsIn = -1;
};

ProgressLogState Log;

constexpr int16_t kLines = static_cast<int16_t>(kLogLines);
constexpr std::size_t kRowBytes = 2 * kLogWidth;

}  // namespace

void ResetProgressLog() { Log = ProgressLogState{}; }

void LogProgress(const BoundedText<255>& text, int16_t firstRow) {
  Log.Counter = static_cast<int16_t>((Log.Counter + 1) % kLines);
  BoundedText<kLogWidth>& slot = Log.Slots[static_cast<std::size_t>((Log.Counter + kLines - 2) % kLines)];
  slot = text;
  slot.PadTo(kLogWidth);
  if (Log.Shown < kLogLines) ++Log.Shown;
  console::SetColors(7, 1);
  const uint8_t attribute = console::CurrentAttribute();
  if (Log.CellsIn == attribute) {
    // The list scrolls up by a line, the new one at the bottom.
    std::memmove(Log.Rows.data(), Log.Rows.data() + kRowBytes, (kLogLines - 1) * kRowBytes);
    console::TextToCells(slot, attribute, Log.Rows.data() + (kLogLines - 1) * kRowBytes);
  } else {
    // Every line in the attribute now in force; row i shows the slot
    // Counter + i - 1 (modulo 12).
    for (std::size_t i = 0; i < kLogLines; ++i) {
      const auto at = static_cast<std::size_t>((Log.Counter + static_cast<int16_t>(i) + kLines - 1) % kLines);
      console::TextToCells(Log.Slots[at], attribute, Log.Rows.data() + i * kRowBytes);
    }
    Log.CellsIn = attribute;
  }
  // All the rows that hold a line in one write.
  const std::size_t empty = kLogLines - Log.Shown;
  console::PutCellsAt(1, console::Add16(firstRow, static_cast<int>(empty)), kLogWidth,
                      std::span<const uint8_t>(Log.Rows).subspan(empty * kRowBytes));
}

}  // namespace installer
