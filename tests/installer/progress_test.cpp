// The progress log on the main window: newest line at the bottom, 12 lines,
// each padded or cut to the window's 63 columns, light grey on blue.
#include "tests/installer/installer_fixture.h"

namespace installer_test {
namespace {

using dialogs_test::Attr;
using dialogs_test::ColorAttr;
using dialogs_test::Now;
using installer::LogProgress;

TEST_F(InstallerTest, LogScrollsUpWithTheNewestLineAtTheBottom) {
  const dialogs_test::Screen before = Now();
  LogProgress("first");
  // Only the bottom row changed: the empty slots above write nothing.
  EXPECT_TRUE(dialogs_test::SameOutside(before, Now(), 9, 23, 71, 23));
  EXPECT_EQ(MainRow(22), "first" + std::string(58, ' '));

  LogProgress("second");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"first", "second"}));

  for (int i = 3; i <= 13; ++i) LogProgress("line " + std::to_string(i));
  std::vector<std::string> expected{"second"};
  for (int i = 3; i <= 13; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(LogLines(), expected);

  // Twelve lines are all shown: the first of them still on the top row.
  installer::ResetProgressLog();
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) {
    LogProgress("row " + std::to_string(i));
    twelve.push_back("row " + std::to_string(i));
  }
  EXPECT_EQ(LogLines(), twelve);
}

TEST_F(InstallerTest, LogLinesAreCutPaddedAndRecoloured) {
  LogProgress(std::string(70, 'x') + "tail");
  LogProgress("short");
  console::SetColors(14, 4);
  LogProgress("");  // a blank line still scrolls
  EXPECT_EQ(MainRow(20), std::string(63, 'x'));
  EXPECT_EQ(MainRow(21), "short" + std::string(58, ' '));
  EXPECT_EQ(MainRow(22), std::string(63, ' '));
  // Nothing beyond the interior: column 72 is the window's margin.
  EXPECT_EQ(dialogs_test::Char(Now(), 72, 21), ' ');
  for (int row = 20; row <= 22; ++row) {
    for (int x = 9; x <= 71; ++x) ASSERT_EQ(Attr(Now(), x, row + 1), ColorAttr(7, 1)) << x << "," << row;
  }
  // 63 characters fill the row; a 64th is cut.
  LogProgress(std::string(62, 'y') + "Y");
  LogProgress(std::string(62, 'z') + "Z!");
  EXPECT_EQ(MainRow(21), std::string(62, 'y') + "Y");
  EXPECT_EQ(MainRow(22), std::string(62, 'z') + "Z");
  EXPECT_EQ(dialogs_test::Char(Now(), 72, 23), ' ');
}

// The lines kept are shown again whole after each new one, in the colours
// of the display mode in force: one switched to black and white between two
// lines shows all of them in its own attribute, also on a screen drawn anew.
TEST_F(InstallerTest, LogShowsEveryLineInTheModeInForce) {
  LogProgress("first");
  LogProgress("second");
  const uint8_t colour = ColorAttr(7, 1);
  console_test::StartConsole(false, {"bw"});
  console::OpenWindow(9, 2, 63, 22, 15, 1);
  const uint8_t grey = console::ColorAttribute(7, 1);
  ASSERT_NE(grey, colour);
  LogProgress("third");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"first", "second", "third"}));
  for (int row = 20; row <= 22; ++row) {
    for (int x = 9; x <= 71; ++x) ASSERT_EQ(Attr(Now(), x, row + 1), grey) << x << "," << row;
  }
  LogProgress("fourth");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
  for (int x = 9; x <= 71; ++x) ASSERT_EQ(Attr(Now(), x, 20), grey) << x;
}

// A line reaches the video buffer when the screen is next used, and in the
// order of the calls: a write over the log after a line stays, a window
// opened and closed over it gives the line back, the screen's text (what the
// terminal and the dump at the end are made from) shows it, and a line
// logged at other rows leaves the earlier ones where they were.
TEST_F(InstallerTest, LogLinesMeetOtherUsesOfTheScreenInTheirOrder) {
  const std::string pad(58, ' ');
  LogProgress("first");
  console::PutChar(1, 22, 'X');  // over the newest line's first cell
  EXPECT_EQ(MainRow(22), "Xirst" + pad);
  LogProgress("second");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"first", "second"}));

  LogProgress("third");
  console::OpenWindow(20, 21, 20, 1, 15, 4);
  EXPECT_NE(MainRow(21), "second" + pad);  // the window's frame over the log
  console::CloseWindow();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"first", "second", "third"}));

  LogProgress("fourth");
  EXPECT_NE(pc::ScreenText().find("fourth" + pad), std::string::npos);

  LogProgress("fifth");
  LogProgress("sixth", 1);
  EXPECT_EQ(MainRow(22), "fifth" + pad);
  EXPECT_EQ(MainRow(12), "sixth" + pad);
  EXPECT_EQ(MainRow(7), "first" + pad);
}

TEST_F(InstallerTest, LogKeepsCountingFarBeyondA16BitCounter) {
  for (int i = 1; i <= 40000; ++i) LogProgress(std::to_string(i));
  std::vector<std::string> expected;
  for (int i = 39989; i <= 40000; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(LogLines(), expected);
}

}  // namespace
}  // namespace installer_test
