// The window stack: framed, shadowed windows that keep the cells they cover
// and give them back when they close, and output relative to the top one.
#include <array>
#include <string>

#include "console/console.h"
#include "platform/pc/pc.h"

namespace console {
namespace {

struct FrameChars {
  uint8_t Top, Bottom, Side, TopLeft, TopRight, BottomLeft, BottomRight;
};

constexpr std::array<FrameChars, 4> kFrames = {{
    {223, 220, 219, 219, 219, 219, 219},  // 1 block
    {196, 196, 179, 218, 191, 192, 217},  // 2 single line
    {205, 205, 186, 201, 187, 200, 188},  // 3 double line
    {45, 45, 124, 43, 43, 43, 43},        // 4 plain
}};

constexpr uint8_t kShadeChar = 177;

// The window stack: the top window, through whose Beneath links the others
// down to the base window, and the frame style in force.
struct WindowStackState {
  std::unique_ptr<Window> Top;
  int16_t FrameStyle = 1;
};

WindowStackState WindowStack;

Window& TopRef() {
  if (!WindowStack.Top) InitWindows();
  return *WindowStack.Top;
}

// One row of a frame as one text: first, count copies of middle, last.
std::string FrameRow(uint8_t first, uint8_t middle, int count, uint8_t last) {
  std::string row(1, static_cast<char>(first));
  if (count > 0) row.append(static_cast<std::size_t>(count), static_cast<char>(middle));
  row.push_back(static_cast<char>(last));
  return row;
}

// A shaded cell shows character 177 with its former background as the
// foreground, on black.
void Shade(int16_t x, int16_t y) {
  if (!OnScreen(x, y)) return;
  const ColorPair was = GetScreenColors(x, y);
  PutScreenChar(x, y, kShadeChar);
  PutScreenColors(x, y, was.Background, 0);
}

void DrawFrame(int16_t l, int16_t t, int16_t r, int16_t b, uint8_t fg, uint8_t bg) {
  const FrameChars& f = kFrames[static_cast<std::size_t>(WindowStack.FrameStyle - 1)];
  const int inner = r - l + 3;
  SetScreenColors(fg, bg);
  WriteScreenText(Add16(l, -2), Add16(t, -1), FrameRow(f.TopLeft, f.Top, inner, f.TopRight));
  const std::string middle = FrameRow(f.Side, ' ', inner, f.Side);
  for (int y = t; y <= b; ++y) WriteScreenText(Add16(l, -2), static_cast<int16_t>(y), middle);
  WriteScreenText(Add16(l, -2), Add16(b, 1), FrameRow(f.BottomLeft, f.Bottom, inner, f.BottomRight));

  if (r <= 77) {
    for (int y = t; y <= b + 2 && y <= kScreenRows; ++y) Shade(Add16(r, 3), static_cast<int16_t>(y));
  }
  if (b <= 23) {
    for (int x = l - 1; x <= r + 2 && x <= kScreenColumns; ++x) Shade(static_cast<int16_t>(x), Add16(b, 2));
  }
}

}  // namespace

int16_t GetFrameStyle() { return WindowStack.FrameStyle; }

void InitWindows() {
  WindowStack = WindowStackState{};
  WindowStack.Top = std::make_unique<Window>();  // the base window: the whole screen, 7 on 0
}

const Window& TopWindow() { return TopRef(); }

void OpenWindow(int16_t x, int16_t y, int16_t width, int16_t height, uint8_t fg, uint8_t bg) {
  auto w = std::make_unique<Window>();
  w->Left = x;
  w->Top = y;
  w->Width = width;
  w->Height = height;
  w->Right = Add16(x, width - 1);
  w->Bottom = Add16(y, height - 1);
  const std::size_t bytes = ScreenRectBytes(Add16(w->Left, -2), Add16(w->Top, -1), Add16(w->Right, 3), Add16(w->Bottom, 2));
  w->SavedArea.assign(bytes, 0);
  w->SavedAreaSize = static_cast<uint16_t>(bytes);
  SaveScreenRect(Add16(w->Left, -2), Add16(w->Top, -1), Add16(w->Right, 3), Add16(w->Bottom, 2), w->SavedArea);
  DrawFrame(w->Left, w->Top, w->Right, w->Bottom, fg, bg);
  w->Foreground = fg;
  w->Background = bg;
  TopRef();
  w->Beneath = std::move(WindowStack.Top);
  WindowStack.Top = std::move(w);
}

void CloseWindow() {
  Window& w = TopRef();
  if (!w.Beneath) return;
  RestoreScreenRect(w.SavedArea, Add16(w.Left, -2), Add16(w.Top, -1), Add16(w.Right, 3), Add16(w.Bottom, 2));
  WindowStack.Top = std::move(w.Beneath);  // frees the closed window and its saved area
  SetScreenColors(WindowStack.Top->Foreground, WindowStack.Top->Background);
}

void SetColors(uint8_t fg, uint8_t bg) {
  Window& w = TopRef();
  w.Foreground = fg;
  w.Background = bg;
  SetScreenColors(fg, bg);
}

void WindowToScreen(int16_t& x, int16_t& y) {
  const Window& w = TopRef();
  x = Add16(x, w.Left - 1);
  y = Add16(y, w.Top - 1);
}

void WriteAt(int16_t x, int16_t y, const BoundedText<127>& text) { detail::WriteAtChars(x, y, text); }

void detail::WriteAtChars(int16_t x, int16_t y, std::string_view text) {
  WindowToScreen(x, y);
  WriteScreenChars(x, y, text);
}

void PutCellsAt(int16_t x, int16_t y, std::size_t width, std::span<const uint8_t> cells) {
  WindowToScreen(x, y);
  detail::PutScreenCells(x, y, width, cells);
}

void PutChar(int16_t x, int16_t y, uint8_t ch) {
  WindowToScreen(x, y);
  PutScreenChar(x, y, ch);
}

uint8_t GetChar(int16_t x, int16_t y) {
  WindowToScreen(x, y);
  return GetScreenChar(x, y);
}

void PutColors(int16_t x, int16_t y, uint8_t fg, uint8_t bg) {
  WindowToScreen(x, y);
  PutScreenColors(x, y, fg, bg);
}

ColorPair GetColors(int16_t x, int16_t y) {
  WindowToScreen(x, y);
  return GetScreenColors(x, y);
}

void PlaceCursor(int16_t x, int16_t y) {
  WindowToScreen(x, y);
  pc::GotoXY(x, y);
}

void DrawRule(int16_t row, uint8_t kind) {
  const Window& w = TopRef();
  const uint8_t rule = kind == '-' ? 196 : kind == '=' ? 205 : 250;
  const int16_t y = Add16(row, w.Top - 1);
  const ColorPair frame = GetScreenColors(Add16(w.Left, -2), y);
  for (int x = w.Left - 1; x <= w.Right + 1; ++x) {
    PutScreenChar(static_cast<int16_t>(x), y, rule);
    PutScreenColors(static_cast<int16_t>(x), y, frame.Foreground, frame.Background);
  }
}

}  // namespace console
