/*
 * Checks how a window is drawn over the screen, where writes made relative to it land, and how
 * closing it brings back the covered cells and the earlier colours. A typical test starts the
 * console, fills the screen with a pattern, takes a snapshot and compares cells after each step.
 * ExpectedCell models frame, margins and shadow on its own, so the drawing is checked against a
 * second calculation. Windows count from 1 at their interior's top-left cell, while CharAt, AttrAt
 * and RowText take screen positions, so many expected numbers come from that shift.
 */
#include <string>
#include <vector>

#include "tests/support/console_fixture.h"

using namespace console;
using namespace console_test;

namespace {

struct WindowCase {
  const char* name;
  int16_t x, y, width, height;
};

// The cases sit on each side of the shadow's limits. From column 69 a width of 10 ends at column
// 78, where the right shadow would need column 81; starting at 68 puts it in column 80. Bottom row
// 24 likewise leaves no row for the bottom shadow, while 23 puts it in row 25.
const WindowCase kWindowCases[] = {
    {"main window", 9, 2, 63, 22},          {"right column 78", 69, 5, 10, 3},  {"right column 77", 68, 5, 10, 3},
    {"bottom row 24", 20, 20, 30, 5},       {"bottom row 23", 20, 19, 30, 5},   {"bottom-right corner", 60, 18, 19, 7},
    {"whole allowed screen", 3, 2, 76, 23}, {"top-left, one cell", 3, 2, 1, 1}, {"no interior", 10, 10, 0, 0},
};

// What a window with interior L..R, T..B puts into cell (x, y) over a cell
// of attribute was: the character and attribute, or false if it leaves it.
bool ExpectedCell(int x, int y, int l, int t, int r, int b, uint8_t attr, uint8_t was, uint8_t& ch, uint8_t& at) {
  // The branches run from the inside out: interior with its margins, side frames, top and bottom
  // frame rows, then shadow. For a cell outside all of them ch and at stay as the caller set them.
  const bool rows = y >= t && y <= b;
  if (rows && x >= l - 1 && x <= r + 1) {
    ch = ' ';
    at = attr;
  } else if (rows && (x == l - 2 || x == r + 2)) {
    ch = 219;
    at = attr;
  } else if ((y == t - 1 || y == b + 1) && x >= l - 2 && x <= r + 2) {
    ch = (x == l - 2 || x == r + 2) ? 219 : (y == t - 1 ? 223 : 220);
    // The shadow lies one cell right of and below the frame, and each part appears only if it fits
    // on the screen. For interior 9..71 by 2..23 it is column 74, rows 2 to 25, and row 25,
    // columns 8 to 73.
    at = attr;
  } else if ((r <= 77 && x == r + 3 && y >= t && y <= b + 2) || (b <= 23 && y == b + 2 && x >= l - 1 && x <= r + 2)) {
    ch = 177;
    at = static_cast<uint8_t>(was >> 4);  // its background as the foreground, on black
  } else {
    return false;
  }
  return true;
}

}  // namespace

TEST(Windows, OpenDrawsFrameAndShadowAndCloseRestoresTheScreen) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.name);
    StartConsole();
    FillPattern();
    const std::vector<uint8_t> before = Snapshot();
    OpenWindow(c.x, c.y, c.width, c.height, 15, 1);

    const Window& w = TopWindow();
    EXPECT_EQ(w.Right, c.x + c.width - 1);
    EXPECT_EQ(w.Bottom, c.y + c.height - 1);
    // The saved area covers frame, margins and shadow: five columns and three rows more than the
    // interior. The main window gives 25 * 68 * 2 = 3400 bytes, and the size is not reduced where
    // the shadow falls off the screen.
    EXPECT_EQ(w.SavedAreaSize, (c.height + 3) * (c.width + 5) * 2);
    EXPECT_EQ(CurrentAttribute(), 0x1F);
    for (int y = 1; y <= 25; ++y) {
      for (int x = 1; x <= 80; ++x) {
        uint8_t ch = before[Offset(x, y)];
        uint8_t at = before[Offset(x, y) + 1];
        // The old attribute is passed by value as well as by reference, so the shadow rule still
        // reads it after at is written.
        ExpectedCell(x, y, w.Left, w.Top, w.Right, w.Bottom, 0x1F, at, ch, at);
        ASSERT_EQ(CharAt(x, y), ch) << "column " << x << " row " << y;
        ASSERT_EQ(AttrAt(x, y), at) << "column " << x << " row " << y;
      }
    }

    CloseWindow();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(CurrentAttribute(), 0x07);
    EXPECT_EQ(TopWindow().Beneath, nullptr);
  }
}

TEST(Windows, MainWindowLandmarks) {
  StartConsole();
  OpenWindow(9, 2, 63, 22, 15, 1);
  EXPECT_EQ(CharAt(7, 10), 219);  // frame sides at 7 and 73
  EXPECT_EQ(CharAt(73, 10), 219);
  EXPECT_EQ(CharAt(30, 1), 223);  // frame rows 1 and 24
  EXPECT_EQ(CharAt(30, 24), 220);
  EXPECT_EQ(CharAt(8, 10), ' ');  // margins at 8 and 72
  EXPECT_EQ(CharAt(72, 10), ' ');
  EXPECT_EQ(CharAt(74, 2), 177);  // right shadow, rows 2 to 25
  EXPECT_EQ(CharAt(74, 25), 177);
  EXPECT_EQ(CharAt(74, 1), 0x20);
  EXPECT_EQ(CharAt(8, 25), 177);  // bottom shadow, columns 8 to 73
  EXPECT_EQ(CharAt(73, 25), 177);
  EXPECT_NE(CharAt(7, 25), 177);
  int16_t x = 1, y = 1;
  WindowToScreen(x, y);
  EXPECT_EQ(x, 9);
  EXPECT_EQ(y, 2);
}

TEST(Windows, ShadeTakesTheCellsBackgroundOnBlack) {
  StartConsole();
  SetColors(15, 1);
  for (int16_t row = 1; row <= 25; ++row) WriteAt(1, row, std::string(80, 'x'));
  // The interior ends at column 29, so the right shadow is in column 32, which row 7 crosses.
  OpenWindow(10, 5, 20, 5, 0, 7);
  EXPECT_EQ(CharAt(32, 7), 177);
  EXPECT_EQ(AttrAt(32, 7), 0x01);  // 1Fh becomes 01h

  StartConsole(true);  // the same in grey scale: 0Fh (on black) gives black on black
  SetColors(0, 7);     // 70h
  for (int16_t row = 1; row <= 25; ++row) WriteAt(1, row, std::string(80, 'x'));
  OpenWindow(10, 5, 20, 5, 15, 1);
  EXPECT_EQ(AttrAt(10, 5), 0x0F);
  EXPECT_EQ(AttrAt(32, 7), 0x07);  // background 7 on black, mapped
}

TEST(Windows, StackedWindowsRestoreInReverseOrder) {
  StartConsole();
  FillPattern();
  const std::vector<uint8_t> start = Snapshot();
  OpenWindow(9, 2, 63, 22, 15, 1);
  SetColors(14, 1);
  WriteAt(2, 3, "main window text");
  const std::vector<uint8_t> withMain = Snapshot();

  OpenWindow(50, 18, 29, 7, 15, 4);  // at the screen's corner, over the main window
  WriteAt(1, 1, "message");
  OpenWindow(40, 15, 20, 3, 7, 5);
  // These colours belong to the window about to close. They must not reach the one beneath, which
  // comes back with its own 4Fh.
  SetColors(0, 7);
  CloseWindow();
  EXPECT_EQ(CurrentAttribute(), 0x4F);
  CloseWindow();
  EXPECT_EQ(Snapshot(), withMain);
  EXPECT_EQ(CurrentAttribute(), 0x1E);  // the colours the main window was last given
  EXPECT_EQ(TopWindow().Foreground, 14);
  CloseWindow();
  EXPECT_EQ(Snapshot(), start);
}

TEST(Windows, CloseWithOnlyTheBaseWindowChangesNothing) {
  StartConsole();
  FillPattern();
  // Colours unlike the base window's 7 on 0 show whether closing applies any colours when there is
  // nothing to close.
  SetScreenColors(4, 4);
  const std::vector<uint8_t> before = Snapshot();
  CloseWindow();
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(CurrentAttribute(), 0x44);
  int16_t x = 1, y = 1;
  WindowToScreen(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
}

TEST(Windows, WriteAtRunsPastTheWindowToColumn80) {
  StartConsole();
  OpenWindow(9, 2, 63, 22, 15, 1);
  // Window column 1 is screen column 9, which leaves 72 cells up to column 80. The other 28
  // characters are dropped, not wrapped to the next row.
  WriteAt(1, 1, std::string(100, 'w'));
  EXPECT_EQ(RowText(2, 9, 80), std::string(72, 'w'));  // over margin, frame side and shadow
  EXPECT_EQ(CharAt(8, 2), ' ');
  EXPECT_EQ(CharAt(1, 3), ' ');
  WriteAt(0, 2, "m");   // the left margin
  WriteAt(-1, 2, "f");  // the frame side
  EXPECT_EQ(CharAt(8, 3), 'm');
  EXPECT_EQ(CharAt(7, 3), 'f');
}

TEST(Windows, WindowRelativeCellsAndCursor) {
  StartConsole();
  OpenWindow(9, 2, 63, 22, 15, 1);
  PutChar(3, 4, 'k');
  EXPECT_EQ(CharAt(11, 5), 'k');
  EXPECT_EQ(GetChar(3, 4), 'k');
  PutColors(3, 4, 14, 4);
  EXPECT_EQ(AttrAt(11, 5), 0x4E);
  const ColorPair c = GetColors(3, 4);
  EXPECT_EQ(c.Foreground, 14);
  EXPECT_EQ(c.Background, 4);
  EXPECT_EQ(CurrentAttribute(), 0x1F);
  PlaceCursor(5, 6);
  EXPECT_EQ(pc::WhereX(), 13);
  EXPECT_EQ(pc::WhereY(), 7);
  EXPECT_EQ(pc::ReadCursorShape(), kHiddenCursorShape);  // placing does not show it
}

TEST(Windows, DrawRuleTakesTheFramesColours) {
  const struct {
    uint8_t kind;
    uint8_t ch;
  } kinds[] = {{'-', 196}, {'=', 205}, {'.', 250}, {'x', 250}};
  for (const auto& k : kinds) {
    StartConsole();
    OpenWindow(9, 2, 63, 22, 15, 1);
    SetColors(14, 1);
    // The rule fills interior and margins, 63 + 2 = 65 cells, in the colours the window was opened
    // with, not the 14 on 1 set since. Any kind other than '-' and '=' draws dots.
    DrawRule(2, k.kind);
    EXPECT_EQ(RowText(3, 8, 72), std::string(65, static_cast<char>(k.ch)));
    for (int x = 8; x <= 72; ++x) ASSERT_EQ(AttrAt(x, 3), 0x1F) << x;
    EXPECT_EQ(CharAt(7, 3), 219);
    EXPECT_EQ(CharAt(73, 3), 219);
    EXPECT_EQ(CurrentAttribute(), 0x1E);
  }
}

TEST(Windows, InitWindowsDrawsNothing) {
  StartPlatform(false);
  InitScreen();
  FillPattern();
  SetScreenColors(2, 0);
  const std::vector<uint8_t> before = Snapshot();
  InitWindows();
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(CurrentAttribute(), 0x02);
  EXPECT_EQ(GetFrameStyle(), 1);
  const Window& base = TopWindow();
  EXPECT_EQ(base.Left, 1);
  EXPECT_EQ(base.Right, 80);
  EXPECT_EQ(base.Top, 1);
  EXPECT_EQ(base.Bottom, 25);
  EXPECT_EQ(base.Foreground, 7);
  EXPECT_EQ(base.Background, 0);
}
