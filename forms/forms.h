// The form engine: a data-entry form of typed, validated fields in the
// current window.
//
// A form is the list of fields registered with AddField (or one of its
// wrappers), in registration order. Each field is bound to a variable of the
// form's owner, sits at a fixed cell of the current window, and has one of
// fourteen types that decide how its value is shown (FieldDisplayText), how
// it is offered for editing (FieldEditText) and how a typed text is checked
// and stored (ValidateField). RunForm takes the user from field to field.
//
// The engine holds one form at a time; its state (Form, below) is open to
// the form's owner, who may read and set it (for instance Form.BandHeight
// and Form.BandScreenRow for a scrolling band, after registering the first
// field).
//
// Numbers are read and written by the engine itself, the same way whatever
// the host's locale: "-" for the sign, "." for the decimal point, digits
// 0-9, nothing else.
//
// Decisions where the field types leave room:
//   - A bound variable whose kind does not fit the field's type (a text
//     variable for an ftInteger field, say) binds nothing: the field shows
//     the empty text and nothing is stored. The number types store at the
//     width of the variable they are given, so an ftInteger field bound to
//     an 8-bit variable stores the low 8 bits.
//   - A fixed-point text longer than the 255 characters of a display text
//     keeps its first 255 characters (as every bounded text does); a range
//     limit in a message keeps its first 31.
//   - Decimals below 0 means exponent notation: one digit, ".", ten digits,
//     "E", the exponent's sign and at least two digits (-1.2500000000E+03).
//   - A real entry too large for the bound variable's type (beyond about
//     1.7E+38 for the 6-byte real and the single, 1.7E+308 for the double)
//     counts as no number: 0 is stored and the range message is shown. An
//     entry too small for the 6-byte real stores zero.
//   - A month number outside 0..12 shows as its decimal number.
//   - The picture message for a picture without any of "A", "9", "N" and
//     "?" ends with the quoted picture and a full stop.
//   - A Choices text that reads as a whole number (ParseInteger) is the
//     index of a procedure in the table of ChoiceProcedures; while such a
//     field is edited, F2 runs that procedure. An index with no procedure
//     binds nothing, and F2 then does nothing on that field (the number is
//     a handle, never a list to open).
//   - RunForm with no registered field returns true at once, drawing
//     nothing and leaving the focus request as it is.
//   - After an after-field procedure refuses a value, the next edit starts
//     from the bound variable (which the procedure may have corrected), once:
//     a text then chosen from the list, or typed and rejected by the
//     validation, is kept for the edit after it. The procedure is called
//     after every edit until it agrees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "console/bounded_text.h"
#include "console/console.h"

namespace forms {

using console::BoundedText;
using console::KeyCode;

enum FieldType : int16_t {
  ftText = 0,      // any characters
  ftLetters = 1,   // A-Z, a-z
  ftAlnum = 2,     // letters and digits
  ftDigits = 3,    // 0-9
  ftYesNo = 4,     // Y or N
  ftShortInt = 5,  // signed 8-bit
  ftInteger = 6,   // signed 16-bit
  ftLongInt = 7,   // signed 32-bit
  ftReal = 8,      // 6-byte real
  ftDouble = 9,    // IEEE 754 double
  ftSingle = 10,   // IEEE 754 single
  ftMonth = 11,    // 0 (none) or 1..12
  ftPicture = 12,  // text fitting Mask as a picture
  ftPattern = 13,  // text in which Mask, a pattern, is found
};

// The 6-byte real: byte 0 the power-of-two exponent biased by 129 (0 means
// zero whatever the other bytes hold); bytes 1 to 5 a 39-bit fraction, byte
// 1 its lowest 8 bits, byte 5 its highest 7 in bits 0 to 6; bit 7 of byte 5
// the sign. The value is +-(1 + fraction / 2^39) * 2^(exponent - 129).
struct Real48 {
  std::array<uint8_t, 6> Bytes{};
};

// Exact: every 6-byte real is an extended-precision value.
long double Real48ToExtended(const Real48& real);
// Rounds to the nearest 6-byte real (ties to even). False, with real left
// as it was, when the value is too large for it (or not a number); a value
// too small for it becomes zero.
bool ExtendedToReal48(long double value, Real48& real);

// A caller's text variable, of any bound: what a text-like field edits.
class TextVariable {
 public:
  template <std::size_t N>
  TextVariable(BoundedText<N>& text)  // NOLINT(google-explicit-constructor)
      : object_(&text), get_(&GetText<N>), set_(&SetText<N>) {}

  std::string_view Get() const { return get_(object_); }
  // Stores text cut to the variable's bound.
  void Set(std::string_view text) const { set_(object_, text); }

 private:
  template <std::size_t N>
  static std::string_view GetText(const void* object) {
    return static_cast<const BoundedText<N>*>(object)->View();
  }
  template <std::size_t N>
  static void SetText(void* object, std::string_view text) {
    static_cast<BoundedText<N>*>(object)->Assign(text);
  }

  void* object_;
  std::string_view (*get_)(const void*);
  void (*set_)(void*, std::string_view);
};

// The variable a field is bound to; its kind follows from the field's type:
// text for types 0 to 3, 12 and 13; bool for ftYesNo; int8_t, int16_t and
// int32_t for ftShortInt, ftInteger and ftLongInt; Real48, double and float
// for ftReal, ftDouble and ftSingle; uint16_t for ftMonth.
using FieldVariable =
    std::variant<std::monostate, TextVariable, bool*, int8_t*, int16_t*, int32_t*, Real48*, double*, float*, uint16_t*>;

// Called after a field was accepted with the field's Column and Row and the
// key that ended the edit; true accepts the field, false keeps the user on
// it. It may change bound variables and call SetFormFocus.
using AfterFieldHook = bool (*)(int16_t column, int16_t row, KeyCode key);

struct Field {
  Field* Next = nullptr;  // next in registration order; none for the last
  Field* Prev = nullptr;  // previous; none for the first
  FieldType Type = ftText;
  int16_t Column = 0;    // first cell, current window's interior coordinates
  int16_t Row = 0;       // form row; shown on window row Row - BandTop + BandScreenRow
  int16_t Width = 0;     // cells; 1 to 63 for an editable field
  int16_t Decimals = 0;  // digits after the point, types 8 to 10
  FieldVariable Variable;
  bool UpperCase = false;     // types 0 to 3, 12, 13: stored in upper case
  bool BlankAllowed = false;  // empty entry stores zero; zero shows empty
  int32_t MinInteger = 0;     // types 5 to 7
  int32_t MaxInteger = 0;
  long double MinReal = 0;  // types 8 to 10
  long double MaxReal = 0;
  BoundedText<63> Mask;        // picture (ftPicture) or pattern (ftPattern)
  BoundedText<127> ErrorText;  // message when an ftPattern field does not match
  BoundedText<31> HelpKey;     // current help key while the field is visited
  BoundedText<127> Choices;    // F2 list ("\" between items), or a procedure index
  uint8_t Foreground = 0;
  uint8_t Background = 0;
  bool HookEnabled = false;             // AfterField is called
  AfterFieldHook AfterField = nullptr;  // none agrees to every value
  bool Editable = true;                 // false: display-only, the cursor only visits it
};

// ---------------------------------------------------------------------------
// State of the one form the engine holds
// ---------------------------------------------------------------------------

inline constexpr int16_t kWholeForm = 9999;

inline constexpr std::array<BoundedText<31>, 12> MonthNames = {"January",   "February", "March",    "April",
                                                               "May",       "June",     "July",     "August",
                                                               "September", "October",  "November", "December"};

// Procedures that F2 runs on a field whose Choices is their index.
inline constexpr int kChoiceProcedureCount = 16;

// Everything the engine keeps for its one form; InitForms resets all of it.
struct FormState {
  Field* FirstField = nullptr;
  Field* LastField = nullptr;
  int16_t MinFieldRow = 0;
  int16_t MaxFieldRow = 0;
  int16_t BandTop = 1;              // first form row shown
  int16_t BandHeight = kWholeForm;  // form rows shown; 9999 or more: all, no scroll bar
  int16_t BandScreenRow = 1;        // window row showing form row BandTop
  int16_t FocusColumn = -1;         // where the next RunForm starts; -1 no request
  int16_t FocusRow = 0;
  // The twelve month names joined by "\": a ready-made list for an ftMonth
  // field.
  BoundedText<255> MonthChoices;
  // Where the range and picture messages are built.
  BoundedText<255> FormMessage;
  // The text of the field being visited: edited in place, validated, and
  // replaced by a choice from the field's list.
  BoundedText<127> EditText;
  std::array<console::HotKeyProc, kChoiceProcedureCount> ChoiceProcedures{};
  // The fields, owned here from registration until InitForms.
  std::vector<std::unique_ptr<Field>> Fields;
};

extern FormState Form;

// Binds index (0 to kChoiceProcedureCount - 1) to proc (nullptr unbinds);
// false for an index outside the table.
bool SetChoiceProcedure(int32_t index, console::HotKeyProc proc);
// The procedure of index, or nullptr.
console::HotKeyProc ChoiceProcedure(int32_t index);

// ---------------------------------------------------------------------------
// Fields and display
// ---------------------------------------------------------------------------

// Empties the field list (freeing the fields), the choice procedure table
// and the focus request, resets the band, and builds MonthChoices.
void InitForms();

// Registers a field at the end of the list. Sets HookEnabled false and
// Editable true; the members the type needs beyond these (Decimals, the
// limits, Mask, ErrorText, AfterField) are zero until the caller sets them.
// HelpKey keeps its first 31 characters, Choices its first 127. Cancels any
// focus request. The field lives until InitForms.
Field& AddField(FieldType type, int16_t column, int16_t row, int16_t width, FieldVariable variable, bool upperCase,
                bool blankAllowed, std::string_view helpKey, std::string_view choices, uint8_t foreground,
                uint8_t background);
void AddTextField(int16_t column, int16_t row, int16_t width, TextVariable variable, bool upperCase,
                  std::string_view helpKey, std::string_view choices, uint8_t foreground, uint8_t background);
void AddLettersField(int16_t column, int16_t row, int16_t width, TextVariable variable, bool upperCase,
                     std::string_view helpKey, std::string_view choices, uint8_t foreground, uint8_t background);
void AddAlnumField(int16_t column, int16_t row, int16_t width, TextVariable variable, bool upperCase,
                   std::string_view helpKey, std::string_view choices, uint8_t foreground, uint8_t background);
void AddYesNoField(int16_t column, int16_t row, bool& variable, bool blankAllowed, std::string_view helpKey,
                   std::string_view choices, uint8_t foreground, uint8_t background);

// The next RunForm starts at the field at (column, row), or at the first
// field if there is none there.
void SetFormFocus(int16_t column, int16_t row);

// The value as shown (numbers right-aligned in Width) and as offered for
// editing (no leading blanks).
BoundedText<255> FieldDisplayText(const Field& field);
BoundedText<255> FieldEditText(const Field& field);

// The window row on which form row is shown: row - BandTop + BandScreenRow.
int16_t ScreenRow(int16_t row);
// Scrolls the band so that form row is shown, redrawing on a change.
void ScrollIntoView(int16_t row);
// Writes every field of the band in its display form.
void RedrawFields();
// Draws the scroll bar in the left frame column beside the band, its thumb
// at row's place in the form; nothing for a whole-form band.
void DrawScrollBar(int16_t row);

// The value of a real field's variable in extended precision (0 for an
// unbound or unfit variable).
long double FieldRealValue(const Field& field);

// value in fixed-point notation with decimals digits after the point (no
// point for 0; exponent notation below 0), "-" before a negative value, no
// leading blanks; cut to 255 characters. The digits are those of the value
// exactly as held, rounded to the nearest; an exact half rounds away from
// zero (0.125 with two decimals is 0.13, 2.5 with none is 3), while 2.675,
// held as a binary value just below it, gives 2.67.
BoundedText<255> FormatReal(long double value, int16_t decimals);

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

// The messages of the simple types, ftLetters to ftYesNo.
inline constexpr std::array<std::string_view, 4> FieldTypeMessages = {
    "Please type only letters of the alphabet in this field.",
    "Please type only letters or digits in this field.",
    "Please type only digits in this field.",
    "Please type either Y or N in this field.",
};

// Cleans text where the type asks for it (upper case, number characters),
// stores the value into the bound variable and checks it. On a rejection the
// message is shown beside the field (which is scrolled into view first) and
// waits for Esc; the result is then false. The variable is written in either
// case, except for an ftMonth field whose text names no month.
bool ValidateField(BoundedText<127>& text, Field& field);

// True when text fits the picture ("A" letter, "9" digit, "N" letter or
// digit, "?" anything, other characters themselves); otherwise shows the
// picture message beside the field at (column, form row) and returns false.
bool MatchesPicture(std::string_view text, std::string_view picture, int16_t column, int16_t row);

// a-z to A-Z, in place.
template <std::size_t N>
void UpCaseText(BoundedText<N>& text) {
  for (std::size_t i = 0; i < text.Length(); ++i) text[i] = console::UpperCase(text[i]);
}

// Keeps only the digits, "." and "-", in their order.
template <std::size_t N>
void CleanNumberText(BoundedText<N>& text) {
  BoundedText<N> kept;
  for (char ch : text) {
    if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') kept.Append(ch);
  }
  text = kept;
}

// ---------------------------------------------------------------------------
// The run loop
// ---------------------------------------------------------------------------

// Runs the form until Enter (typed, or produced by F3) is accepted on the
// last field, or Esc; true unless it was left with Esc. Afterwards the focus
// request names the field visited last, so a new run resumes there.
bool RunForm();

}  // namespace forms
