// The form run loop: visiting the fields one at a time, editing, validating
// and moving between them. Each turn of the loop takes up a focus request,
// visits the current field, accepts the visit (or not), and then either
// chooses from the field's list (F2) or moves the focus as the key says.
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

// The colours of a field's choice list: light grey items on magenta, the
// frame and the hot letters white, the highlighted item black on light grey.
constexpr uint8_t kListText = 7;
constexpr uint8_t kListBackground = 5;
constexpr uint8_t kListFrame = 15;
constexpr uint8_t kListHotLetter = 15;
constexpr uint8_t kListHighlight = 0;
constexpr uint8_t kListHighlightBackground = 7;

// Where the after-field procedure stands with the current value.
enum Refusal : uint8_t {
  rfNone,      // it agreed last, or has not been asked
  rfJustNow,   // it refused in the visit just ended; the next edit starts from the bound variable
  rfStanding,  // it refused earlier and has not agreed since
};
// Until it agrees again (rfJustNow or rfStanding) it is asked after every
// edit, changed or not.

// The state of one RunForm call.
struct FormRun {
  Field* Current = nullptr;     // the field being visited
  bool Accepted = true;         // the last visit ended with an accepted field
  bool Done = false;            // the run is over
  bool Finishing = false;       // F3: every field validated in turn, none edited
  Refusal Procedure = rfNone;   // the after-field procedure's last word
  bool ChosenFromList = false;  // F2 was pressed on the field in the turn before
  int16_t ListItem = 1;         // the item on which the F2 list opens
  int16_t LastColumn = 0;       // the field visited last
  int16_t LastRow = 0;
  KeyCode Key = 0;  // the key that ended the last visit
};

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
  for (Field* b = forward ? current->Next : current->Prev; b != nullptr; b = forward ? b->Next : b->Prev) {
    int64_t d = Distance(*current, *b);
    if (d < bestDistance) {
      best = b;
      bestDistance = d;
    }
  }
  return best;
}


// A focus request (SetFormFocus, also from an after-field procedure) takes
// effect at the start of the next turn: the field at that place, or the
// first field when none is there.
void TakeFocusRequest(FormRun& run) {
  if (Form.FocusColumn < 0) return;
  run.Current = Form.FirstField;
  for (Field* f = Form.FirstField; f != nullptr; f = f->Next) {
    if (f->Column == Form.FocusColumn && f->Row == Form.FocusRow) {
      run.Current = f;
      break;
    }
  }
  Form.FocusColumn = -1;
}

// Visits the current field and gets the key that ends the visit: edited if
// editable, only the cursor shown if not; while finishing, Enter at once.
void VisitField(FormRun& run) {
  Field& field = *run.Current;
  if (run.Accepted || run.Procedure == rfJustNow) Form.EditText = FieldEditText(field);
  if (run.Accepted || run.ListItem == 0) run.ListItem = 1;
  run.LastColumn = field.Column;
  run.LastRow = field.Row;

  if (run.Finishing) {
    run.Key = kcEnter;
    return;
  }
  ScrollIntoView(field.Row);
  DrawScrollBar(field.Row);
  dialogs::SetHelpKey(field.HelpKey);
  if (field.Editable) {
    console::SetColors(field.Foreground, field.Background);
    console::HotKeyProc proc = nullptr;
    const bool bound = ChoicesIsHandle(field, proc) && proc != nullptr && console::AddHotKey(kcF2, proc);
    run.Key = console::EditLine(field.Column, ScreenRow(field.Row), field.Width, Form.EditText);
    if (bound) console::RemoveHotKey(kcF2);
  } else {
    console::PlaceCursor(field.Column, ScreenRow(field.Row));
    console::ShowNormalCursor();
    run.Key = console::ReadKeyCode();
    console::HideCursor();
    if (run.Key == kcLeft) run.Key = kcShiftTab;
    if (run.Key == kcRight) run.Key = kcTab;
  }
}

// Whether the visit is accepted: a display-only field always; an edited one
// when its text passes the validation (F2 and Esc are never validated) and
// then its after-field procedure agrees, asked only when the text changed,
// came from the list, or the procedure refused before.
void AcceptVisit(FormRun& run) {
  Field& field = *run.Current;
  if (!field.Editable) {
    run.Accepted = true;
  } else if (run.Key == kcF2 || run.Key == kcEsc) {
    run.Accepted = false;
  } else {
    run.Accepted = ValidateField(Form.EditText, field);
  }

  if (run.Procedure == rfJustNow) run.Procedure = rfStanding;
  if (field.Editable && run.Accepted && !run.Finishing) {
    Form.EditText = FieldDisplayText(field);
    console::SetColors(field.Foreground, field.Background);
    console::WriteField(field.Column, ScreenRow(field.Row), field.Width, Form.EditText);
    if (field.HookEnabled && (console::FieldChanged() || run.Procedure != rfNone || run.ChosenFromList)) {
      run.Accepted = field.AfterField == nullptr || field.AfterField(field.Column, field.Row, run.Key);
      run.Procedure = run.Accepted ? rfNone : rfJustNow;
    }
  } else if (!field.Editable) {
    run.Procedure = rfNone;
  }
  run.ChosenFromList = false;
}

// PgDn and PgUp: the nearest-field search, moving each time, one row less
// than the band holds (one move for a band of 1 or 2). PgDn leaves the
// cursor behind the text of the last field it reached if it stopped early,
// PgUp if it made all its moves.
void PageThrough(FormRun& run, bool forward) {
  const int moves = (Form.BandHeight == 1 ? 2 : Form.BandHeight) - 1;
  bool stoppedEarly = false;
  for (int i = 0; i < moves; ++i) {
    Field* next = NearestField(run.Current, forward);
    if (next == nullptr) {
      stoppedEarly = true;
      break;
    }
    run.Current = next;
  }
  if (forward ? stoppedEarly : !stoppedEarly) console::PushKey(kcEnd);
}

// Moves the focus as the key that ended the visit says. Only an accepted
// field can be left; a pushed End puts the cursor behind the text of the
// field edited next.
void MoveFocus(FormRun& run) {
  Field& field = *run.Current;
  switch (run.Key) {
    case kcTab:
    case kcFieldFull:
      if (run.Accepted && field.Next != nullptr) {
        run.Current = field.Next;
      } else {
        console::PushKey(kcEnd);
      }
      break;
    case kcShiftTab:
      if (run.Accepted && field.Prev != nullptr) {
        run.Current = field.Prev;
        console::PushKey(kcEnd);
      }
      break;
    case kcEnter:
      if (!run.Accepted) break;
      if (field.Next != nullptr) {
        run.Current = field.Next;
      } else {
        run.Done = true;
      }
      break;
    case kcDown:
      if (!run.Accepted) break;
      if (Field* next = NearestField(run.Current, true)) {
        run.Current = next;
      } else {
        console::PushKey(kcEnd);
      }
      break;
    case kcUp:
      if (!run.Accepted) break;
      if (Field* previous = NearestField(run.Current, false)) {
        run.Current = previous;
        console::PushKey(kcEnd);
      }
      break;
    case kcPgDn:
    case kcPgUp:
      if (run.Accepted) PageThrough(run, run.Key == kcPgDn);
      break;
    case kcF3:
      if (run.Accepted) {
        run.Current = Form.FirstField;
        run.Finishing = true;
      }
      break;
    case kcEsc: run.Done = true; break;
    default: break;
  }
}

// F2: the field's list in a menu under its first cell. A choice replaces the
// text, cut to the field's width (for ftInteger, ftLongInt and ftReal to
// what stands before its first blank, so that a comment after a number
// goes), and a pushed Tab takes it through the validation at once.
void ChooseFromList(FormRun& run) {
  Field& field = *run.Current;
  console::HotKeyProc proc = nullptr;
  if (field.Choices.Empty() || ChoicesIsHandle(field, proc)) return;
  int16_t column = field.Column;
  int16_t row = console::Add16(ScreenRow(field.Row), 1);
  console::WindowToScreen(column, row);
  dialogs::OpenMenu(column, row, field.Choices, kListText, kListBackground, kListFrame, kListHotLetter, kListHighlight,
                    kListHighlightBackground);
  BoundedText<255> text = Form.EditText;
  run.ListItem = dialogs::ChooseFromMenu(run.ListItem, text);
  if (run.ListItem != 0) console::PushKey(kcTab);
  Form.EditText = text;
  if (field.Width >= 0) Form.EditText.Cut(static_cast<std::size_t>(field.Width));
  if (field.Type == ftInteger || field.Type == ftLongInt || field.Type == ftReal) {
    const std::size_t blank = Form.EditText.View().find(' ');
    if (blank != std::string_view::npos) Form.EditText.Cut(blank);
  }
  run.ChosenFromList = true;
  dialogs::CloseMenu();
}

}  // namespace

bool RunForm() {
  if (Form.FirstField == nullptr) return true;

  RedrawFields();
  FormRun run;
  run.Current = Form.FirstField;
  while (!run.Done) {
    TakeFocusRequest(run);
    VisitField(run);
    AcceptVisit(run);
    if (run.Key == kcF2) {
      ChooseFromList(run);
    } else {
      MoveFocus(run);
    }
    // A field that fails while finishing stops it: the user edits it.
    run.Finishing = run.Finishing && run.Accepted;
  }

  Form.FocusColumn = run.LastColumn;
  Form.FocusRow = run.LastRow;
  return run.Key != kcEsc;
}

}  // namespace forms
