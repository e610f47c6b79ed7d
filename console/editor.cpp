// The field line editor: edits one fixed-width field on a screen row in
// place, and turns keys at the field's edges into navigation keys through
// the key queue.
#include "console/console.h"

namespace console {
namespace {

// What outlives one EditLine call: whether it changed the text.
struct LineEditorState {
  bool Changed = false;
};

LineEditorState Editor;

bool IsEndingKey(KeyCode key) {
  switch (key) {
    case kcEnter:
    case kcUp:
    case kcDown:
    case kcF2:
    case kcF3:
    case kcTab:
    case kcShiftTab:
    case kcFieldFull:
    case kcPgUp:
    case kcPgDn:
    case kcEsc: return true;
    default: return false;
  }
}

}  // namespace

KeyCode EditLine(int16_t x, int16_t y, int16_t width, BoundedText<255>& text) {
  if (width < 1) width = 1;
  if (width > kMaxFieldWidth) width = kMaxFieldWidth;
  const auto w = static_cast<std::size_t>(width);
  Editor.Changed = false;
  text.Cut(w);
  text.PadTo(w);
  const BoundedText<kMaxFieldWidth> kept = text;
  bool insert = false;
  int p = 1;  // 1-based cursor place in the field

  KeyCode key = 0;
  do {
    if (p > width) p = width;
    WriteAt(x, y, text);
    const int16_t cx = Add16(x, p - 1);
    const ColorPair colors = GetColors(cx, y);
    PlaceCursor(cx, y);
    if (insert) {
      ShowInsertCursor();
    } else {
      ShowNormalCursor();
    }
    // Characters in equal colours cannot be seen: show the cursor cell as a
    // blank in a visible foreground while the key is awaited.
    const bool invisible = colors.Foreground == colors.Background;
    if (invisible) {
      WriteAt(cx, y, " ");
      PutColors(cx, y, static_cast<uint8_t>(colors.Foreground ^ 7), colors.Background);
    }
    key = ReadKeyCode();
    SetColors(colors.Foreground, colors.Background);
    if (invisible) PutColors(cx, y, colors.Foreground, colors.Background);

    const auto at = static_cast<std::size_t>(p - 1);
    if (key >= 32 && key <= 126) {
      if (!insert || text[w - 1] == ' ') {
        if (insert) {
          for (std::size_t i = w - 1; i > at; --i) text[i] = text[i - 1];
        }
        text[at] = static_cast<char>(key);
        ++p;
        if (p > width) PushKey(kcFieldFull);
        Editor.Changed = true;
      }
    } else {
      switch (key) {
        case kcBackspace:
          if (p > 1) {
            --p;
            PushKey(kcDel);
          }
          break;
        case kcDel:
          for (std::size_t i = at; i + 1 < w; ++i) text[i] = text[i + 1];
          text[w - 1] = ' ';
          Editor.Changed = true;
          break;
        case kcIns: insert = !insert; break;
        case kcLeft:
          if (p > 1) {
            --p;
          } else {
            PushKey(kcShiftTab);
          }
          break;
        case kcRight:
          if (p < width) {
            ++p;
          } else {
            PushKey(kcTab);
          }
          break;
        case kcHome: p = 1; break;
        case kcEnd:
          p = width + 1;
          while (p > 1 && text[static_cast<std::size_t>(p - 2)] == ' ') --p;
          break;
        case kcCtrlBackspace:
          for (std::size_t i = 0; i < w; ++i) text[i] = ' ';
          p = 1;
          Editor.Changed = true;
          break;
        case kcEsc: text = kept; break;
        default: break;
      }
    }
  } while (!IsEndingKey(key));

  HideCursor();
  text.TrimTrailingBlanks();
  return key;
}

bool FieldChanged() { return Editor.Changed; }

void WriteField(int16_t x, int16_t y, int16_t width, const BoundedText<127>& text) {
  const std::size_t w = width < 0 ? 0 : static_cast<std::size_t>(width);
  BoundedText<127> shown = text;
  shown.Cut(w);
  shown.PadTo(w);
  WriteAt(x, y, shown);
}

}  // namespace console
