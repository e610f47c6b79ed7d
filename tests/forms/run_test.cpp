// The form run loop: moving between fields, F2 lists, F3, Esc, after-field
// procedures, the focus a run leaves behind, display-only fields and the
// scrolling band.
#include <string>

#include "tests/forms/forms_fixture.h"

using namespace forms;
using namespace forms_test;
using namespace console;

namespace {

// A small form of several rows and columns; every field holds "ab" and
// accepts it.
//
//   window col:  10      12      30              70
//   row 3        [0]
//   row 4                        [1]
//   row 6                [2]     [3]
//   row 8        [4]                             [5]
struct Place {
  int16_t column;
  int16_t row;
};
constexpr Place kGrid[] = {{10, 3}, {30, 4}, {12, 6}, {30, 6}, {10, 8}, {70, 8}};
constexpr int kGridSize = 6;

class Navigation : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    places = Layout();
    values.assign(places.size(), BoundedText<5>("ab"));
    for (std::size_t i = 0; i < places.size(); ++i) {
      AddTextField(places[i].column, places[i].row, 5, values[i], false, "", "", 0, 7);
    }
  }
  // The places of the form's fields, each 5 wide: kGrid unless a test has
  // a form of its own.
  virtual std::vector<Place> Layout() const { return {kGrid, kGrid + kGridSize}; }
  // The field at the focus that a run left behind.
  int FocusedField() const {
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (places[i].column == Form.FocusColumn && places[i].row == Form.FocusRow) return static_cast<int>(i);
    }
    return -1;
  }
  std::vector<Place> places;
  std::vector<BoundedText<5>> values;
};

struct MoveCase {
  const char* what;
  int start;
  KeyCode key;
  int field;                       // where the user is afterwards
  bool behind;                     // the cursor behind the text, else on the first cell
  std::vector<Place> layout = {};  // empty: kGrid
  int16_t bandHeight = kWholeForm;
};

// Forms for the limits of the nearest-field search (fields 5 wide). The
// squared distance 997 (31 columns between the fields, 6 rows) is in reach
// and 1000 (30 and 10) is not; 998 and 999 are no sums of two squares, so
// these two lie on either side of the cut-off at 999. Of fields equally
// near (3 rows above and below) the first met wins.
const std::vector<Place> kAt997 = {{10, 3}, {45, 9}};
const std::vector<Place> kAt997Before = {{45, 9}, {10, 3}};
const std::vector<Place> kAt1000 = {{10, 3}, {44, 13}};
const std::vector<Place> kAt1000Before = {{44, 13}, {10, 3}};
const std::vector<Place> kTieBelowFirst = {{30, 5}, {30, 8}, {30, 2}};
const std::vector<Place> kTieAboveFirst = {{30, 5}, {30, 2}, {30, 8}};
const std::vector<Place> kTieBefore = {{30, 2}, {30, 8}, {30, 5}};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }


const MoveCase kMoves[] = {
    {"tab to the next field", 0, kcTab, 1, false},
    {"tab on the last field stays", 5, kcTab, 5, true},
    {"shift-tab on the first field", 0, kcShiftTab, 0, false},
    {"shift-tab to the previous field", 3, kcShiftTab, 2, true},
    {"enter to the next field", 1, kcEnter, 2, false},
    {"down: overlapping columns win", 0, kcDown, 2, false},
    {"down: the field below", 1, kcDown, 3, false},
    {"up: an earlier field up and left", 1, kcUp, 0, true},
    {"down: nothing within reach", 4, kcDown, 4, true},
    {"up: the nearest earlier field", 3, kcUp, 1, true},
    {"up on the first field", 0, kcUp, 0, false},
    {"up: nothing within reach", 5, kcUp, 5, false},
    {"pgdn as far as down reaches", 0, kcPgDn, 4, true},
    {"pgup as far as up reaches", 4, kcPgUp, 0, false},
    {"down: distance 997 is in reach", 0, kcDown, 1, false, kAt997},
    {"down: distance 1000 is out of reach", 0, kcDown, 0, true, kAt1000},
    {"up: distance 997 is in reach", 1, kcUp, 0, true, kAt997Before},
    {"up: distance 1000 is out of reach", 1, kcUp, 1, false, kAt1000Before},
    {"down: of two equally near the first met, below", 0, kcDown, 1, false, kTieBelowFirst},
    {"down: of two equally near the first met, above", 0, kcDown, 1, false, kTieAboveFirst},
    {"up: of two equally near the first met", 2, kcUp, 1, true, kTieBefore},
    // A page is one move less than the band's rows; a band of 1 moves once
    // as a band of 2 does.
    {"pgdn in a band of 1", 0, kcPgDn, 2, false, {}, 1},
    {"pgdn in a band of 2", 0, kcPgDn, 2, false, {}, 2},
    {"pgdn in a band of 3", 0, kcPgDn, 4, false, {}, 3},
    {"pgup in a band of 1", 4, kcPgUp, 2, true, {}, 1},
};

class Moves : public Navigation, public testing::WithParamInterface<MoveCase> {
 protected:
  std::vector<Place> Layout() const override { return GetParam().layout.empty() ? Navigation::Layout() : GetParam().layout; }
};

TEST_P(Moves, Key) {
  const MoveCase& c = GetParam();
  Form.BandHeight = c.bandHeight;
  SetFormFocus(places[c.start].column, places[c.start].row);
  Press({c.key, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(FocusedField(), c.field);
  ASSERT_EQ(Peeks().size(), 1u);
  const Place& p = places[c.field];
  EXPECT_EQ(Peeks()[0].CursorY, ScreenY(forms::ScreenRow(p.row)));  // the band may have scrolled
  EXPECT_EQ(Peeks()[0].CursorX, ScreenX(p.column + (c.behind ? 2 : 0)));
}

INSTANTIATE_TEST_SUITE_P(Table, Moves, testing::ValuesIn(kMoves), CaseName<MoveCase>);

TEST_F(Navigation, EnterThroughTheFormAndResume) {
  Press({kcEnter, kcEnter, kcEnter, kcEnter, kcEnter, kcEnter});
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(FocusedField(), 5);
  // The next run starts on the last field: one Enter ends it.
  Press({kcEnter});
  EXPECT_TRUE(RunForm());
  // A position that no field has: the run starts on the first field.
  SetFormFocus(1, 1);
  Press({kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(FocusedField(), 0);
}

TEST_F(Navigation, EscLeavesWithoutStoring) {
  SetFormFocus(30, 4);
  Press({'x', 'y', kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(values[1], "ab");
  EXPECT_EQ(FocusedField(), 1);
}

TEST_F(Navigation, PageKeysInABandOfThreeRows) {
  Form.BandHeight = 3;  // two moves per page
  Press({kcPgDn, kcPeek, kcPgUp, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  ASSERT_EQ(Peeks().size(), 2u);
  // PgDn: 0 -> 2 -> 4 in full, cursor on the first cell; PgUp: 4 -> 2 -> 0
  // in full, cursor behind the text.
  EXPECT_EQ(FocusedField(), 0);
  // Form row 8 at the band's foot (window row 3), then form row 3 at its
  // top (window row 1).
  EXPECT_EQ(Peeks()[0].CursorY, ScreenY(3));
  EXPECT_EQ(Peeks()[0].CursorX, ScreenX(10));
  EXPECT_EQ(Peeks()[1].CursorY, ScreenY(1));
  EXPECT_EQ(Peeks()[1].CursorX, ScreenX(12));
}

// Fields far apart on a row are out of reach, however far: the squared
// distance of 16-bit columns does not wrap round into a small one.
TEST_F(FormTest, FarFieldsAreOutOfReach) {
  BoundedText<5> left = "ab";
  BoundedText<5> right = "ab";
  AddTextField(-20000, 3, 5, left, false, "", "", 0, 7);
  AddTextField(30000, 3, 5, right, false, "", "", 0, 7);
  Press({kcDown, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(Form.FocusColumn, -20000);
}

TEST_F(FormTest, NoFieldReturnsAtOnce) {
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(Form.FocusColumn, -1);
}

// A field that fails validation keeps the user on it whichever way they go.
TEST_F(FormTest, InvalidFieldCannotBeLeft) {
  int16_t number = 0;
  BoundedText<5> next = "ab";
  Field& field = AddField(ftInteger, 31, 3, 5, &number, false, false, "", "", 0, 7);
  field.MinInteger = 1;
  field.MaxInteger = 9;
  AddTextField(31, 4, 5, next, false, "", "", 0, 7);
  Press({kcDown, kcEsc, kcEnter, kcEsc, kcShiftTab, kcEsc, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(Form.FocusRow, 3);
  EXPECT_EQ(Peeks()[0].CursorY, ScreenY(3));
}

// ---------------------------------------------------------------------------
// F2
// ---------------------------------------------------------------------------

TEST_F(FormTest, ChoiceFromTheList) {
  BoundedText<4> port = "LPT1";
  BoundedText<5> next = "ab";
  AddAlnumField(31, 6, 4, port, true, "DevicePort", "LPT1\\LPT2\\COM1\\COM2", 0, 7);
  AddTextField(31, 7, 5, next, false, "", "", 0, 7);
  // The menu opens under the field's first cell; Down twice, Enter.
  Press({kcF2, kcPeek, kcDown, kcDown, kcEnter, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(port, "COM1");
  EXPECT_EQ(Form.FocusRow, 7);  // Tab followed by itself
  ASSERT_EQ(Peeks().size(), 2u);
  int x = 0;
  int y = 0;
  // The frame's corner below the field's first cell: the first item two
  // columns right of it and one row below it.
  ASSERT_TRUE(Peeks()[0].Find("LPT2", x, y));
  EXPECT_EQ(x, ScreenX(31) + 2);
  EXPECT_EQ(y, ScreenY(6) + 3);
  EXPECT_EQ(Peeks()[0].Text(y + 2, x, x + 3), "COM2");
  EXPECT_EQ(dialogs::CurrentHelpKey(), "");  // the next field has no help key
  EXPECT_EQ(Peeks()[1].Text(ScreenY(6), ScreenX(31), ScreenX(34)), "COM1");
}

TEST_F(FormTest, ChoiceListLeftWithEsc) {
  BoundedText<4> port = "LPT2";
  AddAlnumField(31, 6, 4, port, true, "DevicePort", "LPT1\\LPT2\\COM1\\COM2", 0, 7);
  // Typed X over the first cell, F2, Esc in the list: the text stays as
  // typed and the user edits on; Enter stores it.
  Press({'x', kcF2, kcEsc, kcPeek, kcEnter});
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(port, "XPT2");
  EXPECT_EQ(Peeks()[0].Text(ScreenY(6), ScreenX(31), ScreenX(34)), "xPT2");
  EXPECT_EQ(Peeks()[0].CursorX, ScreenX(31));
}

TEST_F(FormTest, ChoiceOfANumberWithAComment) {
  int16_t count = 0;
  Field& field = AddField(ftInteger, 31, 3, 8, &count, false, false, "", "5 five\\10 ten", 0, 7);
  field.MaxInteger = 100;
  Press({kcF2, kcDown, kcEnter, kcEnter});
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(count, 10);

  // The choice ends at its first blank for ftLongInt and ftReal as for
  // ftInteger; the other number types keep the whole item, whose digits the
  // validation then reads as one number.
  struct Kind {
    FieldType type;
    const char* stored;
  };
  for (Kind k : {Kind{ftLongInt, "10"}, Kind{ftReal, "10.0000"}, Kind{ftShortInt, "102"}, Kind{ftDouble, "102.0000"},
                 Kind{ftSingle, "102.0000"}}) {
    InitForms();
    Variables v;
    Field& f = AddField(k.type, 31, 3, 8, Bind(k.type, v), false, false, "", "5 five\\10 in 2", 0, 7);
    f.MaxInteger = 127;
    f.MaxReal = 1000;
    Press({kcF2, kcDown, kcEnter, kcEnter});
    EXPECT_TRUE(RunForm()) << k.type;
    EXPECT_EQ(Stored(f, v), k.stored) << k.type;
  }
}

TEST_F(FormTest, ChoiceOpensOnThePreviousItemUntilAccepted) {
  int16_t count = 0;
  Field& field = AddField(ftInteger, 31, 3, 8, &count, false, false, "", "1\\2\\3\\200", 0, 7);
  field.MaxInteger = 100;
  // 200 is chosen and refused; F2 again opens on it: Up gives 3.
  Press({kcF2, kcEnd, kcEnter, kcEsc, kcF2, kcUp, kcEnter, kcEnter});
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(count, 3);
}

TEST_F(FormTest, F2WithoutAListDoesNothing) {
  BoundedText<5> value = "ab";
  AddTextField(31, 3, 5, value, false, "", "", 0, 7);
  Press({kcF2, 'x', kcEnter});
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(value, "xb");
}

int choiceRuns = 0;
void CountChoice() { ++choiceRuns; }

// A number in Choices is the index of a procedure that F2 runs during the
// edit; an index with no procedure binds nothing.
TEST_F(FormTest, F2Procedure) {
  BoundedText<5> bound = "ab";
  BoundedText<5> unbound = "ab";
  ASSERT_TRUE(SetChoiceProcedure(3, CountChoice));
  EXPECT_FALSE(SetChoiceProcedure(kChoiceProcedureCount, CountChoice));
  AddTextField(31, 3, 5, bound, false, "", "3", 0, 7);
  AddTextField(31, 4, 5, unbound, false, "", "5", 0, 7);
  choiceRuns = 0;
  Press({'x', kcF2, 'y', kcEnter, kcF2, 'z', kcEnter});
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(choiceRuns, 1);
  EXPECT_EQ(bound, "xy");    // F2 never ended the edit
  EXPECT_EQ(unbound, "zb");  // F2 ended it, and nothing opened
}

// ---------------------------------------------------------------------------
// F3
// ---------------------------------------------------------------------------

int hookCalls = 0;
bool CountingHook(int16_t, int16_t, KeyCode) {
  ++hookCalls;
  return true;
}

class Finishing : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    Field& first = AddField(ftInteger, 31, 3, 5, &number, false, false, "", "", 0, 7);
    first.MinInteger = 1;
    first.MaxInteger = 9;
    for (int i = 0; i < 4; ++i) {
      texts[i] = "ab";
      AddTextField(31, static_cast<int16_t>(4 + i), 5, texts[i], false, "", "", 0, 7);
    }
    Field& hooked = *Form.FirstField->Next;
    hooked.HookEnabled = true;
    hooked.AfterField = CountingHook;
    hookCalls = 0;
    SetFormFocus(31, 5);  // the third field
  }
  int16_t number = 0;
  BoundedText<5> texts[4];
};

TEST_F(Finishing, StopsAtAnInvalidField) {
  Press({kcF3, kcPeek, kcEsc, kcPeek, '5', kcF3});
  EXPECT_TRUE(RunForm());
  ASSERT_EQ(Peeks().size(), 2u);
  EXPECT_EQ(MessageOn(Peeks()[0]).Lines, Lines("Please type a number between\\1 and 9 in this field."));
  EXPECT_EQ(Peeks()[0].CharAt(ScreenX(30), ScreenY(3)), 16);
  EXPECT_EQ(Peeks()[1].CursorY, ScreenY(3));  // the user edits the first field
  EXPECT_EQ(number, 5);
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(Form.FocusRow, 7);
}

TEST_F(Finishing, EndsAtOnceWhenAllAreValid) {
  number = 4;
  Press({kcF3});
  EXPECT_TRUE(RunForm());
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(Form.FocusRow, 7);
}

// ---------------------------------------------------------------------------
// After-field procedures
// ---------------------------------------------------------------------------

struct HookLog {
  int calls = 0;
  int refusals = 0;  // how many calls refuse before one agrees
  KeyCode lastKey = 0;
  int16_t lastRow = 0;
  Place sendTo{-1, 0};
};
HookLog hookLog;
BoundedText<5> hooked;

bool LoggingHook(int16_t, int16_t row, KeyCode key) {
  ++hookLog.calls;
  hookLog.lastKey = key;
  hookLog.lastRow = row;
  if (hookLog.sendTo.column >= 0) SetFormFocus(hookLog.sendTo.column, hookLog.sendTo.row);
  if (hookLog.calls <= hookLog.refusals) {
    hooked = "fix";  // what the next edit starts from
    return false;
  }
  return true;
}

class Hooks : public Navigation {
 protected:
  void SetUp() override {
    Navigation::SetUp();
    hookLog = HookLog{};
    Field& f = *Form.FirstField;
    f.Variable = TextVariable(hooked);
    hooked = "ab";
    f.HookEnabled = true;
    f.AfterField = LoggingHook;
  }
};

TEST_F(Hooks, NotCalledWhenPassingThrough) {
  Press({kcTab, kcShiftTab, kcTab, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(hookLog.calls, 0);
  EXPECT_EQ(FocusedField(), 1);
}

TEST_F(Hooks, RefusalKeepsTheUserAndReloads) {
  hookLog.refusals = 1;
  // x changes the text; the procedure refuses and puts "fix" in the
  // variable; the next Tab calls it again though nothing changed.
  Press({'x', kcTab, kcPeek, kcTab, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(hookLog.calls, 2);
  EXPECT_EQ(hookLog.lastKey, kcTab);
  EXPECT_EQ(hookLog.lastRow, 3);
  ASSERT_EQ(Peeks().size(), 2u);
  EXPECT_EQ(Peeks()[0].Text(ScreenY(3), ScreenX(10), ScreenX(14)), "fix  ");
  EXPECT_EQ(Peeks()[0].CursorX, ScreenX(13));  // behind the reloaded text
  EXPECT_EQ(FocusedField(), 1);
}

TEST_F(Hooks, SendsTheFocusElsewhere) {
  hookLog.sendTo = kGrid[4];
  Press({'x', kcEnter, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(hookLog.calls, 1);
  EXPECT_EQ(hooked, "xb");
  EXPECT_EQ(FocusedField(), 4);
  EXPECT_EQ(Peeks()[0].CursorY, ScreenY(8));
}

TEST_F(Hooks, CalledAfterAChoice) {
  Form.FirstField->Choices = "ab\\cd";
  Press({kcF2, kcEnter, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(hookLog.calls, 1);  // the text came from the list, unchanged
  EXPECT_EQ(FocusedField(), 1);
}

// After a refusal the next edit starts from the reloaded value, once: what
// that edit gives stays, a choice from the list as much as a typed text.
TEST_F(Hooks, ChoiceAfterARefusalIsKept) {
  hookLog.refusals = 1;
  Form.FirstField->Choices = "ab\\cd";
  Press({'x', kcTab, kcF2, kcDown, kcEnter, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(hookLog.calls, 2);
  EXPECT_EQ(hooked, "cd");
  EXPECT_EQ(FocusedField(), 1);
}

TEST_F(FormTest, RejectedEntryAfterARefusalStaysAsTyped) {
  hookLog = HookLog{};
  hookLog.refusals = 1;
  int8_t value = 5;
  Field& field = AddField(ftShortInt, 31, 3, 5, &value, false, false, "", "", 0, 7);
  field.MaxInteger = 100;
  field.HookEnabled = true;
  field.AfterField = LoggingHook;
  // 7 is refused by the procedure; 300 then fails the range and stores 44.
  Press({'7', kcTab, kcCtrlBackspace, '3', '0', '0', kcTab, kcEsc, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  EXPECT_EQ(hookLog.calls, 1);
  EXPECT_EQ(value, 44);
  ASSERT_EQ(Peeks().size(), 1u);
  EXPECT_EQ(Peeks()[0].Text(ScreenY(3), ScreenX(31), ScreenX(35)), "300  ");
  EXPECT_EQ(Peeks()[0].CursorX, ScreenX(34));
}

// ---------------------------------------------------------------------------
// Display-only fields
// ---------------------------------------------------------------------------

TEST_F(Navigation, DisplayOnlyField) {
  Field& shown = *Form.FirstField->Next;  // field 1
  shown.Editable = false;
  shown.Choices = "one\\two";
  SetFormFocus(30, 4);
  // Right acts as Tab, Left as Shift-Tab; F2 chooses, which only moves on.
  Press({kcRight, kcPeek, kcShiftTab, kcLeft, kcPeek, kcTab, kcF2, kcDown, kcEnter, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  ASSERT_EQ(Peeks().size(), 3u);
  EXPECT_EQ(Peeks()[0].CursorY, ScreenY(6));  // field 2
  EXPECT_EQ(Peeks()[1].CursorY, ScreenY(3));  // field 0
  EXPECT_EQ(Peeks()[2].CursorY, ScreenY(6));  // field 2 again
  EXPECT_EQ(values[1], "ab");
}

// ---------------------------------------------------------------------------
// The scrolling band
// ---------------------------------------------------------------------------

TEST_F(FormTest, ScrollingBand) {
  int16_t values[10];
  for (int16_t r = 1; r <= 10; ++r) {
    values[r - 1] = static_cast<int16_t>(r * 11);
    AddField(ftInteger, 31, r, 3, &values[r - 1], false, false, "", "", 0, 7).MaxInteger = 999;
  }
  Form.BandHeight = 3;
  Form.BandScreenRow = 5;
  // Tab to form row 5: the band scrolls to rows 3 to 5.
  Press({kcPeek, kcTab, kcTab, kcTab, kcTab, kcPeek, kcEsc});
  EXPECT_FALSE(RunForm());
  ASSERT_EQ(Peeks().size(), 2u);
  struct Shown {
    const Seen& seen;
    const char* rows[4];  // window rows 4 to 7, columns 31 to 33
    int thumb;            // window row
  };
  Shown expected[] = {
      {Peeks()[0], {"   ", "11 ", " 22", " 33"}, 5},  // the field edited shows its edit text
      {Peeks()[1], {"   ", " 33", " 44", "55 "}, 6},  // thumb: (5 - 1) * 3 div 10 + 5
  };
  for (const Shown& e : expected) {
    for (int r = 4; r <= 7; ++r) {
      EXPECT_EQ(e.seen.Text(ScreenY(r), ScreenX(31), ScreenX(33)), e.rows[r - 4]) << r;
    }
    EXPECT_EQ(e.seen.Text(ScreenY(8), ScreenX(31), ScreenX(33)), "   ");  // below the band
    for (int r = 5; r <= 7; ++r) {
      EXPECT_EQ(e.seen.CharAt(ScreenX(-1), ScreenY(r)), r == e.thumb ? 216 : 179);
    }
  }
  EXPECT_EQ(Form.BandTop, 3);
  EXPECT_EQ(Form.FocusRow, 5);
}

}  // namespace
