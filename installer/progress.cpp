// The progress log: the last 12 lines in a ring, shown whole after every new
// line so that the list scrolls up with the newest line at the bottom.
//
// A line only sets the log's state; the rows go into the video buffer when
// the buffer is next used (a frame, any other write or read of the screen,
// the end): pc::HoldScreenWrite. Thousands of lines a second thus cost one
// write of the rows a frame, and whoever looks at the screen sees it exactly
// as if each line had been written at once.
#include <array>
#include <cstdint>
#include <span>

#include "console/console.h"
#include "installer/installer.h"
#include "platform/pc/pc.h"

namespace installer {

namespace {

constexpr int16_t kLines = static_cast<int16_t>(kLogLines);
constexpr std::size_t kRowBytes = 2 * kLogWidth;

struct ProgressLogState {
  std::array<BoundedText<kLogWidth>, kLogLines> Slots{};
  // Lines logged, counted modulo 12: the slot arithmetic needs no more, and
  // a long run can never overflow it.
  int16_t Counter = 0;
  // The bottom Shown rows hold a line; the ones above are not written.
  std::size_t Shown = 0;
  // Where the rows go and in which attribute, as the newest line found them
  // (screen coordinates of the first of the 12 rows).
  int16_t ScreenX = 0;
  int16_t ScreenFirstRow = 0;
  uint8_t Attribute = 0;
  bool Held = false;  // the rows are still to be written
};

ProgressLogState Log;

// Every line shown, in the attribute of the newest one; row i shows the slot
// Counter + i - 1 (modulo 12).
void WriteRows() {
  if (!Log.Held) return;
  Log.Held = false;
  std::array<uint8_t, kLogLines * kRowBytes> rows;
  const std::size_t empty = kLogLines - Log.Shown;
  for (std::size_t i = empty; i < kLogLines; ++i) {
    const auto at = static_cast<std::size_t>((Log.Counter + static_cast<int16_t>(i) + kLines - 1) % kLines);
    console::TextToCells(Log.Slots[at], Log.Attribute, rows.data() + i * kRowBytes);
  }
  console::detail::PutScreenCells(Log.ScreenX, console::Add16(Log.ScreenFirstRow, static_cast<int>(empty)), kLogWidth,
                                  std::span<const uint8_t>(rows).subspan(empty * kRowBytes));
}

}  // namespace

void ResetProgressLog() {
  pc::WriteHeldScreen();
  Log = ProgressLogState{};
}

void LogProgress(const BoundedText<255>& text, int16_t firstRow) {
  console::SetColors(7, 1);
  const uint8_t attribute = console::CurrentAttribute();
  int16_t x = 1;
  int16_t y = firstRow;
  console::WindowToScreen(x, y);
  // Rows held for another place or attribute go there first, as they were.
  if (Log.Held && (x != Log.ScreenX || y != Log.ScreenFirstRow || attribute != Log.Attribute)) pc::WriteHeldScreen();
  Log.Counter = static_cast<int16_t>((Log.Counter + 1) % kLines);
  BoundedText<kLogWidth>& slot = Log.Slots[static_cast<std::size_t>((Log.Counter + kLines - 2) % kLines)];
  slot = text;
  slot.PadTo(kLogWidth);
  if (Log.Shown < kLogLines) ++Log.Shown;
  Log.ScreenX = x;
  Log.ScreenFirstRow = y;
  Log.Attribute = attribute;
  Log.Held = true;
  pc::HoldScreenWrite(WriteRows);
}

}  // namespace installer
