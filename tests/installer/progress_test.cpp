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

TEST_F(InstallerTest, LogKeepsCountingFarBeyondA16BitCounter) {
  for (int i = 1; i <= 40000; ++i) LogProgress(std::to_string(i));
  std::vector<std::string> expected;
  for (int i = 39989; i <= 40000; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(LogLines(), expected);
}

}  // namespace
}  // namespace installer_test
