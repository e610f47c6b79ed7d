// Message boxes, the Enter/Esc prompt and the box placement rule.

#include <string>
#include <vector>

#include "tests/support/dialogs_fixture.h"

namespace dialogs_test {
namespace {

using console::kcDown;
using console::kcEnter;
using console::kcEsc;
using console::kcF2;
using dialogs::AskEnterEsc;
using dialogs::PlaceBox;
using dialogs::ShowMessage;
using dialogs::ShowMessageAt;

constexpr uint8_t kBoxAttr = 0x4F;     // white on red
constexpr uint8_t kAckAttr = 0x47;     // light grey on red
constexpr uint8_t kKeyAttr = 0x70;     // black on light grey
constexpr uint8_t kPromptAttr = 0x6F;  // white on brown

// Checks a message box whose interior starts at (left, top) with the lines
// and width w: frame corners, lines on blank rows, the rule and the
// acknowledgement line, each in its colours.
void ExpectMessageBox(const Screen& s, int left, int top, const std::vector<std::string>& lines, int w) {
  SCOPED_TRACE("message box at " + std::to_string(left) + "," + std::to_string(top));
  const int n = static_cast<int>(lines.size());
  const int right = left + w - 1;
  const int bottom = top + n + 1;
  for (auto [x, y] : {std::pair{left - 2, top - 1}, {right + 2, top - 1}, {left - 2, bottom + 1}, {right + 2, bottom + 1}}) {
    EXPECT_EQ(Char(s, x, y), 219) << x << "," << y;
    EXPECT_EQ(Attr(s, x, y), kBoxAttr) << x << "," << y;
  }
  EXPECT_EQ(Char(s, left, top - 1), 223);
  EXPECT_EQ(Char(s, left, bottom + 1), 220);
  for (int i = 0; i < n; ++i) {
    std::string row = lines[static_cast<std::size_t>(i)];
    row.resize(static_cast<std::size_t>(w + 2), ' ');
    EXPECT_EQ(Text(s, left - 1, top + i, w + 2), " " + row.substr(0, static_cast<std::size_t>(w)) + " ");
    for (int x = left - 1; x <= right + 1; ++x) EXPECT_EQ(Attr(s, x, top + i), kBoxAttr) << x;
  }
  for (int x = left - 1; x <= right + 1; ++x) {
    EXPECT_EQ(Char(s, x, top + n), 196) << x;
    EXPECT_EQ(Attr(s, x, top + n), kBoxAttr) << x;
  }
  const int ack = left + (w - 25) / 2;
  EXPECT_EQ(Text(s, ack, bottom, 25), "Press Esc to acknowledge.");
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(Attr(s, ack + i, bottom), (i >= 6 && i < 9) ? kKeyAttr : kAckAttr) << i;
  }
}

TEST_F(DialogsTest, SplitsMessagesIntoAtMostThreeLinesOf76) {
  const std::string longLine(90, 'x');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    int16_t width;
  } cases[] = {
      {"", {}, 25},
      {"\\", {""}, 25},
      {"Disk full\\", {"Disk full"}, 25},
      {"one\\\\two", {"one", "", "two"}, 25},
      {std::string(30, 'w') + "\\short", {std::string(30, 'w'), "short"}, 30},
      {std::string(24, 'n'), {std::string(24, 'n')}, 25},
      {std::string(26, 'n'), {std::string(26, 'n')}, 26},
      {"a\\b\\c", {"a", "b", "c"}, 25},
      {"a\\b\\c\\d", {"a", "b", "c"}, 25},
      {"a\\b\\c\\d\\e", {"a", "b", "c"}, 25},
      {std::string(76, 'y'), {std::string(76, 'y')}, 76},
      {std::string(77, 'y'), {std::string(76, 'y')}, 76},
      {"x\\" + longLine, {"x", std::string(76, 'x')}, 76},
      {"a\\b\\c\\" + longLine, {"a", "b", "c"}, 25},  // a dropped line does not widen the box
  };
  for (const Case& c : cases) {
    int16_t width = 0;
    const int16_t n = dialogs::SplitMessage(c.text, width);
    ASSERT_EQ(n, static_cast<int16_t>(c.lines.size())) << c.text;
    EXPECT_EQ(width, c.width) << c.text;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(dialogs::MessageLines()[i].Str(), i < c.lines.size() ? c.lines[i] : "") << c.text << " line " << i;
    }
  }
}

TEST_F(DialogsTest, ShowMessageCentresItsBoxFromRowFourAndRestoresTheScreen) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    int width;
    int left;
  } cases[] = {
      {"", {}, 25, 28},
      {std::string(25, 'a'), {std::string(25, 'a')}, 25, 28},
      {"Cannot create C:\\\\" + std::string(30, 'p') + "\\", {"Cannot create C:", "", std::string(30, 'p')}, 30, 26},
      {std::string(76, 'm'), {std::string(76, 'm')}, 76, 3},
      // More than three lines and a line past 76: the box stays on the screen.
      {"1\\2\\" + std::string(100, 'z') + "\\4\\5", {"1", "2", std::string(76, 'z')}, 76, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FillScreen();
    const Screen before = Now();
    Press({kcEnter, 'q', kcEsc});
    ShowMessage(c.text);
    const Screen shown = WhileWaiting(1);
    ExpectMessageBox(shown, c.left, 4, c.lines, c.width);
    const int n = static_cast<int>(c.lines.size());
    // Only the window's saved area (frame, margins and shadow) changed.
    EXPECT_TRUE(SameOutside(before, shown, c.left - 2, 3, c.left + c.width + 2, 4 + n + 3));
    if (c.left + c.width + 2 <= 80) {
      EXPECT_EQ(Char(shown, c.left + c.width + 2, 5), 177);  // the right shadow
    } else {
      EXPECT_EQ(Char(shown, 80, 5), 219);  // the widest box: its frame at the edge
    }
    EXPECT_TRUE(SameOutside(before, Now()));
    EXPECT_TRUE(StackAtBase());
    EXPECT_EQ(console::CurrentAttribute(), 0x07);
  }
}

TEST_F(DialogsTest, OnlyEscClosesAMessageBox) {
  Press({kcEnter, ' ', 'a', kcDown, kcEsc, 'z'});
  ShowMessage("Insert the right diskette");
  // Esc was the fifth key: the sixth is still waiting.
  EXPECT_EQ(pc::headless::PendingKeys(), 1u);
  EXPECT_EQ(pc::headless::BeepCount(), 1);  // its own beep; other keys are silent
  EXPECT_EQ(console::ReadKeyCode(), 'z');
}

int HotKeyRuns = 0;
void CountHotKey() { ++HotKeyRuns; }

// A hot key pressed while a dialog waits: only ShowMessage suspends it (a
// beep instead), and every dialog leaves hot keys active.
TEST_F(DialogsTest, HotKeysAreSuspendedOnlyWhileShowMessageWaits) {
  struct Case {
    const char* name;
    void (*run)();
    int runs;   // of the hot key's procedure during the dialog
    int beeps;  // the dialog's own and the suspended key's
  } cases[] = {
      {"ShowMessage", [] { ShowMessage("Stop"); }, 0, 2},
      {"ShowMessageAt", [] { ShowMessageAt(10, 10, "Not a number"); }, 1, 1},
      {"AskEnterEsc", [] { AskEnterEsc(5, 5, "Press Enter or Esc"); }, 1, 0},
      {"menu",
       [] {
         dialogs::OpenMenu(5, 5, "One\\Two", 7, 5, 15, 15, 0, 7);
         console::BoundedText<255> text;
         dialogs::ChooseFromMenu(1, text);
         dialogs::CloseMenu();
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({});
    HotKeyRuns = 0;
    ASSERT_TRUE(console::AddHotKey(kcF2, &CountHotKey));
    FillScreen();
    const Screen before = Now();
    Press({kcF2, 'x', kcEsc});
    c.run();
    EXPECT_EQ(HotKeyRuns, c.runs);
    EXPECT_EQ(pc::headless::BeepCount(), c.beeps);
    EXPECT_TRUE(SameOutside(before, Now()));
    EXPECT_TRUE(StackAtBase());
    Press({kcF2, 'y'});
    EXPECT_EQ(console::ReadKeyCode(), 'y');
    EXPECT_EQ(HotKeyRuns, c.runs + 1) << "hot keys active again";
  }
}

TEST_F(DialogsTest, ShowMessageAtMarksTheCellLeftOfTheFieldAndPlacesTheBoxBesideIt) {
  struct Case {
    const char* name;
    bool mainWindow;      // the installer's main window (interior 9,2; white on blue)
    int16_t column, row;  // window-relative field position
    std::string text;
    int left, top;     // expected box interior
    int markX, markY;  // marker cell on the screen; 0 for none
  } cases[] = {
      {"below the field", true, 10, 5, "Not a valid port", 8, 8, 17, 6},
      {"above a field near the bottom", true, 12, 21, "Out of range\\1 to 9", 10, 16, 19, 22},
      // A box whose rule would stand on row 23, the threshold, still goes
      // below the field; one row lower and it goes above.
      {"rule on row 23", true, 10, 19, "Not a valid port", 8, 22, 17, 20},
      {"rule on row 24", true, 10, 20, "Not a valid port", 8, 16, 17, 21},
      {"two lines, rule on row 23", true, 10, 18, "Out of range\\1 to 9", 8, 21, 17, 19},
      {"two lines, rule on row 24", true, 10, 19, "Out of range\\1 to 9", 8, 14, 17, 20},
      // Centred under the anchor, the box's first column at 3 and its last
      // at 78 are the limits it is moved back to.
      {"first column 3", false, 13, 10, "Not a number", 3, 12, 12, 10},
      {"first column 2 raised", false, 12, 10, "Not a number", 3, 12, 11, 10},
      {"last column 78", false, 64, 10, "Not a number", 54, 12, 63, 10},
      {"last column 79 lowered", false, 65, 10, "Not a number", 54, 12, 64, 10},
      {"left edge", false, 2, 10, std::string(40, 'l'), 3, 12, 1, 10},
      {"right edge", false, 75, 5, std::string(30, 'r'), 49, 7, 74, 5},
      {"far off the screen", false, 300, 200, "Far", 54, 22, 0, 0},
      {"three long lines", false, 40, 23, std::string(80, 'a') + "\\b\\c\\d", 3, 16, 39, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({});
    FillScreen();
    if (c.mainWindow) console::OpenWindow(9, 2, 63, 22, 15, 1);
    const Screen before = Now();
    Press({kcEnter, kcEsc});
    ShowMessageAt(c.column, c.row, c.text);
    const Screen shown = WhileWaiting(1);

    int16_t width = 0;
    const int16_t n = dialogs::SplitMessage(c.text, width);
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(dialogs::MessageLines()[static_cast<std::size_t>(i)].Str());
    ExpectMessageBox(shown, c.left, c.top, lines, width);

    int x1 = c.left - 2, y1 = c.top - 1, x2 = c.left + width + 2, y2 = c.top + n + 3;
    if (c.markX != 0) {
      const uint8_t b = Attr(before, c.markX, c.markY) >> 4;
      EXPECT_EQ(Char(shown, c.markX, c.markY), 16);
      EXPECT_EQ(Attr(shown, c.markX, c.markY), ColorAttr(((b & 7) ^ 7) | 8, b | 8));
      if (c.mainWindow) {
        EXPECT_EQ(Attr(shown, c.markX, c.markY), 0x9E);  // yellow on light blue
      }
      // Apart from the box, only the marker cell changed.
      Screen marked = shown;
      marked[Cell(c.markX, c.markY)] = Char(before, c.markX, c.markY);
      marked[Cell(c.markX, c.markY) + 1] = Attr(before, c.markX, c.markY);
      EXPECT_TRUE(SameOutside(before, marked, x1, y1, x2, y2));
    } else {
      EXPECT_TRUE(SameOutside(before, shown, x1, y1, x2, y2));
    }
    EXPECT_TRUE(SameOutside(before, Now()));
    if (c.mainWindow) {
      EXPECT_EQ(console::TopWindow().Left, 9);
      EXPECT_EQ(console::CurrentAttribute(), 0x1F);
      console::CloseWindow();
    }
    EXPECT_TRUE(StackAtBase());
  }
}

// In the grey-scale modes a colour pair read off the screen need not map
// back to the attribute it came from; the marked cell still comes back as
// it was, whatever attribute it had.
TEST_F(DialogsTest, ShowMessageAtGivesTheMarkedCellBackInEveryDisplayMode) {
  for (const char* mode : {"", "mono", "bw"}) {
    SCOPED_TRACE(mode);
    Start(std::string(mode).empty() ? std::vector<std::string>{} : std::vector<std::string>{mode});
    FillScreen();
    const Screen before = Now();
    for (int x = 1; x <= 80; x += 7) {
      Press({kcEsc});
      ShowMessageAt(static_cast<int16_t>(x + 1), 10, "Not a number");
      const uint8_t b = Attr(before, x, 10) >> 4;
      EXPECT_EQ(Char(WhileWaiting(1), x, 10), 16) << x;
      EXPECT_EQ(Attr(WhileWaiting(1), x, 10), console::ColorAttribute(((b & 7) ^ 7) | 8, b | 8)) << x;
      EXPECT_TRUE(SameOutside(before, Now())) << x;
    }
    EXPECT_TRUE(StackAtBase());
  }
}

TEST_F(DialogsTest, AskEnterEscHighlightsTheFirstEnterAndEscAndReportsTheKey) {
  const std::string completed = "The installation was completed.  Please reboot your computer now.";
  struct Case {
    std::string text;
    std::vector<console::KeyCode> keys;
    bool result;
    std::vector<int> highlighted;  // 0-based positions in the text
  } cases[] = {
      {"Insert disk 2 and press Enter, or Esc to cancel", {kcEnter}, true, {24, 25, 26, 27, 28, 34, 35, 36}},
      {"Insert disk 2 and press Enter, or Esc to cancel", {'a', kcDown, kcEsc}, false, {24, 25, 26, 27, 28, 34, 35, 36}},
      {"Enter or Enter", {kcEnter}, true, {0, 1, 2, 3, 4}},
      {completed, {' ', kcEnter}, true, {}},
      {completed, {kcEsc}, false, {}},
      {"enter ESC esc", {kcEnter}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FillScreen();
    const Screen before = Now();
    for (console::KeyCode k : c.keys) Press({k});
    EXPECT_EQ(AskEnterEsc(6, 3, c.text), c.result);
    const Screen shown = WhileWaiting(1);
    // Column 6, row 3 is the left frame edge and top frame row.
    const int width = static_cast<int>(c.text.size());
    EXPECT_EQ(Char(shown, 6, 3), 219);
    EXPECT_EQ(Attr(shown, 6, 3), kPromptAttr);
    EXPECT_EQ(Text(shown, 8, 4, width), c.text);
    for (int i = 0; i < width; ++i) {
      bool high = std::find(c.highlighted.begin(), c.highlighted.end(), i) != c.highlighted.end();
      EXPECT_EQ(Attr(shown, 8 + i, 4), high ? kKeyAttr : kPromptAttr) << i;
    }
    EXPECT_TRUE(SameOutside(before, shown, 6, 3, 8 + width + 2, 6));
    EXPECT_TRUE(SameOutside(before, Now()));
    EXPECT_TRUE(StackAtBase());
  }
}

TEST_F(DialogsTest, AskEnterEscKeepsAPromptTooLongOrEmptyOnTheScreen) {
  const std::string longText = std::string(90, 'p') + " Enter";
  FillScreen();
  const Screen before = Now();
  Press({kcEnter});
  EXPECT_TRUE(AskEnterEsc(40, 10, longText));
  Screen shown = WhileWaiting(1);
  // The widest box there is: interior columns 3 to 78, frame up to 80.
  EXPECT_EQ(Text(shown, 3, 11, 76), std::string(76, 'p'));
  EXPECT_EQ(Char(shown, 1, 10), 219);
  EXPECT_EQ(Char(shown, 80, 12), 219);
  EXPECT_TRUE(SameOutside(before, shown, 1, 10, 80, 13));
  EXPECT_TRUE(SameOutside(before, Now()));

  Press({kcEsc});
  EXPECT_FALSE(AskEnterEsc(1, 1, ""));
  shown = WhileWaiting(1);
  EXPECT_EQ(Char(shown, 3, 2), ' ');
  EXPECT_EQ(Attr(shown, 3, 2), kPromptAttr);
  EXPECT_TRUE(SameOutside(before, shown, 1, 1, 6, 4));
  EXPECT_TRUE(SameOutside(before, Now()));
  EXPECT_TRUE(StackAtBase());
}

TEST_F(DialogsTest, PlaceBoxClampsTheBoxOntoTheScreen) {
  struct Case {
    int16_t column, row, width, height;
    int16_t resultColumn, resultRow;
  } cases[] = {
      {6, 3, 40, 1, 8, 4},     {70, 3, 40, 1, 39, 4},  // lowered to 37 first
      {-5, -9, 10, 1, 3, 2},                           // raised to 1, 1
      {10, 30, 10, 3, 12, 22}, {37, 3, 40, 1, 39, 4},  // ends on column 80
      {38, 3, 40, 1, 39, 4},                           // would end on 81: lowered to 37
      {10, 23, 10, 1, 12, 24},                         // ends on row 25
      {10, 24, 10, 1, 12, 24},                         // would end on 26: raised to 23
      {1, 1, 10, 1, 3, 2},     {10, 0, 10, 1, 12, 2},  // row raised to 1
      {1, 1, 76, 23, 3, 2},                            // the largest box
      {50, 5, 100, 30, 3, 2},                          // larger than the screen: top-left corner on it
      {0, 0, 20, 1, 31, 13},                           // no menu open: centred
      {0, -2, 76, 20, 3, 3},
  };
  for (const Case& c : cases) {
    int16_t column = c.column;
    int16_t row = c.row;
    PlaceBox(column, row, c.width, c.height);
    EXPECT_EQ(column, c.resultColumn) << c.column << "," << c.row << " " << c.width << "x" << c.height;
    EXPECT_EQ(row, c.resultRow) << c.column << "," << c.row << " " << c.width << "x" << c.height;
  }
}

TEST_F(DialogsTest, PlaceBoxWithColumnZeroStandsUnderTheCurrentMenuItem) {
  // A menu with interior from screen column 32, row 6; items 8 wide.
  dialogs::OpenMenu(30, 5, "Printers\\Ports\\Paper", 7, 5, 15, 15, 0, 7);
  ASSERT_EQ(console::TopWindow().Left, 32);
  ASSERT_EQ(console::TopWindow().Top, 6);
  struct Case {
    int16_t code;
    int16_t resultColumn;  // for a box 10 wide (outer width 14)
  } cases[] = {
      {-2, 34}, {-1, 38}, {0, 31}, {1, 24}, {2, 28}, {7, 34}, {-3, 34}, {3, 34},
  };
  for (const Case& c : cases) {
    int16_t column = 0;
    int16_t row = c.code;
    PlaceBox(column, row, 10, 1);
    EXPECT_EQ(column, c.resultColumn) << c.code;
    EXPECT_EQ(row, 8) << c.code;  // the row below item 1, plus the frame
  }

  // After the highlight moved to item 2 the box goes one row lower; after
  // Esc there is no current item and the first one stands in.
  Press({kcDown, kcEnter});
  console::BoundedText<255> text;
  ASSERT_EQ(dialogs::ChooseFromMenu(1, text), 2);
  int16_t column = 0;
  int16_t row = -2;
  PlaceBox(column, row, 10, 1);
  EXPECT_EQ(column, 34);
  EXPECT_EQ(row, 9);

  Press({kcEsc});
  ASSERT_EQ(dialogs::ChooseFromMenu(1, text), 0);
  column = 0;
  row = -2;
  PlaceBox(column, row, 10, 1);
  EXPECT_EQ(row, 8);

  // A prompt placed under the item opens above the menu and closes again.
  const Screen before = Now();
  Press({kcEnter});
  EXPECT_TRUE(AskEnterEsc(0, -2, "Use it? Enter/Esc"));
  EXPECT_EQ(Text(WhileWaiting(1), 34, 8, 17), "Use it? Enter/Esc");
  EXPECT_TRUE(SameOutside(before, Now()));
  dialogs::CloseMenu();
  EXPECT_TRUE(StackAtBase());
}

}  // namespace
}  // namespace dialogs_test
