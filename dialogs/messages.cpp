// Message boxes, the Enter/Esc prompt and the box placement rule.

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "dialogs/dialogs.h"

namespace dialogs {

namespace {

constexpr std::string_view kAcknowledge = "Press Esc to acknowledge.";

// Colours of the message box and the prompt box.
constexpr uint8_t kMessageFg = 15;  // white
constexpr uint8_t kMessageBg = 4;   // red
constexpr uint8_t kAckFg = 7;       // light grey
constexpr uint8_t kPromptBg = 6;    // brown
constexpr uint8_t kKeyWordFg = 0;   // black, for "Esc" and "Enter"
constexpr uint8_t kKeyWordBg = 7;   // on light grey

constexpr uint8_t kMarkerChar = 16;  // the right-pointing triangle

// The lines of the message being shown, filled by SplitMessage.
struct MessageBoxState {
  std::array<MessageLine, kMaxMessageLines> Lines;
};

MessageBoxState MessageBox;

// The offset that WindowToScreen adds, so that window-relative positions
// can be converted in wider arithmetic without overflowing 16 bits.
void WindowOffset(int& dx, int& dy) {
  int16_t x = 0;
  int16_t y = 0;
  console::WindowToScreen(x, y);
  dx = x;
  dy = y;
}

// The current item of a menu as PlaceBox stands a box under it: its column
// and row in the menu window and the length of its text. After Esc, or in a
// menu without items, there is no current item; the first row stands in.
struct ItemSpot {
  int Column = 1;
  int Row = 1;
  int Length = 0;
};

ItemSpot CurrentItemSpot(const Menu& menu) {
  ItemSpot spot;
  int index = menu.CurrentItem;
  if (menu.ItemCount < 1) return spot;
  if (index < 1 || index > menu.ItemCount) index = 1;
  const auto i = static_cast<std::size_t>(index - 1);
  spot.Column = menu.ItemPlaces[i].Column;
  spot.Row = menu.ItemPlaces[i].Row;
  spot.Length = static_cast<int>(menu.Items[i].Length());
  return spot;
}

// The lines, the rule and the acknowledgement line of a message box of n
// lines and width w, in the box's own coordinates.
void DrawMessage(int16_t n, int16_t w) {
  for (int16_t i = 1; i <= n; ++i) console::WriteAt(1, i, MessageBox.Lines[static_cast<std::size_t>(i - 1)]);
  console::DrawRule(console::Add16(n, 1), '-');
  auto ack = static_cast<int16_t>((w - kMinMessageWidth) / 2 + 1);
  auto ackRow = console::Add16(n, 2);
  console::SetColors(kAckFg, kMessageBg);
  console::WriteAt(ack, ackRow, kAcknowledge);
  console::SetColors(kKeyWordFg, kKeyWordBg);
  console::WriteAt(console::Add16(ack, 6), ackRow, "Esc");
}

void WaitForEsc() {
  while (console::ReadKeyCode() != console::kcEsc) {
  }
}

// Writes word over its first occurrence in the prompt text shown at row 1.
void HighlightWord(std::string_view shown, std::string_view word) {
  std::size_t p = shown.find(word);
  if (p != std::string_view::npos) console::WriteAt(static_cast<int16_t>(p + 1), 1, word);
}

}  // namespace

const std::array<MessageLine, kMaxMessageLines>& MessageLines() { return MessageBox.Lines; }

std::string_view TakeListPart(std::string_view& rest) {
  const std::size_t end = std::min(rest.find('\\'), rest.size());
  const std::string_view part = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return part;
}

int16_t SplitMessage(const BoundedText<255>& text, int16_t& width) {
  for (auto& line : MessageBox.Lines) line.Clear();
  std::string_view rest = text;
  int16_t n = 0;
  int16_t w = kMinMessageWidth;
  while (!rest.empty()) {
    const std::string_view part = TakeListPart(rest);
    // Only three lines have a place in the box; the rest is dropped.
    if (n < kMaxMessageLines) {
      MessageLine& line = MessageBox.Lines[static_cast<std::size_t>(n)];
      line = part;
      w = std::max(w, static_cast<int16_t>(line.Length()));
      ++n;
    }
  }
  width = w;
  return n;
}

void ShowMessage(const BoundedText<255>& text) {
  int16_t w = 0;
  int16_t n = SplitMessage(text, w);
  console::OpenWindow(static_cast<int16_t>((console::kScreenColumns - w) / 2 + 1), 4, w, console::Add16(n, 2), kMessageFg,
                      kMessageBg);
  DrawMessage(n, w);
  console::Beep();
  console::SuspendHotKeys();
  WaitForEsc();
  console::ResumeHotKeys();
  console::CloseWindow();
}

void ShowMessageAt(int16_t column, int16_t row, const BoundedText<255>& text) {
  int dx = 0;
  int dy = 0;
  WindowOffset(dx, dy);
  const int markX = column - 1 + dx;
  const int markY = row + dy;
  int bx = column + 2 + dx;
  int by = row + 2 + dy;

  int16_t w = 0;
  int16_t n = SplitMessage(text, w);

  // Centred under the anchor, kept between columns 3 and 78.
  bx -= w / 2;
  bx = std::clamp(bx, 3, 79 - w);
  // Above the marked row when the box would not fit below it.
  if (by + n > 23) by -= n + 6;
  // A position far off the screen still gets the box onto it.
  by = std::clamp(by, 2, 23 - n);

  console::OpenWindow(static_cast<int16_t>(bx), static_cast<int16_t>(by), w, static_cast<int16_t>(n + 2), kMessageFg,
                      kMessageBg);

  // A marker cell off the screen is neither drawn nor restored.
  const bool marked = console::OnScreen(markX, markY);
  const auto mx = static_cast<int16_t>(marked ? markX : 1);
  const auto my = static_cast<int16_t>(marked ? markY : 1);
  // The cell is kept as it stands, character and attribute byte: in the
  // grey-scale modes the colour pair read from it need not map back to the
  // same attribute.
  std::array<uint8_t, 2> saved{};
  if (marked) {
    console::SaveScreenRect(mx, my, mx, my, saved);
    const uint8_t b = console::GetScreenColors(mx, my).Background;
    console::PutScreenChar(mx, my, kMarkerChar);
    console::PutScreenColors(mx, my, static_cast<uint8_t>(((b & 7) ^ 7) | 8), static_cast<uint8_t>(b | 8));
  }

  DrawMessage(n, w);
  console::Beep();
  WaitForEsc();

  if (marked) console::RestoreScreenRect(saved, mx, my, mx, my);
  console::CloseWindow();
}

bool AskEnterEsc(int16_t column, int16_t row, const BoundedText<127>& text) {
  // The widest box that fits on the screen; an empty prompt still gets a cell.
  const BoundedText<kMaxBoxWidth> shown = text;
  const auto width = static_cast<int16_t>(std::max<std::size_t>(shown.Length(), 1));
  PlaceBox(column, row, width, 1);
  console::OpenWindow(column, row, width, 1, kMessageFg, kPromptBg);
  console::WriteAt(1, 1, shown);
  console::SetColors(kKeyWordFg, kKeyWordBg);
  HighlightWord(shown, "Enter");
  HighlightWord(shown, "Esc");
  const console::KeyCode key = console::ReadEnterOrEsc();
  console::CloseWindow();
  return key == console::kcEnter;
}

void PlaceBox(int16_t& column, int16_t& row, int16_t width, int16_t height) {
  const int ow = width + 4;
  const int oh = height + 2;
  int c = column;
  int r = row;
  if (column == 0) {
    const Menu* menu = TopMenu();
    if (menu == nullptr) {
      // No item to stand under: the box goes to the middle of the screen.
      c = (console::kScreenColumns - ow) / 2 + 1;
      r = (console::kScreenRows - oh) / 2 + 1;
    } else {
      const ItemSpot spot = CurrentItemSpot(*menu);
      const int ic = spot.Column;
      const int len = spot.Length;
      switch (row) {
        case -1: c = ic + len / 2; break;
        case 0: c = ic + (len - ow) / 2; break;
        case 1: c = ic + len / 2 - ow; break;
        case 2: c = ic + len - ow; break;
        default: c = ic; break;
      }
      r = spot.Row + 1;
      int dx = 0;
      int dy = 0;
      WindowOffset(dx, dy);
      c += dx;
      r += dy;
    }
  }
  if (c < 1) c = 1;
  if (c + ow > console::kScreenColumns + 1) c = console::kScreenColumns + 1 - ow;
  if (r < 1) r = 1;
  if (r + oh > console::kScreenRows + 1) r = console::kScreenRows + 1 - oh;
  // A box larger than the screen keeps its top-left corner on it.
  c = std::max(c, 1);
  r = std::max(r, 1);
  column = static_cast<int16_t>(c + 2);
  row = static_cast<int16_t>(r + 1);
}

}  // namespace dialogs
