// Pop-up choice menus: items, hot letters, separators, the choice and the
// menu stack.

#include <string>
#include <vector>

#include "tests/support/dialogs_fixture.h"

namespace dialogs_test {
namespace {

using console::BoundedText;
using console::kcDown;
using console::kcEnd;
using console::kcEnter;
using console::kcEsc;
using console::kcHome;
using console::kcLeft;
using console::kcRight;
using console::kcUp;
using console::KeyCode;
using dialogs::ChooseFromMenu;
using dialogs::CloseMenu;
using dialogs::OpenMenu;
using dialogs::TopMenu;

// The colours the form run loop passes: light grey items on magenta, white
// frame and hot letters, black on light grey for the current item.
void OpenFormMenu(int16_t column, int16_t row, const std::string& list) { OpenMenu(column, row, list, 7, 5, 15, 15, 0, 7); }
// In an attribute byte the background is the high four bits and the foreground the low four, so 7
// on 5 gives 57h and 0 on 7 gives 70h.
constexpr uint8_t kItemAttr = 0x57;
constexpr uint8_t kHotAttr = 0x5F;
constexpr uint8_t kFrameAttr = 0x5F;
constexpr uint8_t kHighlightAttr = 0x70;

// Positions count from 1 within the item's text; 0 means that the item has no hot letter.
std::vector<int16_t> HotPositions(const dialogs::Menu& m) {
  std::vector<int16_t> hot;
  for (int i = 0; i < m.ItemCount; ++i) hot.push_back(m.ItemPlaces[static_cast<std::size_t>(i)].HotPosition);
  return hot;
}

// Items choose in list order, and case makes no difference. In "ab", "AB", "ab" the first takes A
// and the second finds A used and takes B. The third finds both used, and its last character is B
// as well, so it gets 0. The last character may be a sign such as '-', but only when no letter or
// digit is free.
TEST_F(DialogsTest, HotLettersAreTheFirstFreeLetterOrDigitOfEachItem) {
  struct Case {
    std::string list;
    std::vector<int16_t> hot;
  } cases[] = {
      {"LPT1\\LPT2\\COM1\\COM2", {1, 2, 1, 2}},  // L P C O
      {"80287\\80387\\WEITEK", {1, 2, 1}},       // 8 0 W: only hot characters are taken
      {"ab\\AB\\ab", {1, 2, 0}},                 // no free letter, last character taken
      {"x-\\x-", {1, 2}},                        // no free letter: the free last character
      {"-\\Auto\\-\\=", {1, 1, 0, 1}},           // separators take part like any item
      {"\\Blank before", {0, 1}},                // an empty item has none
  };
  for (const Case& c : cases) {
    Start({});
    OpenFormMenu(10, 3, c.list);
    ASSERT_NE(TopMenu(), nullptr);
    EXPECT_EQ(HotPositions(*TopMenu()), c.hot) << c.list;
    CloseMenu();
  }
}

// The widest item, "printer", makes the interior 7 columns by 6 rows. The frame's outer edge is
// two columns and one row away from it, so a box placed at 30,5 starts its items at 32,6.
TEST_F(DialogsTest, OpenMenuDrawsItemsRulesAndUpperCasedHotLetters) {
  FillScreen();
  const Screen before = Now();
  OpenFormMenu(30, 5, "printer\\LPT2\\-\\=\\.\\com1");
  const dialogs::Menu& m = *TopMenu();
  EXPECT_EQ(m.ItemCount, 6);
  EXPECT_EQ(m.CurrentItem, 1);
  EXPECT_TRUE(m.Vertical);
  EXPECT_FALSE(m.UnderParent);
  EXPECT_FALSE(m.HighlightProcEnabled);
  // Selectable items padded to the widest (7); separators kept as they are.
  EXPECT_EQ(m.Items[1].Str(), "LPT2   ");
  EXPECT_EQ(m.Items[2].Str(), "-");
  EXPECT_EQ(m.Items[5].Str(), "com1   ");
  // Items have index 0 upwards, while rows count from 1 inside the window, so index 5 is row 6.
  // Column 0 marks a separator, which cannot be chosen.
  EXPECT_EQ(m.ItemPlaces[2].Column, 0);
  EXPECT_EQ(m.ItemPlaces[5].Column, 1);
  EXPECT_EQ(m.ItemPlaces[5].Row, 6);

  // Interior from column 32, row 6: frame at 30 and 40, rows 5 and 12.
  const Screen s = Now();
  EXPECT_EQ(Char(s, 30, 5), 219);
  EXPECT_EQ(Attr(s, 30, 5), kFrameAttr);
  EXPECT_EQ(Char(s, 40, 12), 219);
  EXPECT_EQ(Text(s, 32, 6, 7), "Printer");  // the hot letter upper-cased on the screen
  EXPECT_EQ(m.Items[0].Str(), "printer");   // and not in the item
  EXPECT_EQ(Attr(s, 32, 6), kHotAttr);
  for (int x = 33; x <= 38; ++x) EXPECT_EQ(Attr(s, x, 6), kItemAttr) << x;
  EXPECT_EQ(Text(s, 32, 7, 4), "LPT2");
  EXPECT_EQ(Attr(s, 32, 7), kHotAttr);  // L
  EXPECT_EQ(Text(s, 32, 11, 4), "Com1");
  EXPECT_EQ(Attr(s, 32, 11), kHotAttr);  // C
  // Rules across margins and interior in the frame's colours.
  const struct {
    int row;
    uint8_t ch;
  } rules[] = {{8, 196}, {9, 205}, {10, 250}};
  for (auto r : rules) {
    for (int x = 31; x <= 39; ++x) {
      EXPECT_EQ(Char(s, x, r.row), r.ch) << x << "," << r.row;
      EXPECT_EQ(Attr(s, x, r.row), kFrameAttr) << x << "," << r.row;
    }
  }
  CloseMenu();
  EXPECT_TRUE(SameOutside(before, Now()));
  EXPECT_EQ(TopMenu(), nullptr);
  EXPECT_TRUE(StackAtBase());
}

// One run of a menu: start and result count only the items that can be chosen, so "Gamma" in the
// separated list is 3 although it is the fifth entry. The expected text includes the padding that
// brings an item to the widest one's length.
struct ChoiceCase {
  const char* name;
  std::string list;
  int16_t start;
  std::vector<KeyCode> keys;
  int16_t result;
  std::string text;  // "unchanged" when no item is chosen
};

// GoogleTest finds this through the argument's type and prints the list in its messages, instead
// of the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.list; }

class MenuChoice : public DialogsTest, public ::testing::WithParamInterface<ChoiceCase> {};

// The keys are queued before the menu runs, so the whole choice plays out in one call. The text
// starts as "unchanged" to show that a result of 0 leaves the caller's value alone.
TEST_P(MenuChoice, ReturnsTheChosenItemsNumberAndText) {
  const ChoiceCase& c = GetParam();
  FillScreen();
  const Screen before = Now();
  OpenFormMenu(10, 3, c.list);
  for (KeyCode k : c.keys) Press({k});
  BoundedText<255> text = "unchanged";
  EXPECT_EQ(ChooseFromMenu(c.start, text), c.result);
  EXPECT_EQ(text.Str(), c.text);
  CloseMenu();
  EXPECT_TRUE(SameOutside(before, Now()));
  EXPECT_EQ(TopMenu(), nullptr);
  EXPECT_TRUE(StackAtBase());
}

// These two lists serve many of the cases. The ports have the hot letters L, P, C and O and no
// separators, so entry numbers and results agree there; in the second list they differ.
const std::string kPorts = "LPT1\\LPT2\\COM1\\COM2";
const std::string kSeparated = "Alpha\\-\\Beta\\=\\Gamma";

// A start outside the range goes to the nearest item that can be chosen: 9 of 4 becomes 4, and -3
// becomes 1. Up and Down wrap and pass over separators, so two Ups from Alpha go to Gamma and then
// Beta, number 2. Texts longer than 32 characters are cut to 32. The name of each case becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuChoice,
    ::testing::Values(
        ChoiceCase{"HotLetterChoosesAtOnce", kPorts, 1, {'O'}, 4, "COM2"},
        ChoiceCase{"HotLetterInLowerCase", kPorts, 1, {'o'}, 4, "COM2"},
        ChoiceCase{"HotDigit", "80287\\80387\\WEITEK", 1, {'0'}, 2, "80387 "},
        ChoiceCase{"EnterChoosesTheStart", kPorts, 3, {kcEnter}, 3, "COM1"},
        ChoiceCase{"StartPastTheEnd", kPorts, 9, {kcEnter}, 4, "COM2"},
        ChoiceCase{"StartBelowOne", kPorts, -3, {kcEnter}, 1, "LPT1"},
        ChoiceCase{"StartZero", kPorts, 0, {kcEnter}, 1, "LPT1"},
        ChoiceCase{"StartOnTheLast", kPorts, 4, {kcEnter}, 4, "COM2"},
        // Start counts selectable items: past the separators before it.
        ChoiceCase{"StartTwoPastASeparator", kSeparated, 2, {kcEnter}, 2, "Beta "},
        ChoiceCase{"StartThreePastTwoSeparators", kSeparated, 3, {kcEnter}, 3, "Gamma"},
        ChoiceCase{"StartFourPastTheLastSelectable", kSeparated, 4, {kcEnter}, 3, "Gamma"},
        ChoiceCase{"UpWrapsToTheLast", kPorts, 1, {kcUp, kcEnter}, 4, "COM2"},
        ChoiceCase{"DownWrapsToTheFirst", kPorts, 4, {kcDown, kcEnter}, 1, "LPT1"},
        ChoiceCase{"DownSkipsSeparators", kSeparated, 1, {kcDown, kcEnter}, 2, "Beta "},
        ChoiceCase{"UpSkipsSeparatorsAndWraps", kSeparated, 1, {kcUp, kcUp, kcEnter}, 2, "Beta "},
        ChoiceCase{"DownWrapsPastASeparator", "One\\Two\\-", 2, {kcDown, kcEnter}, 1, "One"},
        ChoiceCase{"ItemAfterASeparator", "One\\Two\\-\\Three", 1, {kcEnd, kcEnter}, 3, "Three"},
        ChoiceCase{"StartPastTheLastSelectable", "One\\-\\Two", 3, {kcEnter}, 2, "Two"},
        ChoiceCase{"HomeAndEndSkipSeparators", "-\\First\\Last\\=", 2, {kcHome, kcEnter}, 1, "First"},
        ChoiceCase{"EndSkipsASeparator", "-\\First\\Last\\=", 1, {kcEnd, kcEnter}, 2, "Last "},
        ChoiceCase{"EscKeepsTheText", kPorts, 2, {kcDown, kcEsc}, 0, "unchanged"},
        ChoiceCase{"OtherKeysAreIgnored", kPorts, 2, {'z', kcLeft, kcRight, '!', kcEnter}, 2, "LPT2"},
        ChoiceCase{"LowerCaseItemComesBackAsIs", "apple\\Banana", 1, {'A'}, 1, "apple "},
        ChoiceCase{"TrailingBackslashAddsNoItem", "One\\Two\\", 1, {kcUp, kcEnter}, 2, "Two"},
        ChoiceCase{"EmptyAlternativeIsABlankItem", "A\\\\B", 1, {kcDown, kcEnter}, 2, " "},
        ChoiceCase{"LongItemIsCut", std::string(40, 'L') + "\\x", 1, {kcEnter}, 1, std::string(32, 'L')},
        ChoiceCase{"ItemOf32IsWhole", std::string(31, 'L') + "M\\x", 1, {kcEnter}, 1, std::string(31, 'L') + "M"},
        ChoiceCase{"ItemOf33IsCut", std::string(31, 'L') + "MN\\x", 1, {kcEnter}, 1, std::string(31, 'L') + "M"},
        ChoiceCase{"EmptyListGivesZero", "", 1, {'a', kcDown, kcEnter}, 0, "unchanged"},
        ChoiceCase{"OnlySeparatorsGiveZero", "-\\=\\.", 1, {kcUp, kcEsc}, 0, "unchanged"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(DialogsTest, TheHighlightFollowsTheKeysAndItemsGetTheirNormalLookBack) {
  OpenFormMenu(10, 3, "One\\-\\Two\\Three");  // interior from 12,4
  Press({kcDown, kcDown, kcEnter});
  BoundedText<255> text;
  EXPECT_EQ(ChooseFromMenu(1, text), 3);
  // Each look is the screen as it was with that many keys still unread: 3 is before the first
  // Down, 2 after it and 1 just before Enter. The highlight goes from row 4 to row 6, past the
  // rule in row 5, and then to row 7.
  struct Look {
    std::size_t keysLeft;
    int highlightedRow;
  } looks[] = {{3, 4}, {2, 6}, {1, 7}};
  for (const Look& look : looks) {
    const Screen s = WhileWaiting(look.keysLeft);
    const struct {
      int row, length, hotColumn;
    } items[] = {{4, 3, 12}, {6, 3, 12}, {7, 5, 13}};  // "Three": T is taken, h is free
    for (auto item : items) {
      const bool high = item.row == look.highlightedRow;
      for (int x = 12; x < 12 + item.length; ++x) {
        const uint8_t expected = high ? kHighlightAttr : (x == item.hotColumn ? kHotAttr : kItemAttr);
        EXPECT_EQ(Attr(s, x, item.row), expected) << look.keysLeft << ": " << x << "," << item.row;
      }
    }
    // The hot letter is upper-cased only in the normal look; the highlighted item shows its text
    // as it is.
    EXPECT_EQ(Char(s, 13, 7), look.highlightedRow == 7 ? 'h' : 'H');
  }
  // The chosen item stays highlighted.
  EXPECT_EQ(Attr(Now(), 12, 7), kHighlightAttr);
  // CurrentItem counts separators, the returned number does not: "Three" is entry 4 and result 3.
  EXPECT_EQ(TopMenu()->CurrentItem, 4);
  CloseMenu();
}

TEST_F(DialogsTest, ChooseFromMenuCanRunAgainOnTheSameMenu) {
  OpenFormMenu(10, 3, kPorts);
  BoundedText<255> text;
  Press({kcDown, kcEnter});
  EXPECT_EQ(ChooseFromMenu(1, text), 2);
  Press({kcDown, kcEnter});
  // Passing CurrentItem back as the start works here because the list has no separators. With one
  // before the current item the two counts would differ.
  EXPECT_EQ(ChooseFromMenu(TopMenu()->CurrentItem, text), 3);
  EXPECT_EQ(text.Str(), "COM1");
  CloseMenu();
  // No menu open: nothing is read.
  EXPECT_EQ(ChooseFromMenu(1, text), 0);
  // With the stack already empty, closing must change nothing.
  CloseMenu();
  EXPECT_TRUE(StackAtBase());
}

TEST_F(DialogsTest, LongListsKeepTwentyItemsAndTheBoxStaysOnTheScreen) {
  std::string list;
  // Item 7 grows to 46 characters and is cut to 32, which sets the width that the other items are
  // padded to. The backslash after the last item adds no empty one.
  for (int i = 1; i <= 25; ++i) list += "Item " + std::to_string(i) + std::string(i == 7 ? 40 : 0, '+') + "\\";
  FillScreen();
  const Screen before = Now();
  // The box needs 32 + 4 columns and 20 + 2 rows. At 60,20 it would pass the right and bottom
  // edges, so it moves left and up until its frame ends at column 80 and row 25, with the interior
  // starting at 47,5.
  OpenFormMenu(60, 20, list);
  const dialogs::Menu& m = *TopMenu();
  EXPECT_EQ(m.ItemCount, 20);
  EXPECT_EQ(m.Items[6].Length(), 32u);
  EXPECT_EQ(m.Items[19].Str(), "Item 20" + std::string(25, ' '));
  // Moved to fit: the frame from column 45 to 80, rows 4 to 25.
  EXPECT_EQ(console::TopWindow().Left, 47);
  EXPECT_EQ(console::TopWindow().Top, 5);
  Press({kcEnd, kcEnter});
  BoundedText<255> text;
  EXPECT_EQ(ChooseFromMenu(1, text), 20);
  EXPECT_TRUE(SameOutside(before, WhileWaiting(1), 45, 4, 81, 26));
  CloseMenu();
  EXPECT_TRUE(SameOutside(before, Now()));
  EXPECT_TRUE(StackAtBase());

  // Twenty items all have their place; a twenty-first has none.
  for (int count : {20, 21}) {
    std::string items;
    for (int i = 1; i <= count; ++i) items += "I" + std::to_string(i) + "\\";
    OpenFormMenu(10, 2, items);
    EXPECT_EQ(TopMenu()->ItemCount, 20) << count;
    EXPECT_EQ(TopMenu()->Items[19].Str(), "I20") << count;
    CloseMenu();
  }
}

TEST_F(DialogsTest, AnEmptyMenuIsABlankCellAndSetsNoHelpKey) {
  FillScreen();
  const Screen before = Now();
  // Set before the menu opens, this key must outlast the run, since an empty menu has no item to
  // take a new one from.
  dialogs::SetHelpKey("Field");
  OpenFormMenu(10, 3, "");
  EXPECT_EQ(TopMenu()->ItemCount, 0);
  const Screen s = Now();
  EXPECT_EQ(Char(s, 12, 4), ' ');
  EXPECT_EQ(Attr(s, 12, 4), kFrameAttr);  // the window's own fill
  EXPECT_EQ(Char(s, 14, 5), 219);         // bottom-right frame corner
  Press({kcEsc});
  BoundedText<255> text;
  EXPECT_EQ(ChooseFromMenu(1, text), 0);
  EXPECT_EQ(dialogs::CurrentHelpKey().Str(), "Field");
  // The frame covers columns 10 to 14 and rows 3 to 5. The rectangle goes one further each way,
  // where a window's shadow lies.
  EXPECT_TRUE(SameOutside(before, Now(), 10, 3, 15, 6));
  CloseMenu();
  EXPECT_TRUE(SameOutside(before, Now()));
}

TEST_F(DialogsTest, NestedMenusStackAndBuildTheHelpPathOfTheirItems) {
  FillScreen();
  const Screen before = Now();
  OpenFormMenu(10, 3, "Printers\\Serial ports");  // interior from 12,4
  const dialogs::Menu* first = TopMenu();
  BoundedText<255> text;
  Press({kcDown, kcEnter});
  EXPECT_EQ(ChooseFromMenu(1, text), 2);
  // The help key is the chosen item's text with its spaces removed.
  EXPECT_EQ(dialogs::CurrentHelpKey().Str(), "Serialports");

  // Column 0: under the parent's current item, left edges aligned.
  OpenFormMenu(0, -2, "COM 1\\COM 2");
  const dialogs::Menu* second = TopMenu();
  EXPECT_TRUE(second->UnderParent);
  EXPECT_EQ(second->Parent.get(), first);
  // The parent's current item is at column 12, row 5. The new frame starts at column 12, row 6,
  // directly below it, and the interior two columns and one row further in.
  EXPECT_EQ(console::TopWindow().Left, 14);
  EXPECT_EQ(console::TopWindow().Top, 7);
  Press({kcDown, kcEnter});
  EXPECT_EQ(ChooseFromMenu(1, text), 2);
  EXPECT_EQ(dialogs::CurrentHelpKey().Str(), "Serialports\\COM2");

  // Placed by position, a menu has no parent path even above another.
  OpenFormMenu(40, 10, "Baud rate");
  Press({kcEnter});
  EXPECT_EQ(ChooseFromMenu(1, text), 1);
  EXPECT_EQ(dialogs::CurrentHelpKey().Str(), "Baudrate");
  // The stack link and the help path are separate: this menu still has the one below as its
  // Parent, although its path starts afresh.
  EXPECT_EQ(TopMenu()->Parent.get(), second);

  CloseMenu();
  CloseMenu();
  // The first menu comes back as the same object, so pointers to it stay valid while others open
  // and close above it.
  EXPECT_EQ(TopMenu(), first);
  CloseMenu();
  EXPECT_EQ(TopMenu(), nullptr);
  EXPECT_TRUE(SameOutside(before, Now()));
  EXPECT_TRUE(StackAtBase());
  // The last help key stays in force after the menus closed.
  EXPECT_EQ(dialogs::CurrentHelpKey().Str(), "Baudrate");
}

TEST_F(DialogsTest, ADeepMenuPathIsCutTo127AndTheHelpKeyTo76) {
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
  BoundedText<255> text;
  OpenFormMenu(3, 2, a);
  // Each round chooses in the top menu before the next opens beneath it, so that every level adds
  // its item to the path. The last item, d, is chosen after the loop.
  for (const std::string* item : {&b, &c, &d}) {
    Press({kcEnter});
    ChooseFromMenu(1, text);
    OpenFormMenu(0, -2, *item);
  }
  Press({kcEnter});
  EXPECT_EQ(ChooseFromMenu(1, text), 1);
  const std::string path = a + "\\" + b + "\\" + c + "\\" + d;
  // Four items of 32 and three backslashes make 131 characters. The cut to 127 keeps 28 of the
  // d's, and the help key's 76 end after ten c's.
  EXPECT_EQ(TopMenu()->HelpPath.Str(), path.substr(0, 127));
  EXPECT_EQ(dialogs::CurrentHelpKey().Str(), path.substr(0, 76));
  // Four menus are still open here; InitMenus must leave the menu stack empty without a CloseMenu
  // for each.
  dialogs::InitMenus();
  EXPECT_EQ(TopMenu(), nullptr);
}

}  // namespace
}  // namespace dialogs_test
