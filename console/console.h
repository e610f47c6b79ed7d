// The installer's console: direct access to the 80 x 25 text screen with the
// display modes and the cursor, the window stack, keyboard input with a key
// queue and hot keys, and the single-line field editor.
//
// Everything is drawn by writing characters and attributes straight into the
// active adapter's video buffer (platform/pc/pc.h); nothing of the console goes
// through the console text output except the adapter probe of InitScreen.
//
// Start-up order: InitScreen, InitWindows, InitKeyboard. Each resets its
// layer's state, so tests can start afresh.
//
// Coordinates are 16-bit signed; screen columns 1..80, rows 1..25. Colours
// are the 16 text-mode colour numbers (0 black ... 15 white), always passed
// as a pair (foreground, background). Characters are code page 437 codes.
//
// Off-screen cells: the screen operations ignore writes to cells outside the
// 80 x 25 screen and read such cells as 0, so no operation ever reaches
// outside the video buffer, whatever the coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "console/bounded_text.h"
#include "platform/pc/pc.h"

namespace console {

inline constexpr int16_t kScreenColumns = pc::kScreenColumns;
inline constexpr int16_t kScreenRows = pc::kScreenRows;

// Whether (x, y) is a cell of the screen.
using pc::OnScreen;
// a + b as a coordinate: the low 16 bits of the sum, two's complement.
inline constexpr int16_t Add16(int a, int b) { return static_cast<int16_t>(a + b); }

struct ColorPair {
  uint8_t Foreground = 0;
  uint8_t Background = 0;
};

// ---------------------------------------------------------------------------
// Screen access and display modes
// ---------------------------------------------------------------------------

enum DisplayMode : uint8_t {
  dmMono = 0,        // grey-scale mapping for a monochrome display ("mono")
  dmBlackWhite = 1,  // grey-scale mapping that also uses dark grey ("bw")
  dmColor = 2,       // the colours themselves
};

// Cursor shapes as the BIOS takes them: high byte first scan line, low byte
// last scan line.
inline constexpr uint16_t kHiddenCursorShape = 0x2000;

// Start-up of the screen layer: probes the active adapter (writing "AZ"
// through the console text output at row 1, column 79, and reading the
// monochrome buffer for it), keeps the cursor's position and shape, hides
// the cursor, reads the switches "bw", "mono", "sh" and "nbr" from the
// program arguments, and puts RestoreScreenOnExit at the head of the exit
// chain. CurrentAttribute becomes 7.
void InitScreen();

DisplayMode GetDisplayMode();
// The attribute of all character puts and text writes.
uint8_t CurrentAttribute();
// The cursor shapes of the active adapter, fixed at start-up.
uint16_t NormalCursorShape();
uint16_t InsertCursorShape();

// The attribute byte for the pair under the current display mode.
// In the grey-scale modes the colours' brightness difference selects the
// attribute; a difference below -13 (only with a background of 10 to 15)
// is taken as -13, so a dark colour on a very light one is inverse video
// (70h) as in the rest of that range. In dmColor the result is fg + 16 x bg
// kept to 8 bits; the grey-scale modes read only the low four bits of each.
uint8_t ColorAttribute(uint8_t fg, uint8_t bg);
// CurrentAttribute := ColorAttribute (fg, bg). The window stack calls this.
void SetScreenColors(uint8_t fg, uint8_t bg);

void PutScreenChar(int16_t x, int16_t y, uint8_t ch);  // in CurrentAttribute
uint8_t GetScreenChar(int16_t x, int16_t y);
// Sets only the cell's attribute, to ColorAttribute (fg, bg).
void PutScreenColors(int16_t x, int16_t y, uint8_t fg, uint8_t bg);
// The halves of the cell's attribute byte (each 0..15).
ColorPair GetScreenColors(int16_t x, int16_t y);
// Writes text from (x, y) to the right in CurrentAttribute; characters that
// fall beyond column 80 (or before column 1) are dropped, never wrapped.
void WriteScreenText(int16_t x, int16_t y, const BoundedText<127>& text);
namespace detail {
void WriteScreenChars(int16_t x, int16_t y, std::string_view text);
void WriteAtChars(int16_t x, int16_t y, std::string_view text);
// Rows of width cells each (character, attribute: 2 bytes a cell, as
// SaveScreenRect stores them), one after another in cells, copied to the
// screen as WriteScreenChars writes a text: the first at row y, the next one
// row below, and so on.
void PutScreenCells(int16_t x, int16_t y, std::size_t width, std::span<const uint8_t> cells);
}  // namespace detail
// The cells of text in the attribute, 2 bytes a cell: 2 * text.size() bytes.
void TextToCells(std::string_view text, uint8_t attribute, uint8_t* cells);
// A text of a smaller bound is written as it stands, rather than copied into
// a text of 127 first (the progress log writes twelve for every line).
template <std::size_t M>
requires(M < 127) void WriteScreenText(int16_t x, int16_t y, const BoundedText<M>& text) {
  detail::WriteScreenChars(x, y, text.View());
}

// Bytes a saved rectangle takes: 2 per cell; 0 for an empty rectangle.
std::size_t ScreenRectBytes(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Copy the rectangle's cells (character, attribute), row by row from the
// top, each row from the left, to or from the buffer. Nothing happens when
// x1 > x2 or y1 > y2. Cells off the screen keep their buffer slots but are
// neither read nor written; a buffer too small for the rectangle is filled
// (or read) only as far as it goes.
void SaveScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, std::span<uint8_t> buffer);
void RestoreScreenRect(std::span<const uint8_t> buffer, int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// Give the hardware cursor a shape; they do not move it.
void HideCursor();
void ShowNormalCursor();
void ShowInsertCursor();

// The warning sound: 1000 Hz for 25 ms, unless "sh" silenced it.
void Beep();

// The exit procedure that InitScreen installs: puts back the cursor's shape
// and position found at start-up, then the former head of the exit chain.
void RestoreScreenOnExit();

// ---------------------------------------------------------------------------
// Window stack
// ---------------------------------------------------------------------------

// One open window. The interior is columns Left..Right, rows Top..Bottom;
// around it a blank margin of one column each side, the frame, and the
// shadow one column right and one row down.
struct Window {
  int16_t Left = 1;
  int16_t Right = 80;
  int16_t Top = 1;
  int16_t Bottom = 25;
  int16_t Width = 80;
  int16_t Height = 25;
  // The cells the window covers, (Height + 3) x (Width + 5) of them, as
  // SaveScreenRect stores them; empty for the base window.
  std::vector<uint8_t> SavedArea;
  uint16_t SavedAreaSize = 0;
  std::unique_ptr<Window> Beneath;  // none for the base window
  uint8_t Foreground = 7;
  uint8_t Background = 0;
};

// 1 block (in force), 2 single line, 3 double line, 4 plain.
int16_t GetFrameStyle();

// Creates the base window (the whole screen, 7 on 0) and sets the frame
// style to 1. Draws nothing; CurrentAttribute stays.
void InitWindows();
// The top window (the base window while no other is open).
const Window& TopWindow();

// Opens a framed, shadowed window whose interior starts at screen column x,
// row y. The frame must lie on the screen (x >= 3, y >= 2, x + width - 1 <=
// 78, y + height - 1 <= 24); saved cells and shadow cells that would fall
// off the screen are skipped.
void OpenWindow(int16_t x, int16_t y, int16_t width, int16_t height, uint8_t fg, uint8_t bg);
// Closes the top window and gives the screen beneath back; nothing while
// only the base window is open.
void CloseWindow();
// The top window's colours and CurrentAttribute become (fg, bg).
void SetColors(uint8_t fg, uint8_t bg);

// Window-relative operations on the top window: column 1, row 1 is its first
// interior cell; other columns and rows reach beyond the interior.
void WriteAt(int16_t x, int16_t y, const BoundedText<127>& text);
template <std::size_t M>
requires(M < 127) void WriteAt(int16_t x, int16_t y, const BoundedText<M>& text) { detail::WriteAtChars(x, y, text.View()); }
// Rows of width cells one below another from (x, y) on, each cut as WriteAt
// cuts a text (see detail::PutScreenCells).
void PutCellsAt(int16_t x, int16_t y, std::size_t width, std::span<const uint8_t> cells);
void PutChar(int16_t x, int16_t y, uint8_t ch);
uint8_t GetChar(int16_t x, int16_t y);
void PutColors(int16_t x, int16_t y, uint8_t fg, uint8_t bg);
ColorPair GetColors(int16_t x, int16_t y);
void PlaceCursor(int16_t x, int16_t y);
// A rule across the top window's margins and interior on the row: 196 for
// "-", 205 for "=", 250 for any other kind, in the frame's colours there.
void DrawRule(int16_t row, uint8_t kind);
void WindowToScreen(int16_t& x, int16_t& y);

// ---------------------------------------------------------------------------
// Keyboard input and hot keys
// ---------------------------------------------------------------------------

// 1..255 a character; -1..-255 an extended key as its negated scan code;
// kcFieldFull, queued by the line editor when a field's last cell is filled.
using KeyCode = int16_t;

inline constexpr KeyCode kcBackspace = 8;
inline constexpr KeyCode kcTab = 9;
inline constexpr KeyCode kcEnter = 13;
inline constexpr KeyCode kcEsc = 27;
inline constexpr KeyCode kcCtrlBackspace = 127;
inline constexpr KeyCode kcShiftTab = -15;
inline constexpr KeyCode kcF2 = -60;
inline constexpr KeyCode kcF3 = -61;
inline constexpr KeyCode kcHome = -71;
inline constexpr KeyCode kcUp = -72;
inline constexpr KeyCode kcPgUp = -73;
inline constexpr KeyCode kcLeft = -75;
inline constexpr KeyCode kcRight = -77;
inline constexpr KeyCode kcEnd = -79;
inline constexpr KeyCode kcDown = -80;
inline constexpr KeyCode kcPgDn = -81;
inline constexpr KeyCode kcIns = -82;
inline constexpr KeyCode kcDel = -83;
inline constexpr KeyCode kcFieldFull = 256;

inline constexpr std::size_t kKeyQueueSize = 63;
inline constexpr std::size_t kHotKeyTableSize = 10;

using HotKeyProc = void (*)();

// Empties the key queue and the hot-key table; hot keys active.
void InitKeyboard();
// The next key: the oldest queued key, else one from the keyboard (waiting
// for it). A key bound as a hot key runs its procedure (or, while hot keys
// are suspended, beeps) and is used up; the wait goes on.
KeyCode ReadKeyCode();
// Queues key behind the keys already queued. A full queue (63 keys) keeps
// its keys and drops the new one; the result says whether it was queued.
bool PushKey(KeyCode key);
// Binds key to proc; the newest binding of a key wins. A full table (10
// entries) stays as it is and the result is false: the key is then not
// bound, and a later RemoveHotKey of it removes its newest older binding.
bool AddHotKey(KeyCode key, HotKeyProc proc);
// Removes the newest binding of key; a key not bound is ignored.
void RemoveHotKey(KeyCode key);
void SuspendHotKeys();
void ResumeHotKeys();

// Reads keys with ReadKeyCode until one is Enter or Esc, and returns it;
// every other key is passed over without a sound.
KeyCode ReadEnterOrEsc();

// ASCII letters and digits only.
bool IsLetter(uint8_t ch);
bool IsDigit(uint8_t ch);
bool IsLetterOrDigit(uint8_t ch);
// a-z to A-Z; every other code as it is.
uint8_t UpperCase(uint8_t ch);
inline char UpperCase(char ch) { return static_cast<char>(UpperCase(static_cast<uint8_t>(ch))); }
// Leading blanks, an optional sign, then decimal digits (-2147483647 to
// 2147483647) or "$" and 1 to 8 hexadecimal digits (a 32-bit pattern),
// and nothing after. On failure value is unchanged.
bool ParseInteger(std::string_view text, int32_t& value);
// value in decimal, "-" before a negative value, no blanks.
BoundedText<11> IntegerText(int32_t value);

// ---------------------------------------------------------------------------
// Field line editor
// ---------------------------------------------------------------------------

inline constexpr int16_t kMaxFieldWidth = 63;

// Edits text in place in a field of width cells (1..63; other widths are
// taken as the nearest of these) at window-relative (x, y) of the top
// window, in the current colours. Returns the key that ended editing: Enter,
// Esc (text as on entry), Tab, Shift-Tab, Up, Down, PgUp, PgDn, F2, F3 or
// kcFieldFull. On return the text has at most width characters and no
// trailing blanks, and the cursor is hidden.
KeyCode EditLine(int16_t x, int16_t y, int16_t width, BoundedText<255>& text);
// The same for a text of another bound (the form engine edits a text of
// 127): edited as a text of 255 and stored back, cut to its bound.
template <std::size_t N>
KeyCode EditLine(int16_t x, int16_t y, int16_t width, BoundedText<N>& text) {
  BoundedText<255> edited = text;
  const KeyCode key = EditLine(x, y, width, edited);
  text = edited;
  return key;
}
// True if the last EditLine call changed the text at any time.
bool FieldChanged();
// Writes text at window-relative (x, y), cut or padded with blanks to width
// characters (0..127).
void WriteField(int16_t x, int16_t y, int16_t width, const BoundedText<127>& text);

}  // namespace console
