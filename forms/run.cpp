// The form run loop: visiting the fields one at a time, editing, validating
// and moving between them.
#include "dialogs/dialogs.h"
#include "forms/forms.h"

namespace forms {

namespace {

using console::kcDown;
using console::kcEnd;
using console::kcEnter;
using console::kcEsc;
using console::kcF2;
using console::kcF3;
using console::kcFieldFull;
using console::kcLeft;
using console::kcPgDn;
using console::kcPgUp;
using console::kcRight;
using console::kcShiftTab;
using console::kcTab;
using console::kcUp;

int16_t ScreenRow(const Field& field) {
  return static_cast<int16_t>(field.Row - Form.BandTop + Form.BandScreenRow);
}

// The F2 procedure a field's Choices designates, if it reads as a number.
bool ChoicesIsHandle(const Field& field, console::HotKeyProc& proc) {
  int32_t index = 0;
  if (!console::ParseInteger(field.Choices, index)) return false;
  proc = ChoiceProcedure(index);
  return true;
}

// Squared distance from a to b, column ranges that overlap counting as no
// horizontal distance. Wide enough for any two 16-bit places: a square of
// 32-bit differences would wrap round for fields more than 46340 apart.
int64_t Distance(const Field& a, const Field& b) {
  int64_t h = 0;
  bool overlap = (b.Column >= a.Column && a.Column + a.Width > b.Column) ||
                 (a.Column >= b.Column && b.Column + b.Width > a.Column);
  if (!overlap) {
    if (b.Column > a.Column) {
      h = b.Column - (a.Column + a.Width - 1);
    } else {
      h = a.Column - (b.Column + b.Width - 1);
    }
  }
  int64_t v = int64_t{a.Row} - b.Row;
  return h * h + v * v;
}

// The nearest field after (forward) or before the current one in list
// order; of equally near ones the first met; none beyond distance 998.
Field* NearestField(Field* current, bool forward) {
  Field* best = nullptr;
  int64_t bestDistance = 999;
  for (Field* b = forward ? current->Next : current->Prev; b != nullptr;
       b = forward ? b->Next : b->Prev) {
    int64_t d = Distance(*current, *b);
    if (d < bestDistance) {
      best = b;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

bool RunForm() {
  if (Form.FirstField == nullptr) return true;

  RedrawFields();
  Field* current = Form.FirstField;
  bool accepted = true;
  bool done = false;
  bool finishing = false;
  bool rejectedByProcedure = false;
  bool chosenFromList = false;
  // The after-field procedure refused in the visit just ended: the next
  // edit starts from the bound variable, which the procedure may have
  // corrected. Only then: what that edit gives (a text that fails
  // validation, a choice from the list) is kept like any other.
  bool refusedJustNow = false;
  int16_t listItem = 1;
  int16_t lastColumn = current->Column;
  int16_t lastRow = current->Row;
  KeyCode key = 0;

  while (!done) {
    if (Form.FocusColumn >= 0) {
      Field* found = Form.FirstField;
      for (Field* f = Form.FirstField; f != nullptr; f = f->Next) {
        if (f->Column == Form.FocusColumn && f->Row == Form.FocusRow) {
          found = f;
          break;
        }
      }
      current = found;
      Form.FocusColumn = -1;
    }
    Field& field = *current;

    if (accepted || refusedJustNow) Form.EditText = FieldEditText(field);
    if (accepted || listItem == 0) listItem = 1;
    lastColumn = field.Column;
    lastRow = field.Row;

    if (finishing) {
      key = kcEnter;
    } else {
      ScrollIntoView(field.Row);
      DrawScrollBar(field.Row);
      dialogs::SetHelpKey(field.HelpKey);
      if (field.Editable) {
        console::SetColors(field.Foreground, field.Background);
        console::HotKeyProc proc = nullptr;
        bool bound = ChoicesIsHandle(field, proc) && proc != nullptr && console::AddHotKey(kcF2, proc);
        key = console::EditLine(field.Column, ScreenRow(field), field.Width, Form.EditText);
        if (bound) console::RemoveHotKey(kcF2);
      } else {
        console::PlaceCursor(field.Column, ScreenRow(field));
        console::ShowNormalCursor();
        key = console::ReadKeyCode();
        console::HideCursor();
        if (key == kcLeft) key = kcShiftTab;
        if (key == kcRight) key = kcTab;
      }
    }

    if (!field.Editable) {
      accepted = true;
    } else if (key == kcF2 || key == kcEsc) {
      accepted = false;
    } else {
      accepted = ValidateField(Form.EditText, field);
    }

    refusedJustNow = false;
    if (field.Editable && accepted && !finishing) {
      Form.EditText = FieldDisplayText(field);
      console::SetColors(field.Foreground, field.Background);
      console::WriteField(field.Column, ScreenRow(field), field.Width, Form.EditText);
      if (field.HookEnabled && (console::FieldChanged() || rejectedByProcedure || chosenFromList)) {
        accepted = field.AfterField == nullptr || field.AfterField(field.Column, field.Row, key);
        rejectedByProcedure = !accepted;
        refusedJustNow = !accepted;
      }
    } else if (!field.Editable) {
      rejectedByProcedure = false;
    }
    chosenFromList = false;

    switch (key) {
      case kcTab:
      case kcFieldFull:
        if (accepted && field.Next != nullptr) {
          current = field.Next;
        } else {
          console::PushKey(kcEnd);
        }
        break;
      case kcShiftTab:
        if (accepted && field.Prev != nullptr) {
          current = field.Prev;
          console::PushKey(kcEnd);
        }
        break;
      case kcEnter:
        if (accepted) {
          if (field.Next != nullptr) {
            current = field.Next;
          } else {
            done = true;
          }
        }
        break;
      case kcDown:
        if (accepted) {
          if (Field* next = NearestField(current, true)) {
            current = next;
          } else {
            console::PushKey(kcEnd);
          }
        }
        break;
      case kcUp:
        if (accepted) {
          if (Field* previous = NearestField(current, false)) {
            current = previous;
            console::PushKey(kcEnd);
          }
        }
        break;
      case kcPgDn:
      case kcPgUp:
        if (accepted) {
          bool forward = key == kcPgDn;
          int moves = (Form.BandHeight == 1 ? 2 : Form.BandHeight) - 1;
          bool stoppedEarly = false;
          for (int i = 0; i < moves; ++i) {
            Field* next = NearestField(current, forward);
            if (next == nullptr) {
              stoppedEarly = true;
              break;
            }
            current = next;
          }
          // PgDn leaves the cursor behind the text of the last field it
          // reached, PgUp of a field reached in full n - 1 steps.
          if (forward ? stoppedEarly : !stoppedEarly) console::PushKey(kcEnd);
        }
        break;
      case kcF2: {
        console::HotKeyProc proc = nullptr;
        if (field.Choices.Empty() || ChoicesIsHandle(field, proc)) break;
        int16_t column = field.Column;
        auto row = static_cast<int16_t>(ScreenRow(field) + 1);
        console::WindowToScreen(column, row);
        dialogs::OpenMenu(column, row, field.Choices, 7, 5, 15, 15, 0, 7);
        BoundedText<255> text = Form.EditText;
        listItem = dialogs::ChooseFromMenu(listItem, text);
        if (listItem != 0) console::PushKey(kcTab);
        Form.EditText = text;
        if (field.Width >= 0) Form.EditText.Cut(static_cast<std::size_t>(field.Width));
        if (field.Type == ftInteger || field.Type == ftLongInt || field.Type == ftReal) {
          std::size_t blank = Form.EditText.View().find(' ');
          if (blank != std::string_view::npos) Form.EditText.Cut(blank);
        }
        chosenFromList = true;
        dialogs::CloseMenu();
        break;
      }
      case kcF3:
        if (accepted) {
          current = Form.FirstField;
          finishing = true;
        }
        break;
      case kcEsc:
        done = true;
        break;
      default:
        break;
    }
    finishing = finishing && accepted;
  }

  Form.FocusColumn = lastColumn;
  Form.FocusRow = lastRow;
  return key != kcEsc;
}

}  // namespace forms
