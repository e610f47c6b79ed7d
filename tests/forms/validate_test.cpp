// Validation as the user meets it: a one-field form, a text typed into the
// field and Enter; the value stored, and on a rejection the message box
// beside the field.
#include <string>

#include "tests/forms/forms_fixture.h"

using namespace forms;
using namespace forms_test;

namespace {

// Limits and decimals for the numeric fields of the table. It's an aggregate filled by position,
// so `{1, 100}` sets the two integers and leaves the rest at the defaults below, while a real case
// has to give both integers first: `{0, 0, 0, 10, 2}` means 0 to 10 with two decimals. The order
// of the members is therefore part of every row.
struct Limits {
  // 32 bits wide although the defaults are those of a 16-bit integer, because the long integer
  // rows use -2147483647 to 2147483647.
  int32_t MinInteger = -32768;
  int32_t MaxInteger = 32767;
  // Long double keeps a row such as 0.1L more exact than a single. The single nearest to 0.1 is
  // about 0.1000000015, so typing 0.1 against an upper limit of 0.1 is a rejection, which one row
  // relies on.
  long double MinReal = -1000;
  long double MaxReal = 1000;
  // Appears in the range message alone: with 2 the limit 10 reads "10.00", with 0 the limit 1
  // reads "1". The stored values in the table show four decimals whatever is set here.
  int16_t Decimals = 2;
};

// One row of the table: how the field is set up, what is typed, and what must come of it. Rows are
// filled by position, so a member added anywhere but at the end shifts the values of all of them.
struct ValidateCase {
  const char* what;
  FieldType type;
  // Matters to patterns: a blank is added to the text only while there is room. "abc" in a field
  // of 4 becomes "abc " and fits "c $"; in a field of 3 it stays "abc" and is rejected.
  int16_t width;
  // Conversion comes before the check and also reaches the variable: "abc" meets "^AB" only as
  // "ABC", and a rejected "1x-abc" is still stored as "1X-ABC".
  bool upperCase;
  // Lets an empty text pass ahead of the other rules: an integer limited to 5 to 10 accepts it and
  // stores 0, outside its own range. Digits and plain text accept an empty text without this.
  bool blankAllowed;
  // The picture for ftPicture, the pattern for ftPattern, and empty in the rows of other types.
  const char* mask;
  Limits limits;
  std::string typed;
  // The variable as text after the run, checked for rejections too, since a rejected entry can
  // still reach the variable: 101 against a limit of 100 is stored as 101.
  const char* stored;
  const char* message;  // nullptr: accepted
};
// GoogleTest finds this overload through the argument's type, so it has to stay in the same
// namespace as ValidateCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.what; }


// A backslash in an expected message stands for a line break in the box, here and in the table.
constexpr const char* kRange1To100 = "Please type a number between\\1 and 100 in this field.";
constexpr const char* kMonthMessage = "Please type the first three letters\\of the name of a month in this field.";
constexpr const char* kPatternError = "That is no valid code.\\Codes end in c.";
// A one and 40 zeros, 1e40, beyond the largest single (about 3.4e38). Both this and the next
// string are built at run time, so they must stay above kCases, which copies them during its own
// initialization.
const std::string k40Digits = "1" + std::string(40, '0');
// 1e39, beyond the largest 6-byte real (about 1.7e38). The variable ends as 0, which lies within
// the row's limits of 0 to 1, so the rejection can't be explained by the stored value.
const std::string k39Digits = "1" + std::string(39, '0');

// For integers the range is checked on the number typed, not on what fits the variable. 70000 is
// stored as 70000 - 65536 = 4464 and 300 in a short integer as 300 - 256 = 44; both results lie
// within their limits, yet both entries are rejected. Text that makes no number, such as "-4-2" or
// "1.2.3", counts as 0 in the variable and is rejected even where 0 is in range.
const ValidateCase kCases[] = {
    // The simple text types.
    {"letters with a digit",
     ftLetters,
     10,
     false,
     false,
     "",
     {},
     "AB1",
     "AB1",
     "Please type only letters of the alphabet in this field."},
    {"letters", ftLetters, 10, false, false, "", {}, "Ab", "Ab", nullptr},
    {"alnum upper-cased", ftAlnum, 10, true, false, "", {}, "ab", "AB", nullptr},
    {"alnum with a blank",
     ftAlnum,
     10,
     false,
     false,
     "",
     {},
     "a b",
     "a b",
     "Please type only letters or digits in this field."},
    {"digits empty without blanks allowed", ftDigits, 10, false, false, "", {}, "", "", nullptr},
    {"digits with a letter", ftDigits, 10, false, false, "", {}, "12a", "12a", "Please type only digits in this field."},
    {"text takes anything", ftText, 10, false, false, "", {}, "a,b!", "a,b!", nullptr},
    {"text empty", ftText, 10, false, false, "", {}, "", "", nullptr},
    // The classes: each character next to the ranges A-Z, a-z and 0-9 is
    // none of them; the upper-case conversion changes a-z alone.
    {"letters: the character before A",
     ftLetters,
     10,
     false,
     false,
     "",
     {},
     "A@",
     "A@",
     "Please type only letters of the alphabet in this field."},
    {"letters: the character after Z",
     ftLetters,
     10,
     false,
     false,
     "",
     {},
     "Z[",
     "Z[",
     "Please type only letters of the alphabet in this field."},
    {"letters: the character before a",
     ftLetters,
     10,
     false,
     false,
     "",
     {},
     "a`",
     "a`",
     "Please type only letters of the alphabet in this field."},
    {"letters: the character after z",
     ftLetters,
     10,
     false,
     false,
     "",
     {},
     "z{",
     "z{",
     "Please type only letters of the alphabet in this field."},
    {"letters at the ends of both ranges", ftLetters, 10, false, false, "", {}, "AZaz", "AZaz", nullptr},
    {"digits: the character before 0",
     ftDigits,
     10,
     false,
     false,
     "",
     {},
     "0/",
     "0/",
     "Please type only digits in this field."},
    {"digits: the character after 9",
     ftDigits,
     10,
     false,
     false,
     "",
     {},
     "9:",
     "9:",
     "Please type only digits in this field."},
    {"digits at the ends of their range", ftDigits, 10, false, false, "", {}, "09", "09", nullptr},
    {"alnum: a character between the digits and the letters",
     ftAlnum,
     10,
     false,
     false,
     "",
     {},
     "9?A",
     "9?A",
     "Please type only letters or digits in this field."},
    {"alnum at the ends of every range", ftAlnum, 10, false, false, "", {}, "AZaz09", "AZaz09", nullptr},
    {"upper case of a-z alone", ftText, 10, true, false, "", {}, "`az{@Z[", "`AZ{@Z[", nullptr},
    // Yes or no.
    {"yes/no y", ftYesNo, 5, true, false, "", {}, "y", "Y", nullptr},
    {"yes/no n", ftYesNo, 5, true, false, "", {}, "n", "N", nullptr},
    {"yes/no empty", ftYesNo, 5, true, false, "", {}, "", "N", "Please type either Y or N in this field."},
    {"yes/no empty, blank allowed", ftYesNo, 5, true, true, "", {}, "", "N", nullptr},
    {"yes/no blank before Y", ftYesNo, 5, true, false, "", {}, " Y", "N", "Please type either Y or N in this field."},
    {"yes/no word", ftYesNo, 5, true, false, "", {}, "yes", "N", "Please type either Y or N in this field."},
    // Integers.
    {"integer with a blank", ftInteger, 10, false, false, "", {1, 100}, "1 000", "1000", kRange1To100},
    {"integer and letters", ftInteger, 10, false, false, "", {1, 100}, "42 abc", "42", nullptr},
    {"integer at the upper limit", ftInteger, 10, false, false, "", {1, 100}, "100", "100", nullptr},
    {"integer above the upper limit", ftInteger, 10, false, false, "", {1, 100}, "101", "101", kRange1To100},
    {"integer at the lower limit", ftInteger, 10, false, false, "", {1, 100}, "1", "1", nullptr},
    {"integer below the lower limit", ftInteger, 10, false, false, "", {1, 100}, "0", "0", kRange1To100},
    {"integer not a number", ftInteger, 10, false, false, "", {1, 100}, "abc", "0", kRange1To100},
    {"integer two signs",
     ftInteger,
     10,
     false,
     false,
     "",
     {-100, 100},
     "-4-2",
     "0",
     "Please type a number between\\-100 and 100 in this field."},
    {"integer empty, blank allowed", ftInteger, 10, false, true, "", {5, 10}, "", "0", nullptr},
    {"integer low 16 bits",
     ftInteger,
     10,
     false,
     false,
     "",
     {},
     "70000",
     "4464",
     "Please type a number between\\-32768 and 32767 in this field."},
    {"short int low 8 bits",
     ftShortInt,
     10,
     false,
     false,
     "",
     {0, 100},
     "300",
     "44",
     "Please type a number between\\0 and 100 in this field."},
    {"short int negative", ftShortInt, 10, false, false, "", {-128, 127}, "-128", "-128", nullptr},
    {"long int beyond 31 bits",
     ftLongInt,
     12,
     false,
     false,
     "",
     {-2147483647, 2147483647},
     "2147483648",
     "0",
     "Please type a number between\\-2147483647 and 2147483647 in this field."},
    {"long int below",
     ftLongInt,
     12,
     false,
     false,
     "",
     {-2147483647, 2147483647},
     "-2147483648",
     "0",
     "Please type a number between\\-2147483647 and 2147483647 in this field."},
    {"long int lowest", ftLongInt, 12, false, false, "", {-2147483647, 2147483647}, "-2147483647", "-2147483647", nullptr},
    {"long int highest", ftLongInt, 12, false, false, "", {-2147483647, 2147483647}, "2147483647", "2147483647", nullptr},
    // Reals.
    {"real out of range",
     ftReal,
     10,
     false,
     false,
     "",
     {0, 0, 0, 10, 2},
     "12.5",
     "12.5000",
     "Please type a number between\\0.00 and 10.00 in this field."},
    {"real in range", ftReal, 10, false, false, "", {0, 0, 0, 10, 2}, "$9.75", "9.7500", nullptr},
    {"double trailing point", ftDouble, 10, false, false, "", {}, "5.", "5.0000", nullptr},
    {"double leading point", ftDouble, 10, false, false, "", {}, ".5", "0.5000", nullptr},
    {"double lone point", ftDouble, 10, false, false, "", {}, ".", "0.0000", nullptr},
    {"double lone minus",
     ftDouble,
     10,
     false,
     false,
     "",
     {0, 0, -1, 1, 1},
     "-",
     "0.0000",
     "Please type a number between\\-1.0 and 1.0 in this field."},
    {"double two points",
     ftDouble,
     10,
     false,
     false,
     "",
     {0, 0, -1, 1, 1},
     "1.2.3",
     "0.0000",
     "Please type a number between\\-1.0 and 1.0 in this field."},
    {"double exponent dropped", ftDouble, 10, false, false, "", {}, "1e2", "12.0000", nullptr},
    {"double empty, blank allowed", ftDouble, 10, false, true, "", {0, 0, 1, 2, 1}, "", "0.0000", nullptr},
    {"double exact bound", ftDouble, 10, false, false, "", {0, 0, 0, 0.25L, 2}, "0.25", "0.2500", nullptr},
    {"double above the upper bound",
     ftDouble,
     10,
     false,
     false,
     "",
     {0, 0, 0, 0.25L, 2},
     "0.26",
     "0.2600",
     "Please type a number between\\0.00 and 0.25 in this field."},
    {"double at the lower bound", ftDouble, 10, false, false, "", {0, 0, -1, 1, 1}, "-1", "-1.0000", nullptr},
    {"double below the lower bound",
     ftDouble,
     10,
     false,
     false,
     "",
     {0, 0, -1, 1, 1},
     "-1.01",
     "-1.0100",
     "Please type a number between\\-1.0 and 1.0 in this field."},
    {"single just above 0.1",
     ftSingle,
     10,
     false,
     false,
     "",
     {0, 0, 0, 0.1L, 1},
     "0.1",
     "0.1000",
     "Please type a number between\\0.0 and 0.1 in this field."},
    {"single too large",
     ftSingle,
     50,
     false,
     false,
     "",
     {0, 0, 0, 1, 0},
     k40Digits,
     "0.0000",
     "Please type a number between\\0 and 1 in this field."},
    {"6-byte real too large",
     ftReal,
     50,
     false,
     false,
     "",
     {0, 0, 0, 1, 0},
     k39Digits,
     "0.0000",
     "Please type a number between\\0 and 1 in this field."},
    // Months.
    {"month lower case", ftMonth, 5, false, false, "", {}, "sep", "9", nullptr},
    {"month upper case", ftMonth, 5, false, false, "", {}, "DEC", "12", nullptr},
    {"month four letters", ftMonth, 5, false, false, "", {}, "Sept", "5", kMonthMessage},
    {"month two letters", ftMonth, 5, false, false, "", {}, "se", "5", kMonthMessage},
    {"month unknown", ftMonth, 5, false, false, "", {}, "xyz", "5", kMonthMessage},
    {"month empty", ftMonth, 5, false, false, "", {}, "", "5", kMonthMessage},
    {"month empty, blank allowed", ftMonth, 5, false, true, "", {}, "", "0", nullptr},
    // Pictures.
    {"picture fits", ftPicture, 10, false, false, "99-AAA", {}, "12-abc", "12-abc", nullptr},
    {"picture sixth character",
     ftPicture,
     10,
     false,
     false,
     "99-AAA",
     {},
     "12-ab1",
     "12-ab1",
     "Please type something of the form \"99-AAA\", where each A can\\be any letter, and 9 can be any "
     "digit."},
    {"picture second character",
     ftPicture,
     10,
     true,
     false,
     "99-AAA",
     {},
     "1x-abc",
     "1X-ABC",
     "Please type something of the form \"99-AAA\", where each A can\\be any letter, and 9 can be any "
     "digit."},
    {"picture length",
     ftPicture,
     10,
     false,
     false,
     "AA",
     {},
     "ABC",
     "ABC",
     "Please type something of the form \"AA\", where each A can be\\any letter."},
    {"picture too short",
     ftPicture,
     10,
     false,
     false,
     "AA",
     {},
     "A",
     "A",
     "Please type something of the form \"AA\", where each A can be\\any letter."},
    // The first line ends at the first blank from position 60 on (above: a
    // blank at 60), not at one before it; the second likewise from twice
    // that position.
    {"picture message: a blank at 59 does not end the line",
     ftPicture,
     10,
     false,
     false,
     "A",
     {},
     "AB",
     "AB",
     "Please type something of the form \"A\", where each A can be any\\letter."},
    {"picture message: a blank at 119 does not end the second line",
     ftPicture,
     10,
     false,
     false,
     "XXXXXA9N?",
     {},
     "X",
     "X",
     "Please type something of the form \"XXXXXA9N?\", where each A\\can be any letter, 9 can be any digit, N can "
     "be any letter or\\digit, and ? can be anything at all."},
    {"picture four clauses",
     ftPicture,
     10,
     false,
     false,
     "A9N?",
     {},
     "A9N",
     "A9N",
     "Please type something of the form \"A9N?\", where each A can be\\any letter, 9 can be any digit, N "
     "can be any letter or digit,\\and ? can be anything at all."},
    {"picture lower-case a is literal",
     ftPicture,
     10,
     false,
     false,
     "a9",
     {},
     "b1",
     "b1",
     "Please type something of the form \"a9\", where each 9 can be\\any digit."},
    {"picture literal a", ftPicture, 10, false, false, "a9", {}, "a1", "a1", nullptr},
    {"picture of literals",
     ftPicture,
     10,
     false,
     false,
     "X-1",
     {},
     "Y-1",
     "Y-1",
     "Please type something of the form \"X-1\"."},
    {"picture empty, blank allowed", ftPicture, 10, false, true, "AA", {}, "", "", nullptr},
    // Patterns.
    {"pattern with its one blank", ftPattern, 8, false, false, "c $", {}, "abc", "abc", nullptr},
    {"pattern one shorter than the field", ftPattern, 4, false, false, "c $", {}, "abc", "abc", nullptr},
    {"pattern as long as the field gets no blank", ftPattern, 3, false, false, "c $", {}, "abc", "abc", kPatternError},
    {"pattern not found", ftPattern, 8, false, false, "c $", {}, "abd", "abd", kPatternError},
    {"pattern upper-cased", ftPattern, 8, true, false, "^AB", {}, "abc", "ABC", nullptr},
    {"pattern empty, blank allowed", ftPattern, 8, false, true, "c $", {}, "", "", nullptr},
    {"pattern empty", ftPattern, 8, false, false, "c $", {}, "", "", kPatternError},
};

class Validate : public FormTest, public testing::WithParamInterface<ValidateCase> {};

// Runs a row through the whole form instead of calling the validation directly, so the keys, the
// stored variable and the message box are checked together.
TEST_P(Validate, StoresAndExplains) {
  const ValidateCase& c = GetParam();
  Variables v;
  // Start values that differ from the results expected, so that an empty text or a real of 0 in
  // the variable shows it was written and not merely left alone.
  v.Text = "old";
  ExtendedToReal48(7, v.Real);
  Field& field = AddField(c.type, 31, 3, c.width, Bind(c.type, v), c.upperCase, c.blankAllowed, "Key", "", 0, 7);
  field.Mask = c.mask;
  // Given to fields of every type, though only pattern rows expect it: a field of another type
  // that showed this text instead of its own message would fail.
  field.ErrorText = kPatternError;
  field.MinInteger = c.limits.MinInteger;
  field.MaxInteger = c.limits.MaxInteger;
  field.MinReal = c.limits.MinReal;
  field.MaxReal = c.limits.MaxReal;
  field.Decimals = c.limits.Decimals;

  // Clear the field, type, Enter; a message is looked at and acknowledged,
  // and the form left with Esc.
  std::vector<KeyCode> keys = std::vector<KeyCode>{console::kcCtrlBackspace} + Typed(c.typed) +
                              std::vector<KeyCode>{console::kcEnter};
  // The order counts: the peek records the screen while the box is still up, the first Esc closes
  // the box, the second leaves the form. Accepted rows get none of these, as Enter in the only
  // field already ends the form.
  if (c.message != nullptr) keys = keys + std::vector<KeyCode>{kcPeek, console::kcEsc, console::kcEsc};
  Press(keys);

  // True after Enter was accepted, false when the form was left with Esc, which is how each
  // rejected row ends.
  EXPECT_EQ(RunForm(), c.message == nullptr);
  // Checked before the branch, so it holds for rejected rows as well.
  EXPECT_EQ(Stored(field, v), c.stored);
  if (c.message == nullptr) {
    EXPECT_TRUE(Peeks().empty());
    return;
  }
  // An assertion that stops the test, because the next line reads the first element.
  ASSERT_EQ(Peeks().size(), 1u);
  const Seen& seen = Peeks()[0];
  SeenMessage shown = MessageOn(seen);
  EXPECT_EQ(shown.Lines, Lines(c.message));
  // Beside the field: the marker left of its first cell, the box below it.
  EXPECT_EQ(seen.CharAt(ScreenX(30), ScreenY(3)), 16);
  EXPECT_GT(shown.Y, ScreenY(3));
}

// GoogleTest requires the generated names to be unique within the suite, so a new row needs a
// description of its own.
INSTANTIATE_TEST_SUITE_P(AllTypes, Validate, testing::ValuesIn(kCases), CaseName<ValidateCase>);

// The text handed in is changed in place as the validation cleans it.
TEST_F(FormTest, TextChangedInPlace) {
  // Calls ValidateField without running a form, to see the text itself after the call, which the
  // variable doesn't always show: a pattern field's "abc" comes back with the added blank, and so
  // does an empty one.
  struct Case {
    FieldType type;
    bool upperCase;
    bool blankAllowed;
    const char* text;
    const char* after;
    bool accepted;
  };
  // "$1,5.0x" loses the dollar sign, the comma and the x, leaving 15.0, within -100 to 100. "1
  // 000" becomes 1000, above the limit of 100, and is cleaned although it is rejected.
  const Case cases[] = {
      {ftAlnum, true, false, "ab", "AB", true},          {ftInteger, false, false, "1 000", "1000", false},
      {ftDouble, false, false, "$1,5.0x", "15.0", true}, {ftPattern, false, false, "abc", "abc ", true},
      {ftPattern, false, true, "", " ", true},           {ftPicture, true, false, "ab", "AB", true},
  };
  Variables v;
  for (const Case& c : cases) {
    Field& field = AddField(c.type, 31, 3, 8, Bind(c.type, v), c.upperCase, c.blankAllowed, "", "", 0, 7);
    field.MaxInteger = 100;
    field.MinReal = -100;
    field.MaxReal = 100;
    field.Mask = c.type == ftPicture ? "AA" : "c $";
    // A fresh copy for each case, since the call changes it; the failure output below prints
    // c.text to show what went in.
    BoundedText<127> text = c.text;
    // Has to be queued before the call: a rejection shows its box from inside ValidateField and
    // waits there for the acknowledgement.
    if (!c.accepted) Press({console::kcEsc});
    EXPECT_EQ(ValidateField(text, field), c.accepted) << c.text;
    EXPECT_EQ(text.Str(), c.after);
  }
}

// What the user resumes editing from after a rejection: the text as the
// validation cleaned it, with the cursor behind it after Tab.
TEST_F(FormTest, RejectedTextStaysAsCleaned) {
  int16_t value = 5;
  // Ten cells wide, columns 31 to 40, the span read back below.
  Field& field = AddField(ftInteger, 31, 3, 10, &value, false, false, "", "", 0, 7);
  field.MinInteger = 1;
  field.MaxInteger = 9;
  // Ctrl-Backspace removes the 5 shown at the start. "1 2x" is cleaned to 12, above the limit of
  // 9, so Tab brings up the box. Here Esc comes before the peek, unlike in the table test, because
  // the field is of interest once the box has gone.
  Press(std::vector<KeyCode>{console::kcCtrlBackspace} + Typed("1 2x") +
        std::vector<KeyCode>{console::kcTab, console::kcEsc, kcPeek, console::kcEsc});
  EXPECT_FALSE(RunForm());
  ASSERT_EQ(Peeks().size(), 1u);
  EXPECT_EQ(Peeks()[0].Text(ScreenY(3), ScreenX(31), ScreenX(40)), "12        ");
  // Two characters remain, so the cursor stands at 31 + 2 = 33.
  EXPECT_EQ(Peeks()[0].CursorX, ScreenX(33));
  // The rejected 12 has replaced the 5, and leaving with Esc doesn't bring the old value back.
  EXPECT_EQ(value, 12);
}

// The range message of a real limit keeps the first 31 characters of its
// fixed-point text.
TEST_F(FormTest, LongRealLimitIsCut) {
  double value = 0;
  Field& field = AddField(ftDouble, 31, 3, 10, &value, false, false, "", "", 0, 7);
  // With no decimals this takes 42 characters, a minus sign and 41 digits, so the cut leaves the
  // sign and 30 digits.
  field.MinReal = -1e40L;
  // Makes the typed 5 too large, which is what brings up the message with both limits.
  field.MaxReal = 1;
  field.Decimals = 0;
  Press(Typed("5") + std::vector<KeyCode>{console::kcEnter, kcPeek, console::kcEsc, console::kcEsc});
  EXPECT_FALSE(RunForm());
  ASSERT_EQ(Peeks().size(), 1u);
  // Taken from FormatReal instead of being written out: 1e40 needs 93 significant bits, so its
  // later digits depend on the precision of long double and need not be zeros.
  std::string low = FormatReal(-1e40L, 0).Str().substr(0, 31);
  EXPECT_EQ(MessageOn(Peeks()[0]).Lines, Lines("Please type a number between\\" + low + " and 1 in this field."));
}

}  // namespace
