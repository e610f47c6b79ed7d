#include <string>
#include <vector>

#include "tests/support/console_fixture.h"

using namespace console;
using namespace console_test;

namespace {

constexpr KeyCode kcPeek = -68;  // F10, bound to Peek: looks at the screen mid-edit

// What Peek saw while the editor waited for a key.
struct Seen {
  uint16_t shape;
  int x, y;
  uint8_t ch, attr;
};
std::vector<Seen> Peeks;
void Peek() {
  const int x = pc::WhereX();
  const int y = pc::WhereY();
  Peeks.push_back({pc::ReadCursorShape(), x, y, CharAt(x, y), AttrAt(x, y)});
}

// Fields live in the main window; column 5, row 3 is screen column 13, row 4.
constexpr int16_t kFieldX = 5;
constexpr int16_t kFieldY = 3;
constexpr int kScreenX = 13;
constexpr int kScreenY = 4;

class Editor : public testing::Test {
 protected:
  void SetUp() override {
    StartConsole();
    OpenWindow(9, 2, 63, 22, 15, 1);
    SetColors(0, 7);
    AddHotKey(kcPeek, Peek);
    Peeks.clear();
  }
};

struct EditCase {
  const char* what;
  int16_t width;
  const char* text;
  std::vector<KeyCode> keys;
  KeyCode result;
  const char* edited;
  bool changed;
};

const std::string k63(63, 'k');

const EditCase kEditCases[] = {
    {"filling the last cell", 3, "X", {'1', '2', '3'}, kcFieldFull, "123", true},
    {"backspace deletes before the cursor", 6, "abcd", {kcRight, kcRight, kcBackspace, 'Z', kcEnter}, kcEnter, "aZd", true},
    {"backspace on the first cell", 4, "ab", {kcBackspace, kcEnter}, kcEnter, "ab", false},
    {"insert into a full field", 4, "abcd", {kcIns, 'x', kcEnter}, kcEnter, "abcd", false},
    {"insert at the start", 4, "ab", {kcIns, 'x', kcEnter}, kcEnter, "xab", true},
    {"insert in the middle", 5, "abc", {kcRight, kcIns, 'x', 'y', kcEnter}, kcEnter, "axybc", true},
    {"insert filling the last cell", 3, "ab", {kcRight, kcRight, kcIns, 'x'}, kcFieldFull, "abx", true},
    {"ins twice is overwrite", 4, "ab", {kcIns, kcIns, 'x', kcEnter}, kcEnter, "xb", true},
    {"left on the first cell", 5, "ab", {'Z', kcLeft, kcLeft}, kcShiftTab, "Zb", true},
    {"right on the last cell", 3, "ab", {kcRight, kcRight, kcRight}, kcTab, "ab", false},
    {"esc gives the text back", 5, "hello world", {'x', 'y', kcEsc}, kcEsc, "hello", true},
    {"esc after clearing", 4, "ab  ", {kcCtrlBackspace, kcEsc}, kcEsc, "ab", true},
    {"a long text is cut", 3, "abcdef", {kcEnter}, kcEnter, "abc", false},
    {"end then type", 5, "ab", {kcEnd, 'Z', kcEnter}, kcEnter, "abZ", true},
    {"end on a full field", 3, "abc", {kcEnd, 'Z'}, kcFieldFull, "abZ", true},
    {"end skips inner blanks only at the end", 6, "a b", {kcEnd, 'Z', kcEnter}, kcEnter, "a bZ", true},
    {"home", 5, "abc", {kcEnd, kcHome, 'Z', kcEnter}, kcEnter, "Zbc", true},
    {"ctrl-backspace clears", 5, "abc", {kcRight, kcCtrlBackspace, 'x', kcEnter}, kcEnter, "x", true},
    {"ctrl-backspace then enter", 5, "abc", {kcCtrlBackspace, kcEnter}, kcEnter, "", true},
    {"del on the first cell", 4, "abc", {kcDel, kcEnter}, kcEnter, "bc", true},
    {"del on the last cell", 3, "abc", {kcEnd, kcDel, kcEnter}, kcEnter, "ab", true},
    {"trailing blanks go", 6, "ab  ", {kcEnter}, kcEnter, "ab", false},
    {"other characters do nothing", 4, "ab", {1, 31, 130, 255, -59 /* F1 */, kcEnter}, kcEnter, "ab", false},
    {"characters 32 and 126 are typed", 4, "ab", {' ', '~', kcEnter}, kcEnter, " ~", true},
    {"up ends", 4, "ab", {'c', kcUp}, kcUp, "cb", true},
    {"down ends", 4, "ab", {kcDown}, kcDown, "ab", false},
    {"f2 ends", 4, "ab", {kcF2}, kcF2, "ab", false},
    {"f3 ends", 4, "ab", {kcF3}, kcF3, "ab", false},
    {"pgup ends", 4, "ab", {kcPgUp}, kcPgUp, "ab", false},
    {"pgdn ends", 4, "ab", {kcPgDn}, kcPgDn, "ab", false},
    {"tab ends", 4, "ab", {kcTab}, kcTab, "ab", false},
    {"shift-tab ends", 4, "ab", {kcShiftTab}, kcShiftTab, "ab", false},
    {"width 1", 1, "", {'q'}, kcFieldFull, "q", true},
    {"width 0 is taken as 1", 0, "xy", {'q'}, kcFieldFull, "q", true},
    {"width 63", 63, "", {kcEnd, 'a', kcEnter}, kcEnter, "a", true},
    {"width 64 is taken as 63", 64, "", std::vector<KeyCode>(63, 'k'), kcFieldFull, k63.c_str(), true},
};

}  // namespace

TEST_F(Editor, KeyTable) {
  for (const EditCase& c : kEditCases) {
    BoundedText<255> text = c.text;
    PressKeys(c.keys);
    const int beeps = pc::headless::BeepCount();
    EXPECT_EQ(EditLine(kFieldX, kFieldY, c.width, text), c.result) << c.what;
    EXPECT_EQ(pc::headless::BeepCount(), beeps) << c.what;  // ignored keys are silent
    EXPECT_EQ(text.Str(), c.edited) << c.what;
    EXPECT_EQ(FieldChanged(), c.changed) << c.what;
    EXPECT_EQ(pc::headless::PendingKeys(), 0u) << c.what;
    EXPECT_EQ(pc::ReadCursorShape(), kHiddenCursorShape) << c.what;
    // The field shows the text as edited, padded to its width (an Esc shows
    // the text given back only when the form draws the field again).
    if (c.result != kcEsc) {
      std::string shown = c.edited;
      shown.resize(static_cast<std::size_t>(c.width), ' ');
      EXPECT_EQ(RowText(kScreenY, kScreenX, kScreenX + c.width - 1), shown) << c.what;
    }
    PushKey(999);  // the editor left nothing queued
    ASSERT_EQ(ReadKeyCode(), 999) << c.what;
  }
}

TEST_F(Editor, CursorPlaceAndShapeWhileWaiting) {
  BoundedText<255> text = "ab";
  // The first call ends in insert mode; the next starts in overwrite mode.
  PressKeys({kcPeek, kcRight, kcIns, kcPeek, kcEnter});
  EditLine(kFieldX, kFieldY, 5, text);
  PressKeys({kcPeek, kcEnd, kcPeek, kcEnter});
  EditLine(kFieldX, kFieldY, 5, text);
  text = "abcde";
  PressKeys({kcEnd, kcPeek, kcEnter});
  EditLine(kFieldX, kFieldY, 5, text);
  ASSERT_EQ(Peeks.size(), 5u);
  const struct {
    uint16_t shape;
    int x;
  } want[] = {
      {0x0607, kScreenX},      // overwrite mode, first cell
      {0x0407, kScreenX + 1},  // insert mode, second cell
      {0x0607, kScreenX},      // a new call: overwrite mode again
      {0x0607, kScreenX + 2},  // End on "ab": the third cell
      {0x0607, kScreenX + 4},  // End on a full field: the last cell
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Peeks[i].shape, want[i].shape) << i;
    EXPECT_EQ(Peeks[i].x, want[i].x) << i;
    EXPECT_EQ(Peeks[i].y, kScreenY) << i;
  }
  EXPECT_EQ(pc::ReadCursorShape(), kHiddenCursorShape);
}

TEST_F(Editor, EditsTextsOfOtherBounds) {
  BoundedText<127> formText = std::string(100, 'f');
  PressKeys({'x', kcEnter});
  EXPECT_EQ(EditLine(kFieldX, kFieldY, 20, formText), kcEnter);
  EXPECT_EQ(formText.Str(), "x" + std::string(19, 'f'));
  BoundedText<4> shortText = "ab";
  PressKeys({kcEnd, 'c', 'd', 'e', kcEnter});
  EXPECT_EQ(EditLine(kFieldX, kFieldY, 10, shortText), kcEnter);
  EXPECT_EQ(shortText.Str(), "abcd");
}

TEST_F(Editor, AKeyQueuedBeforeTheCallIsReadFirst) {
  // The form loop pushes End to put the cursor behind the text.
  BoundedText<255> text = "ab";
  PushKey(kcEnd);
  PressKeys({'c', kcEnter});
  EXPECT_EQ(EditLine(kFieldX, kFieldY, 6, text), kcEnter);
  EXPECT_EQ(text.Str(), "abc");
}

TEST_F(Editor, FieldInEqualColoursShowsTheCursorCell) {
  SetColors(0, 0);
  BoundedText<255> text = "abc";
  PressKeys({kcRight, kcPeek, kcEnter});
  EXPECT_EQ(EditLine(kFieldX, kFieldY, 5, text), kcEnter);
  ASSERT_EQ(Peeks.size(), 1u);
  EXPECT_EQ(Peeks[0].ch, ' ');  // a blank in foreground 7 on background 0
  EXPECT_EQ(Peeks[0].attr, 0x07);
  EXPECT_EQ(text.Str(), "abc");
  // The blank of the last wait stays in the cursor cell, unseen in equal
  // colours, until the field is drawn again.
  EXPECT_EQ(RowText(kScreenY, kScreenX, kScreenX + 4), "a c  ");
  for (int x = kScreenX; x < kScreenX + 5; ++x) EXPECT_EQ(AttrAt(x, kScreenY), 0x00) << x;
}

namespace {
void MessesWithColours() {
  OpenWindow(20, 10, 10, 2, 15, 4);
  SetColors(2, 2);
  CloseWindow();
  SetColors(5, 5);
}
}  // namespace

TEST_F(Editor, TakesTheFieldsColoursBackAfterAHotKey) {
  SetColors(14, 1);
  AddHotKey(kcF2, MessesWithColours);
  BoundedText<255> text = "ab";
  PressKeys({kcF2, 'x', kcEnter});
  EXPECT_EQ(EditLine(kFieldX, kFieldY, 4, text), kcEnter);
  EXPECT_EQ(text.Str(), "xb");
  EXPECT_EQ(CurrentAttribute(), 0x1E);
  EXPECT_EQ(TopWindow().Foreground, 14);
  EXPECT_EQ(TopWindow().Background, 1);
  for (int x = kScreenX; x < kScreenX + 4; ++x) EXPECT_EQ(AttrAt(x, kScreenY), 0x1E) << x;
}

TEST_F(Editor, WriteFieldCutsOrPads) {
  const struct {
    int16_t width;
    const char* text;
    const char* shown;  // columns 1 to 8 of the row afterwards
  } cases[] = {
      {5, "abcdefg", "abcde..."},
      {5, "ab", "ab   ..."},
      {0, "ab", "........"},
      {8, "", "        "},
  };
  for (const auto& c : cases) {
    WriteAt(1, 1, "........");
    WriteField(1, 1, c.width, c.text);
    EXPECT_EQ(RowText(2, 9, 16), c.shown) << c.width << " " << c.text;
  }
}
