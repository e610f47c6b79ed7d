// The presenter's frame: the active video buffer drawn on the terminal
// through ncursesw (its cells made in cells.cpp), only what changed since the
// last frame, with the cursor; during long work at most 60 frames a second;
// the notice of a terminal too small.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "pc_cells.h"
#include "pc_internal.h"
#include "pc_presenter.h"
#include "pc_screen.h"

namespace pc::detail {
namespace {

// Hidden, underline or block, from the BIOS shape: a shape covering half
// the character cell or more is the block.
int CursorMode(uint16_t shape) {
  if (shape & 0x2000) return 0;
  int first = (shape >> 8) & 0x1F, last = shape & 0x1F;
  if (first > last) return 0;
  int cell = last > 7 ? 14 : 8;
  return (last - first + 1) * 2 >= cell ? 2 : 1;
}

// Returns the cursor style to send once the frame is out, if any (a copy:
// the library reuses its parameter buffer).
std::string ApplyCursorMode(int mode) {
  if (mode == 0) {
    curs_set(0);
    return {};
  }
  if (Screen.CursorStyleSet != nullptr) {
    curs_set(1);
    std::string s;
    AppendCapability(s, tiparm(Screen.CursorStyleSet, mode == 2 ? 1 : 3));  // blinking block or underline
    return s;
  }
  curs_set(mode);
  return {};
}

// Row 25 holds something to read or answer, more than blanks and the
// shadow of a window above it; or the cursor shows there.
bool LastRowMatters(const uint8_t* buf) {
  if (Hardware.Y == 25 && CursorMode(Hardware.Shape) != 0) return true;
  const uint8_t* line = buf + 24 * 160;
  for (int col = 0; col < 80; ++col) {
    uint8_t c = line[col * 2];
    if (c == ' ' || c == 0 || c == 255 || (c >= 176 && c <= 178)) continue;
    if (!Invisible(line[col * 2 + 1])) return true;
  }
  return false;
}

bool CellChanged(const uint8_t* line, const uint8_t* old, int col) {
  if (line[col * 2] != old[col * 2] || line[col * 2 + 1] != old[col * 2 + 1]) return true;
  // A frame corner follows the half blocks beside it.
  if (Cells.FrameGlyphs && line[col * 2] == 219) {
    if (col > 0 && line[col * 2 - 2] != old[col * 2 - 2]) return true;
    if (col < 79 && line[col * 2 + 2] != old[col * 2 + 2]) return true;
  }
  return false;
}

}  // namespace

void ForgetShown() {
  Screen.ShownValid = false;
  Screen.ShownCursor = -1;
  Screen.CursorX = Screen.CursorY = -1;
}

void ShowTooSmallNotice() {
  erase();
  std::string text = "This program needs a terminal of at least 80 columns and 24 lines; this one has " +
                     std::to_string(COLS) + " columns and " + std::to_string(LINES) + " lines. Please enlarge the window.";
  // Word-wrapped to the terminal's width.
  int row = 0;
  std::size_t pos = 0;
  while (pos < text.size() && row < LINES) {
    std::size_t width = static_cast<std::size_t>(COLS > 1 ? COLS - 1 : 1);
    std::size_t len = std::min(width, text.size() - pos);
    if (pos + len < text.size()) {
      std::size_t cut = text.rfind(' ', pos + len);
      if (cut != std::string::npos && cut > pos) len = cut - pos;
    }
    mvaddnstr(row++, 0, text.c_str() + pos, static_cast<int>(len));
    pos += len;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  curs_set(0);
  Screen.ShownCursor = -1;
  refresh();
}

void Draw() {
  if (EventsPending()) HandleEvents();
  clock_gettime(CLOCK_MONOTONIC_COARSE, &Screen.LastFrame);
  if (Screen.TooSmall || Screen.Suspended) return;
  const uint8_t* buf = ActiveBuffer();
  // A terminal of 24 lines shows rows 1 to 24, or 2 to 25 while row 25 matters.
  const int rows = LINES >= 25 ? 25 : 24;
  const int top = rows == 25 ? 0 : LastRowMatters(buf) ? 1 : 0;
  if (top != Screen.ViewTop) {
    Screen.ViewTop = top;
    Screen.ShownValid = false;
  }
  if (Screen.ShownMono != Hardware.Mono) Screen.ShownValid = false;
  bool changed = false;
  std::array<cchar_t, 80> run{};
  for (int row = top; row < top + rows; ++row) {
    const uint8_t* line = buf + row * 160;
    const uint8_t* old = Screen.Shown.data() + row * 160;
    int col = 0;
    while (col < 80) {
      if (Screen.ShownValid && !CellChanged(line, old, col)) {
        ++col;
        continue;
      }
      int start = col;
      int n = 0;
      while (col < 80 && (!Screen.ShownValid || CellChanged(line, old, col))) {
        MakeCell(run[static_cast<std::size_t>(n++)], line, col);
        ++col;
      }
      mvadd_wchnstr(row - top, start, run.data(), n);
      changed = true;
    }
  }
  std::memcpy(Screen.Shown.data(), buf, kVideoBytes);
  Screen.ShownValid = true;
  Screen.ShownMono = Hardware.Mono;
  const int cursorRow = Hardware.Y - 1 - top;
  const bool inView = cursorRow >= 0 && cursorRow < rows;
  int mode = inView ? CursorMode(Hardware.Shape) : 0;
  std::string style;
  if (mode != Screen.ShownCursor) {
    style = ApplyCursorMode(mode);
    Screen.ShownCursor = mode;
    changed = true;
  }
  if (Hardware.X != Screen.CursorX || Hardware.Y != Screen.CursorY || changed) {
    move(inView ? cursorRow : 0, Hardware.X - 1);
    Screen.CursorX = Hardware.X;
    Screen.CursorY = Hardware.Y;
    changed = true;
  }
  if (changed) refresh();
  if (!style.empty()) WriteAll(Screen.OutFd, style.data(), style.size());
}

bool NextFrame() {
  // The coarse clock costs next to nothing and is fine enough for 60 frames
  // a second; this runs on every platform call of long work.
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long long ns = (now.tv_sec - Screen.LastFrame.tv_sec) * 1000000000LL + (now.tv_nsec - Screen.LastFrame.tv_nsec);
  if (ns < 1000000000LL / 60) return false;
  if (Screen.Curses != nullptr) {
    Draw();
  } else {
    Screen.LastFrame = now;
  }
  return true;
}

bool Presenting() { return Screen.Curses != nullptr; }

void Bell() {
  if (Screen.Curses != nullptr) beep();
}

bool NoticeShown() { return Screen.Curses != nullptr && Screen.TooSmall; }

}  // namespace pc::detail
