// The installer's dialogs: the modal message boxes and the Enter/Esc prompt,
// the pop-up choice menus with their stack, and the current help key.
//
// Every box and menu is a window of the console's window stack: it opens
// over the screen and closes again (a menu at CloseMenu), so the screen
// beneath comes back exactly as it was.
//
// Start-up order, after the console (InitScreen, InitWindows, InitKeyboard):
// InitHelp, then InitMenus. Each resets its own state only.
//
// Coordinates are 16-bit signed; screen columns 1..80, rows 1..25. Colours
// are the 16 text-mode colour numbers, always a pair (foreground, background).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/bounded_text.h"

namespace dialogs {

using console::BoundedText;

// ---------------------------------------------------------------------------
// Message boxes and prompt
// ---------------------------------------------------------------------------

// In a message text "\" ends a line. A message has at most three lines of at
// most 76 characters. Lines after the third are not shown, and a longer line
// shows its first 76 characters, so a box always fits on the screen.
inline constexpr int16_t kMaxMessageLines = 3;
inline constexpr int16_t kMaxMessageLineLength = 76;
// The narrowest message box: the width of "Press Esc to acknowledge.".
inline constexpr int16_t kMinMessageWidth = 25;
// The widest interior a framed box can have on the screen (columns 3..78).
inline constexpr int16_t kMaxBoxWidth = 76;

using MessageLine = BoundedText<kMaxMessageLineLength>;

// Message texts and choice lists alike: the part of rest before its first
// "\" (all of rest when it has none); rest loses that part and the "\".
std::string_view TakeListPart(std::string_view& rest);

// The lines of the message being shown; filled by each ShowMessage and
// ShowMessageAt (entries past the message's last line are empty).
const std::array<MessageLine, kMaxMessageLines>& MessageLines();

// Splits text at each "\" into MessageLines and returns the number of lines
// N (0..3). "\" at the very end adds no empty line; two in a row give an
// empty line; an empty text gives 0. width receives the box width: the
// longest line as kept, at least 25.
int16_t SplitMessage(const BoundedText<255>& text, int16_t& width);

// A box centred near the top of the screen (interior from row 4) with the
// message, a rule and "Press Esc to acknowledge."; beeps and waits for Esc.
// Hot keys are suspended while it waits (a bound key only beeps) and are
// active again on return.
void ShowMessage(const BoundedText<255>& text);

// The same box beside (column, row) of the current window, the first cell of
// what the message is about: the cell left of it is marked with character 16
// while the box is shown, and the box stands below the row (above it near
// the bottom of the screen). Waits for Esc; hot keys stay active.
void ShowMessageAt(int16_t column, int16_t row, const BoundedText<255>& text);

// A one-line prompt box placed by PlaceBox (column, row); the first "Enter"
// and the first "Esc" in text stand out in black on light grey. Waits for
// Enter (true) or Esc (false); hot keys stay active. A text longer than 76
// characters shows its first 76.
bool AskEnterEsc(int16_t column, int16_t row, const BoundedText<127>& text);

// Turns a requested box position into the interior position for OpenWindow,
// for a box of interior width x height. A non-zero column is the screen
// column of the box's left frame edge and row the screen row of its top
// frame edge. Column 0 places the box on the row below the current item of
// the top menu, with row as alignment code: -2 left edges aligned, -1 box
// starts under the item's middle, 0 centred under the item, 1 box ends under
// the item's middle, 2 right edges aligned, anything else as -2; the top
// menu's window must then be the top window. Column 0 while no menu is open
// centres the box on the screen. The box is then moved onto the screen; one
// too large for the screen keeps its top-left corner on it.
void PlaceBox(int16_t& column, int16_t& row, int16_t width, int16_t height);

// ---------------------------------------------------------------------------
// Pop-up choice menus
// ---------------------------------------------------------------------------

// A choice list is one text whose alternatives are separated by "\"; "\" at
// the very end adds no empty alternative. An alternative that is exactly
// "-", "=" or "." is a separator rule (single, double, dotted line) that can
// never be chosen. Up to 20 items are taken, separators included, each cut to
// 32 characters; the rest of a longer list is not shown. An empty alternative
// is a blank item without hot letter that can be chosen like any other.
inline constexpr int16_t kMaxMenuItems = 20;
inline constexpr int16_t kMaxItemLength = 32;

using MenuItem = BoundedText<kMaxItemLength>;

// Where an item stands in the menu window: column 1, row = item index;
// column 0 marks a separator. HotPosition is the 1-based position of the
// item's hot letter in its text, 0 for none.
struct ItemPlace {
  int16_t Column = 0;
  int16_t Row = 0;
  int16_t HotPosition = 0;
};

using MenuHighlightProc = void (*)(int16_t item);

// One open menu, from OpenMenu to CloseMenu. Items are counted with
// separators (the index, 1-based: Items[index - 1]); the numbers that
// ChooseFromMenu takes and returns count selectable items only.
struct Menu {
  std::unique_ptr<Menu> Parent;  // the menu below; none for the first
  uint8_t TextForeground = 0;
  uint8_t Background = 0;
  uint8_t HotForeground = 0;
  uint8_t HighlightForeground = 0;
  uint8_t HighlightBackground = 0;
  bool Vertical = true;
  bool UnderParent = false;   // opened with column 0, under the parent's item
  BoundedText<127> HelpPath;  // the current item's help key, rebuilt on each highlight
  int16_t ItemCount = 0;
  int16_t CurrentItem = 0;  // index; 1 after opening, 0 after Esc
  // Each selectable item padded with blanks to the width of the widest.
  std::array<MenuItem, kMaxMenuItems> Items{};
  std::array<ItemPlace, kMaxMenuItems> ItemPlaces{};
  MenuHighlightProc HighlightProc = nullptr;
  bool HighlightProcEnabled = false;  // never set: the procedure is not called
};

// Empties the menu stack.
void InitMenus();

// The top menu, or nullptr when none is open.
const Menu* TopMenu();

// Draws the list in a framed window placed by PlaceBox (column, row) with
// the widest item as width and the item count as height, and pushes it as
// the top menu. Each item's hot letter is its first letter or digit that no
// earlier item has as hot letter (compared without regard to case), else its
// last character if that is free, else none; it is shown upper-cased in
// hotFg. Items are textFg, the frame frameFg, all on bg; the current item
// highlightFg on highlightBg. An empty list opens a blank box of one cell.
void OpenMenu(int16_t column, int16_t row, const BoundedText<255>& list, uint8_t textFg, uint8_t bg, uint8_t frameFg,
              uint8_t hotFg, uint8_t highlightFg, uint8_t highlightBg);

// Runs the choice on the top menu, starting on selectable item number start
// (below 1 counts as 1, past the last as the last). Up and Down move the
// highlight and wrap around, skipping separators; Home and End go to the
// first and the last selectable item; an item's hot letter (either case)
// chooses it at once; Enter chooses the highlighted item; Esc gives 0 and
// leaves text unchanged. On a choice text receives the item as stored
// (padded with blanks) and the result is its number. While an item is
// highlighted its help path is the current help key. A menu without
// selectable items waits for Enter or Esc and gives 0. The menu stays open,
// the chosen item highlighted. Without an open menu the result is 0 at once.
int16_t ChooseFromMenu(int16_t start, BoundedText<255>& text);

// Closes the top menu's window (which must be the top window) and makes its
// parent the top menu. Nothing happens while no menu is open.
void CloseMenu();

// ---------------------------------------------------------------------------
// Help context
// ---------------------------------------------------------------------------

inline constexpr int16_t kMaxHelpKeyLength = 76;
using HelpKey = BoundedText<kMaxHelpKeyLength>;

// HelpSwitch := some program argument is exactly "help" (case-sensitive);
// the current help key becomes empty.
void InitHelp();
// The current help key becomes text cut to its first 76 characters.
void SetHelpKey(const BoundedText<127>& text);
const HelpKey& CurrentHelpKey();
bool HelpSwitch();

}  // namespace dialogs
