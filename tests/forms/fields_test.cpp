// Field registration, the display and edit texts of every type, the 6-byte
// real, the visible band and its scroll bar.
#include <cfloat>
#include <cmath>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/forms/forms_fixture.h"

using namespace forms;
using namespace forms_test;

namespace {

// One row of the parameterised test below. The variable is bound through a function rather than
// stored as a value, because the table is built once before any test runs while the cases share
// the variables below; calling bind inside the test sets the right value just before it is read.
struct DisplayCase {
  const char* what;
  FieldType type;
  int16_t width;
  int16_t decimals;
  bool blankAllowed;
  std::function<FieldVariable()> bind;  // binds a variable holding the value
  const char* display;
  const char* edit;
};
// googletest finds this by argument-dependent lookup and prints the case's name in failure
// messages; without it the parameter would be dumped as raw bytes.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.what; }


// Variables that the cases bind; each case sets the one it uses.
BoundedText<20> text;
bool flag;
int8_t shortInt;
int16_t integer;
int32_t longInt;
Real48 real;
double dbl;
float single;
uint16_t month;

// Captures the variable by reference and the value by copy, so the variable has to outlive the
// returned function, as the namespace-scope ones above do. Table rows with narrow integers name T
// explicitly: a literal such as 42 is an int, and deduction from an int16_t& and an int would
// conflict.
template <class T>
std::function<FieldVariable()> Holding(T& variable, T value) {
  return [&variable, value] {
    variable = value;
    return FieldVariable(&variable);
  };
}
// Real48 has no literal form, so the value is converted each time the case runs. Only about 40
// significant bits survive, which is still ample for 3.14159 shown as 3.14.
std::function<FieldVariable()> HoldingReal(long double value) {
  return [value] {
    ExtendedToReal48(value, real);
    return FieldVariable(&real);
  };
}
// Keeps only the pointer, so pass string literals, which live as long as the program.
std::function<FieldVariable()> HoldingText(const char* value) {
  return [value] {
    text = value;
    return FieldVariable(TextVariable(text));
  };
}

// The display text is right-aligned for numbers but not cut: 12345 in a field of 3 stays "12345",
// and the cut happens on the screen. The edit text has no padding. 0.125 and 2.5 are exact in
// binary and so are real ties, rounded away from zero to 0.13 and -3 with the decimals given;
// 2.675 is stored slightly below its decimal value and gives 2.67. Negative decimals select
// exponent notation. A zero or a "no" turns blank where blanks are allowed, and a variable that
// does not fit the field type gives empty texts.
const DisplayCase kDisplayCases[] = {
    {"text", ftText, 6, 0, false, HoldingText("abc"), "abc", "abc"},
    {"letters", ftLetters, 6, 0, true, HoldingText("Ab"), "Ab", "Ab"},
    {"pattern", ftPattern, 6, 0, false, HoldingText("x y"), "x y", "x y"},
    {"yes", ftYesNo, 1, 0, false, Holding(flag, true), "Y", "Y"},
    {"no", ftYesNo, 1, 0, false, Holding(flag, false), "N", "N"},
    {"no, blank allowed", ftYesNo, 1, 0, true, Holding(flag, false), "", ""},
    {"integer right-aligned", ftInteger, 5, 0, false, Holding<int16_t>(integer, 42), "   42", "42"},
    {"integer zero", ftInteger, 5, 0, false, Holding<int16_t>(integer, 0), "    0", "0"},
    {"integer zero, blank allowed", ftInteger, 5, 0, true, Holding<int16_t>(integer, 0), "", ""},
    {"integer wider than the field", ftInteger, 3, 0, false, Holding<int16_t>(integer, 12345), "12345", "12345"},
    {"integer as wide as the field", ftInteger, 5, 0, false, Holding<int16_t>(integer, 12345), "12345", "12345"},
    {"integer one narrower than the field", ftInteger, 6, 0, false, Holding<int16_t>(integer, 12345), " 12345", "12345"},
    {"short int byte 255", ftShortInt, 4, 0, false, Holding<int8_t>(shortInt, -1), "  -1", "-1"},
    {"long int lowest", ftLongInt, 12, 0, false, Holding<int32_t>(longInt, INT32_MIN), " -2147483648", "-2147483648"},
    {"real two decimals", ftReal, 8, 2, false, HoldingReal(3.14159L), "    3.14", "3.14"},
    {"real no decimals", ftReal, 8, 0, false, HoldingReal(3.14159L), "       3", "3"},
    {"real zero, blank allowed", ftReal, 8, 2, true, HoldingReal(0), "", ""},
    {"real zero", ftReal, 6, 2, false, HoldingReal(0), "  0.00", "0.00"},
    {"double negative", ftDouble, 6, 1, false, Holding(dbl, -2.5), "  -2.5", "-2.5"},
    {"double negative zero", ftDouble, 6, 1, false, Holding(dbl, -0.0), "   0.0", "0.0"},
    {"double tie rounds away", ftDouble, 6, 2, false, Holding(dbl, 0.125), "  0.13", "0.13"},
    {"double negative tie", ftDouble, 6, 0, false, Holding(dbl, -2.5), "    -3", "-3"},
    {"double carry", ftDouble, 6, 1, false, Holding(dbl, 9.96), "  10.0", "10.0"},
    {"double below a tie", ftDouble, 6, 2, false, Holding(dbl, 2.675), "  2.67", "2.67"},
    {"double exponent notation", ftDouble, 3, -1, false, Holding(dbl, -1250.0), "-1.2500000000E+03", "-1.2500000000E+03"},
    {"single", ftSingle, 8, 3, false, Holding(single, 0.1f), "   0.100", "0.100"},
    {"single largest", ftSingle, 1, 0, false, Holding(single, FLT_MAX), "340282346638528859811704183484516925440",
     "340282346638528859811704183484516925440"},
    {"month none", ftMonth, 3, 0, false, Holding<uint16_t>(month, 0), "", ""},
    {"month 1", ftMonth, 3, 0, false, Holding<uint16_t>(month, 1), "Jan", "Jan"},
    {"month 9", ftMonth, 3, 0, false, Holding<uint16_t>(month, 9), "Sep", "Sep"},
    {"month 12", ftMonth, 3, 0, true, Holding<uint16_t>(month, 12), "Dec", "Dec"},
    {"month out of range", ftMonth, 3, 0, false, Holding<uint16_t>(month, 13), "13", "13"},
    {"variable of another kind", ftInteger, 5, 0, false, HoldingText("42"), "", ""},
};

class Display : public FormTest, public testing::WithParamInterface<DisplayCase> {};

// Both texts, and the display text on the screen cut or filled to the width.
TEST_P(Display, Texts) {
  const DisplayCase& c = GetParam();
  // Calling bind here stores the case's value and yields the binding in one step, before any text
  // is asked for.
  Field& field = AddField(c.type, 31, 3, c.width, c.bind(), false, c.blankAllowed, "", "", 0, 7);
  // AddField takes no decimals, so they are set afterwards and before the first formatting call.
  field.Decimals = c.decimals;
  EXPECT_EQ(FieldDisplayText(field).Str(), c.display);
  EXPECT_EQ(FieldEditText(field).Str(), c.edit);
  RedrawFields();
  std::string shown(c.display);
  // resize both cuts and pads: "12345" in width 3 becomes "123", while "abc" in width 6 gets three
  // spaces.
  shown.resize(static_cast<std::size_t>(c.width), ' ');
  Peek();
  EXPECT_EQ(Peeks().back().Text(ScreenY(3), ScreenX(31), ScreenX(31 + c.width - 1)), shown);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, Display, testing::ValuesIn(kDisplayCases), CaseName<DisplayCase>);

// A display text longer than 255 characters keeps its first 255.
TEST(FormatReal, LongTextKeepsItsFirstCharacters) {
  // 1e300 has 301 digits before the point, so the limit of 255 cuts inside the integer part; the
  // second call reaches it with decimals instead, "0.5" plus 252 zeros.
  BoundedText<255> t = FormatReal(1e300L, 0);
  EXPECT_EQ(t.Length(), 255u);
  EXPECT_EQ(t.View().substr(0, 4), "1000");
  BoundedText<255> many = FormatReal(0.5L, 30000);
  EXPECT_EQ(many.Length(), 255u);
  EXPECT_EQ(many.View(), "0.5" + std::string(252, '0'));
}

// A locale whose decimal point is a comma: an installed one, or one built
// with localedef into a temporary directory (named in built, for removal).
bool UseCommaLocale(std::string& built) {
  // With an installed locale nothing is created and built stays empty, which tells the caller
  // there is nothing to remove.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
  char dir[] = "/tmp/forms-locale-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  // Set before localedef runs, so that the caller can remove the directory even when building the
  // locale fails.
  built = dir;
  std::string command = "localedef -i de_DE -f UTF-8 " + built + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // glibc looks for locales in LOCPATH, so the second setlocale can find the one just built.
  setenv("LOCPATH", dir, 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Numbers are written and read the same way whatever the locale says.
TEST_F(FormTest, SameUnderACommaLocale) {
  std::string built;
  bool comma = UseCommaLocale(built);
  if (!built.empty()) std::filesystem::remove_all(built);  // the locale stays loaded
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma";
  // Guards the test itself: with a point as the separator the checks below would pass without
  // proving anything.
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  EXPECT_EQ(FormatReal(-1234.5L, 2).Str(), "-1234.50");
  EXPECT_EQ(FormatReal(1234.5L, -1).Str(), "1.2345000000E+03");
  double value = 0;
  Field& field = AddField(ftDouble, 31, 3, 10, &value, false, false, "", "", 0, 7);
  // The upper limit lets 2.25 through. A locale-dependent parser such as strtod would stop at the
  // point here and read 2.
  field.MaxReal = 10;
  BoundedText<127> text = "2.25";
  EXPECT_TRUE(ValidateField(text, field));
  EXPECT_EQ(value, 2.25);
  // setlocale acts on the whole process, so later tests would otherwise run with the comma.
  std::setlocale(LC_ALL, "C");
}

// The 6-byte real, bit for bit.
struct RealCase {
  // Byte 0 is the exponent plus 129, bytes 1 to 5 hold the fraction from low to high, and the top
  // bit of byte 5 is the sign; the leading one of the mantissa is implied. For 3.0, 0x82 gives 2^1
  // and 0x40 in the last byte adds a half, so 1.5 * 2 = 3.
  std::array<uint8_t, 6> bytes;
  long double value;
};
const RealCase kRealCases[] = {
    {{0x81, 0, 0, 0, 0, 0x00}, 1.0L},
    {{0x81, 0, 0, 0, 0, 0x80}, -1.0L},
    {{0x82, 0, 0, 0, 0, 0x40}, 3.0L},
    {{0x80, 0, 0, 0, 0, 0x00}, 0.5L},
    {{0x84, 0, 0, 0, 0, 0x20}, 10.0L},
    {{0x81, 0x01, 0, 0, 0, 0x00}, 1.0L + std::ldexp(1.0L, -39)},                            // lowest fraction bit
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, std::ldexp(2.0L - std::ldexp(1.0L, -39), 126)},  // largest
    {{0x01, 0, 0, 0, 0, 0x00}, std::ldexp(1.0L, -128)},                                     // smallest
    // 0.1: the fraction 0x4CCCCCCCCD, rounded up in its last bit.
    {{0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}, std::ldexp(1.0L + 0x4CCCCCCCCDLL * std::ldexp(1.0L, -39), -4)},
};

// Exact comparison is right here: each table value fits the 40-bit mantissa, so neither direction
// has to round.
TEST(Real48, ConvertsBitForBit) {
  for (const RealCase& c : kRealCases) {
    Real48 r;
    r.Bytes = c.bytes;
    EXPECT_EQ(Real48ToExtended(r), c.value);
    Real48 back;
    ASSERT_TRUE(ExtendedToReal48(c.value, back));
    EXPECT_EQ(back.Bytes, c.bytes) << static_cast<double>(c.value);
  }
  Real48 tenth;
  ASSERT_TRUE(ExtendedToReal48(0.1L, tenth));
  // Index 8 is the 0.1 row, so rows added to the table belong after it. That row holds the already
  // rounded value; 0.1L carries more bits and exercises the rounding itself.
  EXPECT_EQ(tenth.Bytes, kRealCases[8].bytes);
}

TEST(Real48, EdgesOfItsRange) {
  Real48 r;
  r.Bytes = {0, 1, 2, 3, 4, 0xFF};  // exponent 0: zero, whatever else
  EXPECT_EQ(Real48ToExtended(r), 0.0L);
  // Negative zero loses its sign and is stored as six zero bytes.
  ASSERT_TRUE(ExtendedToReal48(-0.0L, r));
  EXPECT_EQ(r.Bytes, (std::array<uint8_t, 6>{}));
  ASSERT_TRUE(ExtendedToReal48(std::ldexp(1.0L, -140), r));  // too small: zero
  EXPECT_EQ(r.Bytes, (std::array<uint8_t, 6>{}));
  // Rounding up into the next power of two: 2 - 2^-41 becomes 2.
  ASSERT_TRUE(ExtendedToReal48(2.0L - std::ldexp(1.0L, -41), r));
  // The carry clears the fraction and raises the exponent byte from 0x81 to 0x82.
  EXPECT_EQ(r.Bytes, (std::array<uint8_t, 6>{0x82, 0, 0, 0, 0, 0}));
  // Too large, left as it was.
  r.Bytes = {0x81, 0, 0, 0, 0, 0};
  // 2^127 would need the exponent byte 127 + 129 = 256, one more than a byte holds.
  EXPECT_FALSE(ExtendedToReal48(std::ldexp(1.0L, 127), r));
  EXPECT_FALSE(ExtendedToReal48(INFINITY, r));
  EXPECT_FALSE(ExtendedToReal48(NAN, r));
  // One check covers all three refusals: r was preset to 1.0 and none of them may write to it.
  EXPECT_EQ(Real48ToExtended(r), 1.0L);
}

TEST_F(FormTest, RegistrationKeepsTheListAndTheBand) {
  BoundedText<5> a;
  BoundedText<5> b;
  AddTextField(31, 5, 5, a, false, "", "", 0, 7);
  EXPECT_EQ(Form.BandTop, 1);
  EXPECT_EQ(Form.BandHeight, 9999);
  EXPECT_EQ(Form.BandScreenRow, 1);
  EXPECT_EQ(Form.MinFieldRow, 5);
  EXPECT_EQ(Form.MaxFieldRow, 5);
  Form.BandHeight = 3;  // only the first registration resets the band
  SetFormFocus(20, 7);
  // Row 3 is registered after row 5, so the list follows the order of registration, not of rows,
  // while MinFieldRow drops to 3. The overlong help and choice texts are cut to 31 and 127
  // characters.
  Field& second =
      AddField(ftText, 31, 3, 5, TextVariable(b), false, false, std::string(40, 'h'), std::string(200, 'c'), 0, 7);
  EXPECT_EQ(Form.BandHeight, 3);
  EXPECT_EQ(Form.MinFieldRow, 3);
  EXPECT_EQ(Form.MaxFieldRow, 5);
  EXPECT_EQ(Form.FocusColumn, -1);  // a registration cancels the focus request
  EXPECT_EQ(Form.FirstField->Next, &second);
  EXPECT_EQ(second.Prev, Form.FirstField);
  EXPECT_EQ(Form.LastField, &second);
  EXPECT_EQ(second.Next, nullptr);
  EXPECT_EQ(second.HelpKey.Length(), 31u);
  EXPECT_EQ(second.Choices.Length(), 127u);
  // At their bounds the texts are kept whole.
  const std::string help31 = std::string(30, 'h') + "H";
  const std::string choices127 = std::string(126, 'c') + "C";
  const Field& whole = AddField(ftText, 31, 4, 5, TextVariable(b), false, false, help31, choices127, 0, 7);
  EXPECT_EQ(whole.HelpKey.Str(), help31);
  EXPECT_EQ(whole.Choices.Str(), choices127);
  // The reference is still used after another registration, so fields must not move in memory when
  // one is added.
  EXPECT_TRUE(second.Editable);
  EXPECT_FALSE(second.HookEnabled);
  // The wrappers: blanks allowed for texts, width 1 and upper case for yes/no.
  EXPECT_TRUE(Form.FirstField->BlankAllowed);
  bool yes = true;
  AddYesNoField(31, 7, yes, false, "ModifyAuto", "", 0, 7);
  EXPECT_EQ(Form.LastField->Type, ftYesNo);
  EXPECT_EQ(Form.LastField->Width, 1);
  EXPECT_TRUE(Form.LastField->UpperCase);
  EXPECT_FALSE(Form.LastField->BlankAllowed);
}

TEST_F(FormTest, MonthChoices) {
  EXPECT_EQ(Form.MonthChoices.View(),
            "January\\February\\March\\April\\May\\June\\July\\August\\September\\October\\November\\December");
  // 74 letters and 11 separators; each doubled backslash in the literal is one character.
  EXPECT_EQ(Form.MonthChoices.Length(), 85u);
}

TEST_F(FormTest, ScrollIntoViewMovesTheBand) {
  int16_t values[10] = {};
  for (int16_t r = 1; r <= 10; ++r) AddField(ftInteger, 31, r, 3, &values[r - 1], false, false, "", "", 0, 7);
  Form.BandHeight = 5;
  // Each step starts from the band the previous one left, so the order of the list matters.
  struct Step {
    int16_t row;
    int16_t top;
  };
  // After 10: the band shows rows 6 to 10, each edge shown and the rows
  // beyond them scrolled to.
  for (Step s : {Step{7, 3}, Step{2, 2}, Step{4, 2}, Step{10, 6}, Step{6, 6}, Step{5, 5}, Step{9, 5}, Step{10, 6}}) {
    // The band moves only as far as needed. From rows 1 to 5, row 7 becomes the last row, 7 - 5 +
    // 1 = 3; row 2 then lies above and becomes the top; row 4 is inside 2 to 6 and moves nothing.
    ScrollIntoView(s.row);
    EXPECT_EQ(Form.BandTop, s.top) << s.row;
  }
}

TEST_F(FormTest, ScrollBarBesideTheBand) {
  int16_t first = 0;
  int16_t last = 0;
  AddField(ftInteger, 31, 1, 3, &first, false, false, "", "", 0, 7);
  AddField(ftInteger, 31, 40, 3, &last, false, false, "", "", 0, 7);
  Form.BandHeight = 10;
  Form.BandScreenRow = 3;
  struct Thumb {
    int16_t row;
    int16_t thumbRow;  // window row
  };
  // The first and last field rows put the thumb on the ends of the bar, 3 and 12. Row 21 is 20 of
  // 39 steps down, about 4.6 of the bar's nine, and is expected at row 8.
  for (Thumb t : {Thumb{21, 8}, Thumb{1, 3}, Thumb{40, 12}}) {
    DrawScrollBar(t.row);
    Peek();
    const Seen& seen = Peeks().back();
    for (int r = 3; r <= 12; ++r) {
      EXPECT_EQ(seen.CharAt(ScreenX(-1), ScreenY(r)), r == t.thumbRow ? 216 : 179) << t.row << " " << r;
    }
    // The rows just outside the band must stay free of the bar.
    EXPECT_NE(seen.CharAt(ScreenX(-1), ScreenY(2)), 179);
    EXPECT_NE(seen.CharAt(ScreenX(-1), ScreenY(13)), 179);
  }
}

TEST_F(FormTest, NoScrollBarForTheWholeForm) {
  int16_t value = 0;
  AddField(ftInteger, 31, 1, 3, &value, false, false, "", "", 0, 7);
  Peek();
  DrawScrollBar(1);
  Peek();
  // The band still has the height the first registration gave it, so drawing must leave the screen
  // unchanged.
  EXPECT_EQ(Peeks()[0].Cells, Peeks()[1].Cells);
  // 9999 and more is the whole form; a band one row shorter has its bar.
  for (int16_t height : {int16_t{10000}, int16_t{9998}}) {
    // Set after AddField, because the first registration resets the height.
    Form.BandHeight = height;
    Peek();
    DrawScrollBar(1);
    Peek();
    const std::size_t n = Peeks().size();
    // Snapshots accumulate, so the last two are the pair around this call; they must be equal
    // exactly when the height means the whole form.
    EXPECT_EQ(Peeks()[n - 2].Cells == Peeks()[n - 1].Cells, height >= kWholeForm) << height;
  }
}

}  // namespace
