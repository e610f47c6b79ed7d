#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tests/support/console_fixture.h"

using namespace console;
using namespace console_test;

namespace {

// One colour pair and its attribute in each display mode.
struct AttributeCase {
  uint8_t fg, bg;
  uint8_t color, mono, blackWhite;
};

// d is the brightness difference fg - bg.
const AttributeCase kAttributeCases[] = {
    {15, 1, 0x1F, 0x0F, 0x0F},  // white on blue, d = 22
    {0, 7, 0x70, 0x70, 0x70},   // black on light grey, d = -13
    {7, 7, 0x77, 0x00, 0x00},   // d = 0
    {1, 0, 0x01, 0x07, 0x08},   // blue on black, d = 2
    {8, 7, 0x78, 0x70, 0x78},   // dark grey on light grey, d = -4
    {0, 3, 0x30, 0x70, 0x70},   // d = -8
    {2, 7, 0x72, 0x70, 0x78},   // d = -7
    {3, 8, 0x83, 0x70, 0x78},   // d = -1
    {8, 3, 0x38, 0x07, 0x08},   // d = 1
    {8, 0, 0x08, 0x07, 0x08},   // d = 9
    {6, 0, 0x06, 0x07, 0x07},   // d = 10
    {7, 0, 0x07, 0x07, 0x07},   // d = 13
    {12, 0, 0x0C, 0x0F, 0x0F},  // d = 14
    {15, 0, 0x0F, 0x0F, 0x0F},  // d = 24
    {4, 5, 0x54, 0x70, 0x78},   // d = -2
    // Below the table (a background of 10 to 15): taken as d = -13.
    {8, 15, 0xF8, 0x70, 0x70},  // the position marker on light grey, d = -15
    {0, 15, 0xF0, 0x70, 0x70},  // d = -24, the lowest there is
    {7, 11, 0xB7, 0x70, 0x78},  // a light background but d = -6, in the table
    {1, 14, 0xE1, 0x70, 0x70},  // d = -18
};

struct ModeCase {
  bool monoAdapter;
  std::vector<std::string> args;
  DisplayMode mode;
};

const ModeCase kModeCases[] = {
    {false, {}, dmColor},
    {true, {}, dmMono},
    {false, {"mono"}, dmMono},
    {false, {"bw"}, dmBlackWhite},
    {true, {"bw"}, dmBlackWhite},
    {false, {"mono", "bw"}, dmBlackWhite},
    {false, {"bw", "mono"}, dmMono},
    {false, {"MONO", "BW", "Bw", " mono"}, dmColor},
    {true, {"help", "color", "x"}, dmMono},
};

}  // namespace

TEST(Screen, ColorAttributeInEachMode) {
  for (DisplayMode mode : {dmColor, dmMono, dmBlackWhite}) {
    std::vector<std::string> args;
    if (mode == dmMono) args = {"mono"};
    if (mode == dmBlackWhite) args = {"bw"};
    StartConsole(false, args);
    ASSERT_EQ(GetDisplayMode(), mode);
    for (const AttributeCase& c : kAttributeCases) {
      const uint8_t want = mode == dmColor ? c.color : mode == dmMono ? c.mono : c.blackWhite;
      EXPECT_EQ(ColorAttribute(c.fg, c.bg), want) << "mode " << int(mode) << " fg " << int(c.fg) << " bg " << int(c.bg);
    }
  }
}

TEST(Screen, GreyScaleAttributesMapBackToThemselves) {
  // Windows and the line editor copy colours read from the screen back into
  // cells: an attribute that a grey-scale mode produced must survive that.
  for (const char* arg : {"mono", "bw"}) {
    StartConsole(false, {arg});
    for (int fg = 0; fg < 16; ++fg) {
      for (int bg = 0; bg < 16; ++bg) {
        const uint8_t a = ColorAttribute(static_cast<uint8_t>(fg), static_cast<uint8_t>(bg));
        EXPECT_EQ(ColorAttribute(a & 0x0F, a >> 4), a) << arg << " " << fg << " on " << bg;
      }
    }
  }
}

TEST(Screen, SwitchesAndAdapterChooseTheMode) {
  for (const ModeCase& c : kModeCases) {
    StartConsole(c.monoAdapter, c.args);
    EXPECT_EQ(GetDisplayMode(), c.mode) << testing::PrintToString(c.args);
    // The switches change only the attributes, not the adapter's cursor.
    EXPECT_EQ(NormalCursorShape(), c.monoAdapter ? 0x0C0D : 0x0607);
    EXPECT_EQ(InsertCursorShape(), c.monoAdapter ? 0x070D : 0x0407);
    EXPECT_EQ(pc::ReadCursorShape(), kHiddenCursorShape);
    EXPECT_EQ(CurrentAttribute(), 7);
  }
}

TEST(Screen, AdapterProbeLeavesTheMonochromeBufferAsItWas) {
  for (bool mono : {true, false}) {
    StartPlatform(mono);
    uint8_t* b000 = pc::VideoBuffer(pc::segMono);
    const uint8_t kept[4] = {'m', 0x1E, 'n', 0x2A};
    b000[156] = kept[0];
    b000[157] = kept[1];
    b000[158] = kept[2];
    b000[159] = kept[3];
    InitScreen();
    EXPECT_EQ(GetDisplayMode(), mono ? dmMono : dmColor);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b000[156 + i], kept[i]) << mono;
    if (!mono) {
      // On a colour display the probe's text stays, invisible.
      uint8_t* b800 = pc::VideoBuffer(pc::segColor);
      EXPECT_EQ(b800[156], 'A');
      EXPECT_EQ(b800[157], 0);
      EXPECT_EQ(b800[158], 'Z');
      EXPECT_EQ(b800[159], 0);
    }
    // Output goes to the active adapter's buffer.
    PutScreenChar(1, 1, 'Q');
    EXPECT_EQ(CharAt(1, 1), 'Q');
  }
}

TEST(Screen, CellOperations) {
  StartConsole();
  SetScreenColors(14, 1);
  PutScreenChar(3, 4, 200);
  EXPECT_EQ(CharAt(3, 4), 200);
  EXPECT_EQ(AttrAt(3, 4), 0x1E);
  EXPECT_EQ(GetScreenChar(3, 4), 200);

  PutScreenColors(3, 4, 15, 8);  // only the attribute changes
  EXPECT_EQ(CharAt(3, 4), 200);
  EXPECT_EQ(AttrAt(3, 4), 0x8F);
  EXPECT_EQ(CurrentAttribute(), 0x1E);
  const ColorPair c = GetScreenColors(3, 4);
  EXPECT_EQ(c.Foreground, 15);
  EXPECT_EQ(c.Background, 8);
  // The corners of the screen are cells like any other.
  PutScreenChar(80, 25, 'e');
  EXPECT_EQ(ScreenBytes()[3998], 'e');
  EXPECT_EQ(ScreenBytes()[3999], 0x1E);
}

TEST(Screen, CellsOffTheScreenAreNeverTouched) {
  StartConsole();
  FillPattern();
  const std::vector<uint8_t> before = Snapshot();
  const int16_t outside[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}, {32767, 32767}, {-32768, 12}};
  for (const auto& p : outside) {
    PutScreenChar(p[0], p[1], 'X');
    PutScreenColors(p[0], p[1], 4, 4);
    EXPECT_EQ(GetScreenChar(p[0], p[1]), 0);
  }
  WriteScreenText(1, 26, "below the screen");
  WriteScreenText(-200, 0, "above");
  EXPECT_EQ(Snapshot(), before);
}

TEST(Screen, WriteScreenTextClipsAtTheRowsEnd) {
  StartConsole();
  FillPattern();
  const std::vector<uint8_t> before = Snapshot();
  SetScreenColors(15, 4);
  WriteScreenText(75, 12, "0123456789");
  EXPECT_EQ(RowText(12, 75, 80), "012345");
  EXPECT_EQ(AttrAt(80, 12), 0x4F);
  std::vector<uint8_t> after = Snapshot();
  for (int x = 75; x <= 80; ++x) {
    after[Offset(x, 12)] = before[Offset(x, 12)];
    after[Offset(x, 12) + 1] = before[Offset(x, 12) + 1];
  }
  EXPECT_EQ(after, before);  // row 13 and everything else unchanged

  WriteScreenText(-2, 3, "abcdef");  // what falls left of column 1 is dropped
  EXPECT_EQ(RowText(3, 1, 3), "def");

  // Longer texts, cut at either end: each character in its column, in the
  // colours set, and the cells beyond left as they were.
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  WriteScreenText(45, 5, letters);
  EXPECT_EQ(RowText(5, 45, 80), letters.substr(0, 36));
  EXPECT_EQ(AttrAt(45, 5), 0x4F);
  EXPECT_EQ(AttrAt(80, 5), 0x4F);
  EXPECT_EQ(CharAt(44, 5), before[Offset(44, 5)]);
  EXPECT_EQ(CharAt(1, 6), before[Offset(1, 6)]);
  WriteScreenText(-20, 7, letters);
  EXPECT_EQ(RowText(7, 1, 31), letters.substr(21));
  EXPECT_EQ(AttrAt(31, 7), 0x4F);
  EXPECT_EQ(CharAt(32, 7), before[Offset(32, 7)]);
  EXPECT_EQ(AttrAt(32, 7), before[Offset(32, 7) + 1]);
}

// Texts are written sixteen cells at a time with the rest as one more,
// overlapping, sixteen: lengths on each side of those steps.
TEST(Screen, WriteScreenTextWritesEveryLengthWhole) {
  StartConsole();
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
  for (std::size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u}) {
    FillPattern();
    const std::vector<uint8_t> before = Snapshot();
    SetScreenColors(14, 1);
    WriteScreenText(3, 9, letters.substr(0, length));
    const auto last = static_cast<int>(2 + length);
    EXPECT_EQ(RowText(9, 3, last), letters.substr(0, length)) << length;
    for (int x = 3; x <= last; ++x) EXPECT_EQ(AttrAt(x, 9), 0x1E) << length << " column " << x;
    std::vector<uint8_t> after = Snapshot();
    for (int x = 3; x <= last; ++x) {
      after[Offset(x, 9)] = before[Offset(x, 9)];
      after[Offset(x, 9) + 1] = before[Offset(x, 9) + 1];
    }
    EXPECT_EQ(after, before) << length;  // nothing beyond the text
  }
}

// Rows of cells land where the same texts written one per row would, in
// their attribute, cut at both ends and above and below the screen alike.
TEST(Screen, CellRowsLandAsTheirTextsWould) {
  StartConsole();
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
  const std::vector<std::string> texts = {letters, std::string(63, ' '), letters.substr(3) + "xyz", letters};
  const int16_t places[][2] = {{1, 1}, {9, 10}, {-5, 3}, {40, 22}, {75, 24}, {80, 0}, {81, 5}, {-70, 7}, {3, -2}};
  for (const auto& p : places) {
    SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
    FillPattern();
    SetScreenColors(14, 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      WriteScreenText(p[0], static_cast<int16_t>(p[1] + static_cast<int>(i)), texts[i]);
    }
    const std::vector<uint8_t> expected = Snapshot();

    FillPattern();
    SetScreenColors(7, 0);  // the cells carry their own attribute
    std::vector<uint8_t> cells(2 * 63 * texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) TextToCells(texts[i], ColorAttribute(14, 1), &cells[2 * 63 * i]);
    detail::PutScreenCells(p[0], p[1], 63, cells);
    EXPECT_EQ(Snapshot(), expected);
  }
}

TEST(Screen, SaveAndRestoreRectangles) {
  StartConsole();
  FillPattern();
  const std::vector<uint8_t> before = Snapshot();

  std::vector<uint8_t> saved(ScreenRectBytes(10, 5, 12, 6));
  ASSERT_EQ(saved.size(), 12u);
  SaveScreenRect(10, 5, 12, 6, saved);
  EXPECT_EQ(saved[0], CharAt(10, 5));
  EXPECT_EQ(saved[1], AttrAt(10, 5));
  EXPECT_EQ(saved[6], CharAt(10, 6));
  EXPECT_EQ(saved[11], AttrAt(12, 6));

  // A rectangle reaching past the screen's right and bottom edges.
  std::vector<uint8_t> edge(ScreenRectBytes(79, 24, 81, 26), 0xEE);
  SaveScreenRect(79, 24, 81, 26, edge);
  EXPECT_EQ(edge[4], 0xEE);            // row 24, column 81: not saved
  EXPECT_EQ(edge[8], CharAt(80, 25));  // row 25, column 80
  EXPECT_EQ(edge[10], 0xEE);           // row 25, column 81
  EXPECT_EQ(edge[12], 0xEE);           // row 26: not saved

  SetScreenColors(0, 0);
  for (int16_t y = 1; y <= 25; ++y) WriteScreenText(1, y, std::string(80, ' '));
  RestoreScreenRect(saved, 10, 5, 12, 6);
  RestoreScreenRect(edge, 79, 24, 81, 26);
  for (int y = 5; y <= 6; ++y) {
    for (int x = 10; x <= 12; ++x) {
      EXPECT_EQ(CharAt(x, y), before[Offset(x, y)]);
      EXPECT_EQ(AttrAt(x, y), before[Offset(x, y) + 1]);
    }
  }
  EXPECT_EQ(CharAt(79, 24), before[Offset(79, 24)]);
  EXPECT_EQ(AttrAt(80, 25), before[Offset(80, 25) + 1]);
  EXPECT_EQ(CharAt(9, 5), ' ');

  // An empty rectangle copies nothing; a short buffer is used only as far as it goes.
  std::vector<uint8_t> none(4, 0xAB);
  SaveScreenRect(5, 5, 4, 5, none);
  SaveScreenRect(5, 5, 5, 4, none);
  EXPECT_EQ(none, std::vector<uint8_t>(4, 0xAB));
  EXPECT_EQ(ScreenRectBytes(5, 5, 4, 5), 0u);
  SaveScreenRect(1, 1, 80, 25, none);
  EXPECT_EQ(none[0], CharAt(1, 1));
  EXPECT_EQ(none[2], CharAt(2, 1));
}

TEST(Screen, CursorShapes) {
  for (bool mono : {true, false}) {
    StartConsole(mono);
    pc::GotoXY(12, 7);
    ShowNormalCursor();
    EXPECT_EQ(pc::ReadCursorShape(), mono ? 0x0C0D : 0x0607);
    ShowInsertCursor();
    EXPECT_EQ(pc::ReadCursorShape(), mono ? 0x070D : 0x0407);
    HideCursor();
    EXPECT_EQ(pc::ReadCursorShape(), 0x2000);
    EXPECT_EQ(pc::WhereX(), 12);  // the shapes never move the cursor
    EXPECT_EQ(pc::WhereY(), 7);
  }
}

TEST(Screen, BeepSoundsUnlessSilenced) {
  StartConsole();
  int beeps = pc::headless::BeepCount();
  unsigned ms = pc::headless::DelayedMs();
  Beep();
  EXPECT_EQ(pc::headless::BeepCount(), beeps + 1);
  EXPECT_EQ(pc::headless::DelayedMs(), ms + 25);

  StartConsole(false, {"sh"});
  beeps = pc::headless::BeepCount();
  ms = pc::headless::DelayedMs();
  Beep();
  EXPECT_EQ(pc::headless::BeepCount(), beeps);
  EXPECT_EQ(pc::headless::DelayedMs(), ms);
}

TEST(Screen, NbrSwitchesBreakCheckingOff) {
  StartConsole();
  EXPECT_TRUE(pc::CheckBreak());
  StartConsole(false, {"nbr"});
  EXPECT_FALSE(pc::CheckBreak());
}

// The cursor at start-up comes back on every way out. The process ends, so
// a shutdown hook (which runs after the exit chain) reports what it sees.
namespace {

void ReportCursor(bool) {
  std::fprintf(stderr, "cursor %04X at %d,%d\n", pc::ReadCursorShape(), pc::WhereX(), pc::WhereY());
}

int ChainRan = 0;
void EarlierExitProc() { ++ChainRan; }

void StartAndMoveCursor() {
  StartPlatform(false);
  pc::SetCursorShape(0x0B0C);
  pc::GotoXY(10, 5);
  InitScreen();
  InitWindows();
  InitKeyboard();
  ShowInsertCursor();
  PlaceCursor(33, 17);
  rt::AddShutdownHook(ReportCursor);
}

}  // namespace

TEST(ScreenDeathTest, CursorRestoredOnEveryExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartAndMoveCursor();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "cursor 0B0C at 10,5");
  EXPECT_EXIT(
      {
        StartAndMoveCursor();
        rt::Halt(1);
      },
      testing::ExitedWithCode(1), "cursor 0B0C at 10,5");
  EXPECT_EXIT(
      {
        StartAndMoveCursor();
        rt::RunError(101);
      },
      testing::ExitedWithCode(101), "cursor 0B0C at 10,5");
}

TEST(ScreenDeathTest, StartedBeforeThePlatformConsoleAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static char arg0[] = "installer";
  static char* argv[] = {arg0, nullptr};
  EXPECT_DEATH(
      {
        platform::Start(1, argv);  // the run time, but no platform console
        InitScreen();
      },
      "Start-up order: console::InitScreen before the platform console was started \\(pc::InitPc\\); "
      "start through platform::StartWithConsole");
}

TEST(Screen, RestoreScreenOnExitHandsTheChainOn) {
  StartPlatform(false);
  ChainRan = 0;
  rt::SetExitProc(EarlierExitProc);
  InitScreen();
  pc::SetCursorShape(0x0D0E);
  pc::GotoXY(4, 9);
  InitScreen();  // started twice: still one link, no loop
  ASSERT_EQ(rt::GetExitProc(), &RestoreScreenOnExit);
  SetScreenColors(15, 1);
  WriteScreenText(1, 1, "kept");
  pc::GotoXY(70, 20);
  rt::ExitProc head = rt::GetExitProc();
  head();
  EXPECT_EQ(rt::GetExitProc(), &EarlierExitProc);
  EXPECT_EQ(pc::ReadCursorShape(), 0x0D0E);
  EXPECT_EQ(pc::WhereX(), 4);
  EXPECT_EQ(pc::WhereY(), 9);
  EXPECT_EQ(RowText(1, 1, 4), "kept");  // the screen stays as it is
  rt::SetExitProc(nullptr);
}
