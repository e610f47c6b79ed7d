// Validation: turning the typed text of a field into its value, storing it
// and checking it, with the explaining message beside the field.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "pattern/pattern.h"

namespace forms {

namespace {

// Shows message beside the field at (column, form row) and gives false.
bool Report(int16_t column, int16_t row, std::string_view message) {
  // The scroll has to come first: ScreenRow is asked only afterwards, so the message lands where
  // the row stands once it is in view.
  ScrollIntoView(row);
  dialogs::ShowMessageAt(column, ScreenRow(row), message);
  return false;
}

bool Report(const Field& field, std::string_view message) { return Report(field.Column, field.Row, message); }

// Both limits go into the shared Form.FormMessage, which is overwritten by the next message. The
// "\" after "between" breaks the line in the box. The result is false, so a caller can return it
// directly.
bool ReportRange(const Field& field, std::string_view lower, std::string_view upper) {
  BoundedText<31> low = lower;  // each limit holds at most 31 characters
  BoundedText<31> high = upper;
  Form.FormMessage = "Please type a number between\\";
  Form.FormMessage.Append(low.View());
  Form.FormMessage.Append(" and ");
  Form.FormMessage.Append(high.View());
  Form.FormMessage.Append(" in this field.");
  return Report(field, Form.FormMessage);
}

// An optional "-", digits, optionally "." and digits; at least one digit or
// the point after the sign. Read with correct rounding to extended precision.
bool ReadRealText(std::string_view text, long double& value) {
  std::size_t i = 0;
  std::string normal;
  if (i < text.size() && text[i] == '-') {
    normal += '-';
    ++i;
  }
  std::size_t wholeStart = i;
  while (i < text.size() && console::IsDigit(static_cast<uint8_t>(text[i]))) ++i;
  std::string_view whole = text.substr(wholeStart, i - wholeStart);
  std::string_view fraction;
  bool point = false;
  if (i < text.size() && text[i] == '.') {
    point = true;
    std::size_t fractionStart = ++i;
    while (i < text.size() && console::IsDigit(static_cast<uint8_t>(text[i]))) ++i;
    fraction = text.substr(fractionStart, i - fractionStart);
  }
  if (i != text.size() || (whole.empty() && !point)) return false;
  normal += whole.empty() ? std::string_view("0") : whole;
  normal += '.';
  normal += fraction.empty() ? std::string_view("0") : fraction;
  long double read = 0;
  auto result = std::from_chars(normal.data(), normal.data() + normal.size(), read, std::chars_format::fixed);
  if (result.ec != std::errc() || result.ptr != normal.data() + normal.size()) return false;
  value = read;
  return true;
}

// Stores value rounded to the variable's type; false, with 0 stored, when
// it is too large for that type.
bool StoreReal(const Field& field, long double value) {
  if (auto r = std::get_if<Real48*>(&field.Variable)) {
    if (ExtendedToReal48(value, **r)) return true;
    **r = Real48{};
    return false;
  }
  if (auto d = std::get_if<double*>(&field.Variable)) {
    // The size is compared in extended precision before the cast, because converting a value
    // beyond the range of double is undefined behaviour. The float case below does the same.
    bool fits = std::fabs(value) <= static_cast<long double>(DBL_MAX);
    **d = fits ? static_cast<double>(value) : 0.0;
    return fits;
  }
  if (auto f = std::get_if<float*>(&field.Variable)) {
    bool fits = std::fabs(value) <= static_cast<long double>(FLT_MAX);
    **f = fits ? static_cast<float>(value) : 0.0f;
    return fits;
  }
  // A variable of some other kind gets nothing stored and counts as a success.
  return true;
}

// A value too wide for the variable is cut, not refused: 300 is 0x12C, so an int8_t receives 0x2C,
// which is 44. ValidateField therefore checks the range on the full value.
void StoreInteger(const Field& field, int32_t value) {
  // The low 8, 16 or 32 bits, two's complement.
  if (auto p8 = std::get_if<int8_t*>(&field.Variable)) **p8 = static_cast<int8_t>(value);
  if (auto p16 = std::get_if<int16_t*>(&field.Variable)) **p16 = static_cast<int16_t>(value);
  if (auto p32 = std::get_if<int32_t*>(&field.Variable)) **p32 = value;
}

void StoreText(const Field& field, std::string_view text) {
  if (auto variable = std::get_if<TextVariable>(&field.Variable)) variable->Set(text);
}

bool CharacterFits(FieldType type, uint8_t ch) {
  switch (type) {
    case ftLetters: return console::IsLetter(ch);
    case ftAlnum: return console::IsLetterOrDigit(ch);
    case ftDigits: return console::IsDigit(ch);
    default: return true;
  }
}

bool SameLetterIgnoringCase(char a, char b) { return console::UpperCase(a) == console::UpperCase(b); }

}  // namespace

bool ValidateField(BoundedText<127>& text, Field& field) {
  switch (field.Type) {
    case ftText:
    case ftLetters:
    case ftAlnum:
    case ftDigits:
      if (field.UpperCase) UpCaseText(text);
      StoreText(field, text);
      for (char ch : text) {
        if (!CharacterFits(field.Type, static_cast<uint8_t>(ch))) {
          return Report(field, FieldTypeMessages[static_cast<std::size_t>(field.Type - ftLetters)]);
        }
      }
      return true;

    case ftYesNo: {
      bool yes = text == "Y" || text == "y";
      if (auto flag = std::get_if<bool*>(&field.Variable)) **flag = yes;
      if (yes || text == "N" || text == "n" || (field.BlankAllowed && text.Empty())) return true;
      return Report(field, FieldTypeMessages[3]);
    }

    case ftShortInt:
    case ftInteger:
    case ftLongInt: {
      CleanNumberText(text);
      if (field.BlankAllowed && text.Empty()) {
        StoreInteger(field, 0);
        return true;
      }
      int32_t value = 0;
      // An optional "-" and one or more digits, nothing else, magnitude at
      // most 2147483647: on a cleaned text (digits, "." and "-" only) that
      // is what ParseInteger reads.
      bool number = console::ParseInteger(text, value);
      if (!number) value = 0;
      StoreInteger(field, value);
      if (number && field.MinInteger <= value && value <= field.MaxInteger) return true;
      return ReportRange(field, console::IntegerText(field.MinInteger), console::IntegerText(field.MaxInteger));
    }

    case ftReal:
    case ftDouble:
    case ftSingle: {
      CleanNumberText(text);
      if (field.BlankAllowed && text.Empty()) {
        StoreReal(field, 0.0L);
        return true;
      }
      long double value = 0;
      bool number = ReadRealText(text, value);
      if (!number) value = 0;
      if (!StoreReal(field, value)) number = false;
      // The stored value, in the variable's own precision, against the
      // extended-precision limits.
      long double stored = FieldRealValue(field);
      if (number && field.MinReal <= stored && stored <= field.MaxReal) return true;
      return ReportRange(field, FormatReal(field.MinReal, field.Decimals), FormatReal(field.MaxReal, field.Decimals));
    }

    case ftMonth: {
      auto month = std::get_if<uint16_t*>(&field.Variable);
      if (field.BlankAllowed && text.Empty()) {
        if (month) **month = 0;
        return true;
      }
      if (text.Length() == 3) {
        for (std::size_t m = 0; m < MonthNames.size(); ++m) {
          std::string_view name = MonthNames[m].View();
          if (SameLetterIgnoringCase(text[0], name[0]) && SameLetterIgnoringCase(text[1], name[1]) &&
              SameLetterIgnoringCase(text[2], name[2])) {
            if (month) **month = static_cast<uint16_t>(m + 1);
            return true;
          }
        }
      }
      return Report(field, "Please type the first three letters\\of the name of a month in this field.");
    }

    case ftPicture:
      if (field.UpperCase) UpCaseText(text);
      StoreText(field, text);
      if (field.BlankAllowed && text.Empty()) return true;
      return MatchesPicture(text, field.Mask, field.Column, field.Row);

    case ftPattern:
      if (field.UpperCase) UpCaseText(text);
      StoreText(field, text);
      if (static_cast<int>(text.Length()) < field.Width) text.Append(' ');
      if (field.BlankAllowed && text == " ") return true;
      if (pat::MatchesPattern(text, field.Mask)) return true;
      return Report(field, field.ErrorText);
  }
  return true;
}

bool MatchesPicture(std::string_view text, std::string_view picture, int16_t column, int16_t row) {
  bool fits = text.size() == picture.size();
  for (std::size_t i = 0; fits && i < text.size(); ++i) {
    auto ch = static_cast<uint8_t>(text[i]);
    switch (picture[i]) {
      case 'A': fits = console::IsLetter(ch); break;
      case '9': fits = console::IsDigit(ch); break;
      case 'N': fits = console::IsLetterOrDigit(ch); break;
      case '?': break;
      default: fits = text[i] == picture[i]; break;
    }
  }
  if (fits) return true;

  struct Clause {
    char Mark;
    std::string_view Text;
  };
  static constexpr Clause kClauses[] = {
      {'A', " A can be any letter,"},
      {'9', " 9 can be any digit,"},
      {'N', " N can be any letter or digit,"},
      {'?', " ? can be anything at all,"},
  };
  Form.FormMessage = "Please type something of the form \"";
  Form.FormMessage.Append(picture);
  Form.FormMessage.Append('"');
  std::size_t clauses = 0;
  std::size_t nextToLastEnd = 0;  // length of the message up to that clause's comma
  std::size_t lastEnd = 0;
  for (const Clause& clause : kClauses) {
    if (picture.find(clause.Mark) == std::string_view::npos) continue;
    if (clauses == 0) Form.FormMessage.Append(", where each");
    Form.FormMessage.Append(clause.Text);
    ++clauses;
    nextToLastEnd = lastEnd;
    lastEnd = Form.FormMessage.Length();
  }
  if (clauses == 0) {
    Form.FormMessage.Append('.');
  } else {
    std::string message(Form.FormMessage.View());
    message.back() = '.';
    if (clauses >= 2) message.insert(nextToLastEnd, " and");
    Form.FormMessage = message;
  }
  // The first blank at or after position 60 ends the first line, the first
  // at or after twice that position the second (positions from 1).
  std::size_t i = 60;
  for (int pass = 0; pass < 2; ++pass) {
    while (i <= Form.FormMessage.Length() && Form.FormMessage[i - 1] != ' ') ++i;
    if (i <= Form.FormMessage.Length()) Form.FormMessage[i - 1] = '\\';
    i = 2 * i;
  }
  return Report(column, row, Form.FormMessage);
}

}  // namespace forms
