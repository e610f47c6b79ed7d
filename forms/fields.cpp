// Field records, their registration, the display and edit texts of their
// values, the visible band and its scroll bar.
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms.h"

namespace forms {

// Turns the owner's bound variables into text and paints them in the visible band of the form.
// AddField appends records to a linked list held in this one shared state, and RedrawFields walks
// that list, gets each text through ValueText and places it with ScreenRow. Real values of all
// three widths pass through extended precision, so FormatReal is the one place that rounds them
// for display. InitForms frees every field, so it has to come before registration, and no field
// pointer may be kept across it. ScrollIntoView has to run before DrawScrollBar or any use of
// ScreenRow for a row that may lie outside the band.
FormState Form;

namespace {

// One more than the largest 39-bit fraction; a rounded fraction that reaches it has to carry into
// the exponent.
constexpr uint64_t kFractionUnit = uint64_t{1} << 39;

// text right-aligned in width characters by blanks before it; text itself
// when it is as long as that or longer.
BoundedText<255> RightAligned(std::string_view text, int16_t width) {
  BoundedText<255> result;
  for (int i = static_cast<int>(text.size()); i < width && !result.Full(); ++i) result.Append(' ');
  result.Append(text);
  return result;
}

// The bound integer, widened to 32 bits; false for a variable of another kind.
bool ReadInteger(const Field& field, int32_t& value) {
  // The kind of the bound pointer decides the width read, not field.Type, so an ftInteger field
  // bound to an int8_t reads 8 bits and sign-extends them.
  if (auto p = std::get_if<int8_t*>(&field.Variable)) {
    value = **p;
  } else if (auto p16 = std::get_if<int16_t*>(&field.Variable)) {
    value = **p16;
  } else if (auto p32 = std::get_if<int32_t*>(&field.Variable)) {
    value = **p32;
  } else {
    return false;
  }
  return true;
}

bool IsRealVariable(const Field& field) {
  return std::holds_alternative<Real48*>(field.Variable) || std::holds_alternative<double*>(field.Variable) ||
         std::holds_alternative<float*>(field.Variable);
}

// The texts of a value, shared by the display and edit forms; aligned
// right-aligns numbers in the field's width.
BoundedText<255> ValueText(const Field& field, bool aligned) {
  // The type picks the formatting and the variable's kind must then fit it; a mismatch falls out
  // as the empty text.
  switch (field.Type) {
    case ftText:
    case ftLetters:
    case ftAlnum:
    case ftDigits:
    case ftPicture:
    case ftPattern:
      if (auto text = std::get_if<TextVariable>(&field.Variable)) return text->Get();
      return {};
    case ftYesNo:
      if (auto flag = std::get_if<bool*>(&field.Variable)) {
        if (**flag) return "Y";
        // With blanks allowed, a false flag shows as empty, so the user sees no difference between
        // "no" and "not filled in".
        return field.BlankAllowed ? "" : "N";
      }
      return {};
    case ftShortInt:
    case ftInteger:
    case ftLongInt: {
      int32_t value = 0;
      if (!ReadInteger(field, value)) return {};
      if (field.BlankAllowed && value == 0) return {};
      BoundedText<255> text = console::IntegerText(value);
      return aligned ? RightAligned(text, field.Width) : text;
    }
    case ftReal:
    case ftDouble:
    case ftSingle: {
      if (!IsRealVariable(field)) return {};
      long double value = FieldRealValue(field);
      if (field.BlankAllowed && value == 0) return {};
      BoundedText<255> text = FormatReal(value, field.Decimals);
      return aligned ? RightAligned(text, field.Width) : text;
    }
    case ftMonth:
      if (auto month = std::get_if<uint16_t*>(&field.Variable)) {
        uint16_t m = **month;
        if (m == 0) return {};
        if (m > 12) return console::IntegerText(m);
        // The checks above leave m in 1 to 12, so the index stays in 0 to 11; 9 gives "Sep".
        return MonthNames[m - 1u].View().substr(0, 3);
      }
      return {};
  }
  return {};
}


// True when value (finite) has at most digits digits after the decimal
// point in its exact decimal form, that is at most digits fraction bits.
bool HasFractionDigitsWithin(long double value, int digits) {
  // Each binary fraction bit adds exactly one decimal digit (0.5, 0.25, 0.125), so counting bits
  // counts digits. With digits = 3, 0.125 doubles to 0.25, 0.5 and then 0 after three rounds:
  // true. The bit limit ends the loop early for longer fractions.
  long double fraction = std::fabs(value) - std::trunc(std::fabs(value));
  for (int bits = 0; fraction != 0; ++bits) {
    if (bits >= digits) return false;
    fraction *= 2;  // exact
    fraction -= std::trunc(fraction);
  }
  return true;
}

// Adds one unit of the last digit of a decimal text ("-9.95" to "-9.96",
// "9.9" to "10.0"), keeping its sign.
void IncrementLastDigit(std::string& text) {
  // Works from the right: a 9 becomes 0 and carries on, the point is skipped, and the first other
  // digit takes the carry and ends the walk.
  std::size_t i = text.size();
  while (i > 0) {
    --i;
    char& ch = text[i];
    if (ch == '.') continue;
    if (ch == '-') {
      // Reaching the sign means every digit was 9, so the new leading 1 goes just behind it:
      // "-9.9" becomes "-10.0".
      text.insert(i + 1, 1, '1');
      return;
    }
    if (ch != '9') {
      ++ch;
      return;
    }
    ch = '0';
  }
  text.insert(0, 1, '1');
}

}  // namespace

long double Real48ToExtended(const Real48& real) {
  const auto& b = real.Bytes;
  if (b[0] == 0) return 0.0L;
  uint64_t fraction = b[5] & 0x7Fu;
  for (int i = 4; i >= 1; --i) fraction = (fraction << 8) | b[static_cast<std::size_t>(i)];
  // 40 significant bits: exact in extended precision.
  long double magnitude =
      std::ldexp(1.0L + std::ldexp(static_cast<long double>(fraction), -39), static_cast<int>(b[0]) - 129);
  return (b[5] & 0x80u) ? -magnitude : magnitude;
}

bool ExtendedToReal48(long double value, Real48& real) {
  // Rejected before anything is written, since frexp gives no usable exponent for these.
  if (std::isnan(value) || std::isinf(value)) return false;
  if (value == 0) {
    real = Real48{};
    return true;
  }
  bool negative = std::signbit(value);
  int exponent = 0;
  // |value| = m * 2^exponent, m in [0.5, 1), so |value| = 2m * 2^(exponent - 1).
  long double m = std::frexp(std::fabs(value), &exponent);
  long double scaled = std::ldexp(2.0L * m - 1.0L, 39);  // the fraction, in [0, 2^39)
  long double whole = std::floor(scaled);
  long double rest = scaled - whole;
  auto fraction = static_cast<uint64_t>(whole);
  // A tie goes up only from an odd fraction, which leaves the last bit even.
  if (rest > 0.5L || (rest == 0.5L && (fraction & 1u) != 0)) ++fraction;
  // The power of two is exponent - 1 and the bias 129, hence + 128. For 1.0, frexp gives 0.5 and
  // exponent 1, so the byte is 129.
  int biased = exponent + 128;
  // Rounding up to 2^39 means the significand became 2.0, stored as fraction 0 with the next
  // exponent. This has to precede the range checks, because the carry can push 255 out of range or
  // lift 0 into it.
  if (fraction == kFractionUnit) {
    fraction = 0;
    ++biased;
  }
  if (biased > 255) return false;
  if (biased < 1) {
    real = Real48{};
    return true;
  }
  real.Bytes[0] = static_cast<uint8_t>(biased);
  for (std::size_t i = 1; i <= 5; ++i) {
    real.Bytes[i] = static_cast<uint8_t>(fraction & 0xFFu);
    fraction >>= 8;
  }
  // The fraction is below 2^39, so bit 7 of byte 5 is still clear and free for the sign.
  if (negative) real.Bytes[5] = static_cast<uint8_t>(real.Bytes[5] | 0x80u);
  return true;
}

long double FieldRealValue(const Field& field) {
  if (auto r = std::get_if<Real48*>(&field.Variable)) return Real48ToExtended(**r);
  if (auto d = std::get_if<double*>(&field.Variable)) return **d;
  if (auto f = std::get_if<float*>(&field.Variable)) return **f;
  return 0.0L;
}

BoundedText<255> FormatReal(long double value, int16_t decimals) {
  if (value == 0) value = 0.0L;  // no sign for a negative zero
  // Written in full first, so that the first 255 characters of a longer
  // text are those of the correctly rounded value.
  std::string text(5016 + static_cast<std::size_t>(decimals < 0 ? 0 : decimals), '\0');
  char* first = text.data();
  char* last = first + text.size();
  if (decimals < 0) {
    auto result = std::to_chars(first, last, value, std::chars_format::scientific, 10);
    // to_chars writes no terminator; the text ends at the returned pointer.
    text.resize(static_cast<std::size_t>(result.ptr - first));
    for (char& ch : text) {
      if (ch == 'e') ch = 'E';
    }
  } else if (std::isfinite(value) && HasFractionDigitsWithin(value, decimals + 1)) {
    // Exact in decimals + 1 digits: a final 5 is a tie, which rounds away
    // from zero (2.5 shows as 3, 0.125 as 0.13).
    auto result = std::to_chars(first, last, value, std::chars_format::fixed, decimals + 1);
    text.resize(static_cast<std::size_t>(result.ptr - first));
    // With at most decimals + 1 fraction bits, the extra digit can only be 0 or 5, so dropping it
    // is either exact or a tie. For 2.5 with no decimals, "2.5" loses the 5 and the point, and "2"
    // is raised to "3".
    bool tie = text.back() == '5';
    text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (tie) IncrementLastDigit(text);
  } else {
    // No tie can reach this branch, so rounding to nearest settles the digits; infinities and NaN
    // also come here.
    auto result = std::to_chars(first, last, value, std::chars_format::fixed, decimals);
    text.resize(static_cast<std::size_t>(result.ptr - first));
  }
  return BoundedText<255>(text);
}

bool SetChoiceProcedure(int32_t index, console::HotKeyProc proc) {
  if (index < 0 || index >= kChoiceProcedureCount) return false;
  Form.ChoiceProcedures[static_cast<std::size_t>(index)] = proc;
  return true;
}

console::HotKeyProc ChoiceProcedure(int32_t index) {
  if (index < 0 || index >= kChoiceProcedureCount) return nullptr;
  return Form.ChoiceProcedures[static_cast<std::size_t>(index)];
}

void InitForms() {
  // Destroys the owned fields, so references returned by AddField dangle from here on. The month
  // list is built afterwards because this assignment empties it.
  Form = FormState{};
  for (std::size_t i = 0; i < MonthNames.size(); ++i) {
    if (i > 0) Form.MonthChoices.Append('\\');
    Form.MonthChoices.Append(MonthNames[i].View());
  }
}

Field& AddField(FieldType type, int16_t column, int16_t row, int16_t width, FieldVariable variable, bool upperCase,
                bool blankAllowed, std::string_view helpKey, std::string_view choices, uint8_t foreground,
                uint8_t background) {
  Form.Fields.push_back(std::make_unique<Field>());
  Field& field = *Form.Fields.back();
  if (Form.FirstField == nullptr) {
    Form.FirstField = &field;
    Form.BandTop = 1;
    Form.BandHeight = kWholeForm;
    Form.BandScreenRow = 1;
    Form.MinFieldRow = row;
    Form.MaxFieldRow = row;
  } else {
    field.Prev = Form.LastField;
    Form.LastField->Next = &field;
    if (row < Form.MinFieldRow) Form.MinFieldRow = row;
    if (row > Form.MaxFieldRow) Form.MaxFieldRow = row;
  }
  field.Type = type;
  field.Column = column;
  field.Row = row;
  field.Width = width;
  field.Variable = variable;
  field.UpperCase = upperCase;
  field.BlankAllowed = blankAllowed;
  field.HelpKey = helpKey;
  field.Choices = choices;
  field.Foreground = foreground;
  field.Background = background;
  field.HookEnabled = false;
  field.Editable = true;
  Form.FocusColumn = -1;
  Form.LastField = &field;
  return field;
}

void AddTextField(int16_t column, int16_t row, int16_t width, TextVariable variable, bool upperCase,
                  std::string_view helpKey, std::string_view choices, uint8_t foreground, uint8_t background) {
  AddField(ftText, column, row, width, variable, upperCase, true, helpKey, choices, foreground, background);
}

void AddLettersField(int16_t column, int16_t row, int16_t width, TextVariable variable, bool upperCase,
                     std::string_view helpKey, std::string_view choices, uint8_t foreground, uint8_t background) {
  AddField(ftLetters, column, row, width, variable, upperCase, true, helpKey, choices, foreground, background);
}

void AddAlnumField(int16_t column, int16_t row, int16_t width, TextVariable variable, bool upperCase,
                   std::string_view helpKey, std::string_view choices, uint8_t foreground, uint8_t background) {
  AddField(ftAlnum, column, row, width, variable, upperCase, true, helpKey, choices, foreground, background);
}

void AddYesNoField(int16_t column, int16_t row, bool& variable, bool blankAllowed, std::string_view helpKey,
                   std::string_view choices, uint8_t foreground, uint8_t background) {
  AddField(ftYesNo, column, row, 1, &variable, true, blankAllowed, helpKey, choices, foreground, background);
}

void SetFormFocus(int16_t column, int16_t row) {
  // Only records the request; the run loop takes it up at its next turn, and a negative column
  // counts as none.
  Form.FocusColumn = column;
  Form.FocusRow = row;
}

BoundedText<255> FieldDisplayText(const Field& field) { return ValueText(field, true); }

BoundedText<255> FieldEditText(const Field& field) { return ValueText(field, false); }

// With BandTop 5 and BandScreenRow 2, form row 7 lands on window row 4. Rows outside the band are
// not clipped.
int16_t ScreenRow(int16_t row) { return console::Add16(row - Form.BandTop, Form.BandScreenRow); }

void ScrollIntoView(int16_t row) {
  if (row < Form.BandTop) {
    Form.BandTop = row;
    RedrawFields();
  } else if (row >= Form.BandTop + Form.BandHeight) {
    // Scrolls just far enough to make row the last one shown: for height 10 and row 12 the top
    // becomes 3, showing rows 3 to 12.
    Form.BandTop = static_cast<int16_t>(row - Form.BandHeight + 1);
    RedrawFields();
  }
}

void RedrawFields() {
  for (Field* field = Form.FirstField; field != nullptr; field = field->Next) {
    if (field->Row < Form.BandTop || field->Row >= Form.BandTop + Form.BandHeight) continue;
    BoundedText<255> text = FieldDisplayText(*field);
    console::SetColors(field->Foreground, field->Background);
    console::WriteField(field->Column, ScreenRow(field->Row), field->Width, text);
  }
}

void DrawScrollBar(int16_t row) {
  if (Form.BandHeight >= kWholeForm) return;
  console::ColorPair frame = console::GetColors(-1, 0);
  console::SetColors(frame.Foreground, frame.Background);
  // Repaints the whole bar first, which wipes the thumb left by an earlier call.
  for (int r = Form.BandScreenRow + Form.BandHeight - 1; r >= Form.BandScreenRow; --r) {
    console::PutChar(-1, static_cast<int16_t>(r), 179);
  }
  // Counts both end rows; the lower limit of 1 keeps the division below from dividing by zero.
  int32_t span = int32_t{Form.MaxFieldRow} - Form.MinFieldRow + 1;
  if (span < 1) span = 1;
  // Scales the row's offset in the form to the band. For form rows 1 to 40, height 10 and
  // BandScreenRow 3, row 1 gives 3, row 21 gives 20 * 10 / 40 + 3 = 8, and row 40 gives 12, the
  // band's last row. Multiplying before dividing keeps the precision.
  int32_t thumb = (int32_t{row} - Form.MinFieldRow) * Form.BandHeight / span + Form.BandScreenRow;
  console::PutChar(-1, static_cast<int16_t>(thumb), 216);
}

}  // namespace forms
