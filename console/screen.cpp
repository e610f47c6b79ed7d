// Screen access: the cells of the active adapter's video buffer, the display
// modes, the cursor shapes, the beep and the cursor's restoration at exit.
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/console.h"
#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"

namespace console {
namespace {

constexpr std::size_t kRowBytes = 160;

// Grey-scale attribute by brightness difference d (fg - bg), -13..24.
uint8_t GreyAttribute(DisplayMode mode, int d) {
  if (d < -13) d = -13;  // only reachable with a background of 10..15
  if (d <= -8) return 0x70;
  if (d <= -1) return mode == dmBlackWhite ? 0x78 : 0x70;
  if (d == 0) return 0x00;
  if (d <= 9) return mode == dmBlackWhite ? 0x08 : 0x07;
  if (d <= 13) return 0x07;
  return 0x0F;
}

struct ScreenState {
  DisplayMode Mode = dmColor;
  uint16_t Segment = pc::segColor;
  uint8_t* Buffer = nullptr;
  uint16_t CellHeight = 7;
  uint16_t NormalShape = 0x0607;
  uint16_t InsertShape = 0x0407;
  uint16_t StartupShape = 0x0607;
  uint8_t Attribute = 7;
  bool SoundOn = true;
  int StartupColumn = 1;
  int StartupRow = 1;
  rt::ExitProc FormerExitProc = nullptr;
};

ScreenState Screen;

std::size_t CellOffset(int16_t x, int16_t y) {
  return static_cast<std::size_t>(y - 1) * kRowBytes + static_cast<std::size_t>(x - 1) * 2;
}

// Every use of the buffer goes through here: a write held back (the
// progress log's) is done first, so that the cells are read and written in
// the order they were given.
uint8_t* Buffer() {
  pc::WriteHeldScreen();
  if (Screen.Buffer == nullptr) Screen.Buffer = pc::VideoBuffer(Screen.Segment);
  return Screen.Buffer;
}

// Whether the monochrome adapter is the active display: the console text
// output writes into the active adapter's buffer, so "AZ" written at row 1,
// columns 79 and 80 shows up in the monochrome buffer only when that is the
// one in use. The monochrome buffer's two cells are put back afterwards.
bool ProbeMonochrome() {
  uint8_t* mono = pc::VideoBuffer(pc::segMono);
  if (mono == nullptr) return false;
  constexpr std::size_t kFirst = 156;
  constexpr std::size_t kSecond = 158;
  const std::array<uint8_t, 4> kept = {mono[kFirst], mono[kFirst + 1], mono[kSecond], mono[kSecond + 1]};
  mono[kFirst] = 0;
  mono[kSecond] = 0;

  pc::GotoXY(79, 1);
  uint8_t textAttr = pc::GetTextAttr();
  pc::SetTextAttr(0);
  pc::WriteConsole("AZ");
  pc::FlushConsole();
  pc::SetTextAttr(textAttr);

  bool found = mono[kFirst] == 'A' && mono[kSecond] == 'Z';
  mono[kFirst] = kept[0];
  mono[kFirst + 1] = kept[1];
  mono[kSecond] = kept[2];
  mono[kSecond + 1] = kept[3];
  return found;
}

}  // namespace

void InitScreen() {
  pc::RequireStarted("console::InitScreen");
  pc::WriteHeldScreen();  // into the buffer it was meant for
  const rt::ExitProc formerExitProc = Screen.FormerExitProc;
  Screen = ScreenState{};
  Screen.StartupColumn = pc::WhereX();
  Screen.StartupRow = pc::WhereY();

  if (ProbeMonochrome()) {
    Screen.Mode = dmMono;
    Screen.Segment = pc::segMono;
    Screen.CellHeight = 13;
  } else {
    Screen.Mode = dmColor;
    Screen.Segment = pc::segColor;
    Screen.CellHeight = 7;
  }
  Screen.Buffer = pc::VideoBuffer(Screen.Segment);

  Screen.StartupShape = pc::ReadCursorShape();
  const uint16_t n = Screen.CellHeight;
  Screen.NormalShape = static_cast<uint16_t>((n - 1) * 256 + n);
  Screen.InsertShape = static_cast<uint16_t>((n / 2 + 1) * 256 + n);
  HideCursor();
  Screen.SoundOn = true;

  for (int i = 1; i <= rt::ParamCount(); ++i) {
    const std::string arg = rt::ParamStr(i);
    if (arg == "bw") {
      Screen.Mode = dmBlackWhite;
    } else if (arg == "mono") {
      Screen.Mode = dmMono;
    } else if (arg == "sh") {
      Screen.SoundOn = false;
    } else if (arg == "nbr") {
      pc::SetCheckBreak(false);
    }
  }

  // Started again while still at the head of the chain (tests do this):
  // keep the procedure kept then, so that the chain never loops on itself.
  if (rt::GetExitProc() == RestoreScreenOnExit) {
    Screen.FormerExitProc = formerExitProc;
  } else {
    Screen.FormerExitProc = rt::GetExitProc();
    rt::SetExitProc(RestoreScreenOnExit);
  }
  Screen.Attribute = 7;
}

DisplayMode GetDisplayMode() { return Screen.Mode; }
uint8_t CurrentAttribute() { return Screen.Attribute; }
uint16_t NormalCursorShape() { return Screen.NormalShape; }
uint16_t InsertCursorShape() { return Screen.InsertShape; }

uint8_t ColorAttribute(uint8_t fg, uint8_t bg) {
  if (Screen.Mode == dmColor) return static_cast<uint8_t>((fg + 16u * bg) & 0xFFu);
  const int d = pc::kColorBrightness[fg & 0x0Fu] - pc::kColorBrightness[bg & 0x0Fu];
  return GreyAttribute(Screen.Mode, d);
}

void SetScreenColors(uint8_t fg, uint8_t bg) { Screen.Attribute = ColorAttribute(fg, bg); }

void PutScreenChar(int16_t x, int16_t y, uint8_t ch) {
  if (!OnScreen(x, y)) return;
  uint8_t* cell = Buffer() + CellOffset(x, y);
  cell[0] = ch;
  cell[1] = Screen.Attribute;
}

uint8_t GetScreenChar(int16_t x, int16_t y) {
  if (!OnScreen(x, y)) return 0;
  return Buffer()[CellOffset(x, y)];
}

void PutScreenColors(int16_t x, int16_t y, uint8_t fg, uint8_t bg) {
  if (!OnScreen(x, y)) return;
  Buffer()[CellOffset(x, y) + 1] = ColorAttribute(fg, bg);
}

ColorPair GetScreenColors(int16_t x, int16_t y) {
  if (!OnScreen(x, y)) return {};
  const uint8_t attr = Buffer()[CellOffset(x, y) + 1];
  return {static_cast<uint8_t>(attr & 0x0F), static_cast<uint8_t>(attr >> 4)};
}

void WriteScreenText(int16_t x, int16_t y, const BoundedText<127>& text) { detail::WriteScreenChars(x, y, text); }

namespace {

// The part of a row's text from column first on: where it starts in the
// text (from) and how many characters of it fit before column 81.
struct RowSpan {
  std::size_t From = 0;
  int First = 1;
  std::size_t Fits = 0;
};

RowSpan SpanFrom(int16_t x) {
  RowSpan s;
  s.From = x < 1 ? static_cast<std::size_t>(1 - x) : 0;
  s.First = x < 1 ? 1 : x;
  s.Fits = s.First > kScreenColumns ? 0 : static_cast<std::size_t>(kScreenColumns - s.First + 1);
  return s;
}

// Writes the part of text that falls on the row into the row's cells, from
// cell on, in the attribute.
inline void WriteRowCells(uint8_t* cell, const RowSpan& span, std::string_view text, uint8_t attribute) {
  std::size_t from = span.From;
  if (from >= text.size() || span.Fits == 0) return;
  const std::size_t to = text.size() - from < span.Fits ? text.size() : from + span.Fits;
  const char* chars = text.data();
#if defined(__SSE2__)
  // Sixteen cells at a time: the characters interleaved with the attribute.
  const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
  const auto writeSixteen = [&](std::size_t at, uint8_t* into) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into), _mm_unpacklo_epi8(sixteen, attributes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + 16), _mm_unpackhi_epi8(sixteen, attributes));
  };
  if (to - from >= 16) {
    for (; from + 16 <= to; from += 16, cell += 32) writeSixteen(from, cell);
    // The rest as the last sixteen of the part, over cells just written
    // with the same values.
    if (from < to) writeSixteen(to - 16, cell - 2 * (16 - (to - from)));
    return;
  }
#endif
  for (; from < to; ++from, cell += 2) {
    cell[0] = static_cast<uint8_t>(chars[from]);
    cell[1] = attribute;
  }
}

}  // namespace

void detail::WriteScreenChars(int16_t x, int16_t y, std::string_view text) {
  if (y < 1 || y > kScreenRows) return;
  const RowSpan span = SpanFrom(x);
  if (span.Fits == 0) return;
  WriteRowCells(Buffer() + CellOffset(static_cast<int16_t>(span.First), y), span, text, Screen.Attribute);
}

void TextToCells(std::string_view text, uint8_t attribute, uint8_t* cells) {
  RowSpan whole;
  whole.Fits = text.size();
  WriteRowCells(cells, whole, text, attribute);
}

namespace {

// Copies n bytes, n at least 16: thirty-two at a time, then sixteen, the
// rest as the last sixteen (over bytes just copied with the same values). A
// row is short: the library's copy costs more to start than this takes.
inline void CopyRow(uint8_t* to, const uint8_t* from, std::size_t n) {
#if defined(__SSE2__)
  std::size_t at = 0;
  for (; at + 32 <= n; at += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 16), b);
  }
  if (at + 16 <= n) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    at += 16;
  }
  if (at < n) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
  }
#else
  std::memcpy(to, from, n);
#endif
}

}  // namespace

void detail::PutScreenCells(int16_t x, int16_t y, std::size_t width, std::span<const uint8_t> cells) {
  const RowSpan span = SpanFrom(x);
  if (span.Fits == 0 || width == 0 || span.From >= width) return;
  const std::size_t rowBytes = 2 * width;
  const std::size_t bytes = 2 * ((width - span.From < span.Fits ? width : span.From + span.Fits) - span.From);
  uint8_t* const buffer = Buffer();
  const uint8_t* from = cells.data() + 2 * span.From;
  for (std::size_t i = 0; i < cells.size() / rowBytes; ++i, from += rowBytes) {
    const int16_t row = Add16(y, static_cast<int>(i));
    if (row < 1 || row > kScreenRows) continue;
    uint8_t* const to = buffer + CellOffset(static_cast<int16_t>(span.First), row);
    if (bytes >= 16) {
      CopyRow(to, from, bytes);
    } else {
      std::memcpy(to, from, bytes);
    }
  }
}

std::size_t ScreenRectBytes(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (x1 > x2 || y1 > y2) return 0;
  return static_cast<std::size_t>(x2 - x1 + 1) * static_cast<std::size_t>(y2 - y1 + 1) * 2;
}

namespace {

// Walks the rectangle row by row, each row from the left, pairing every
// on-screen cell with its 2-byte place in a buffer of bufferBytes; cells off
// the screen keep their place but are skipped, and the walk stops where the
// buffer ends.
template <class CopyCell>
void ForEachRectCell(int16_t x1, int16_t y1, int16_t x2, int16_t y2, std::size_t bufferBytes, CopyCell copy) {
  if (x1 > x2 || y1 > y2) return;
  std::size_t at = 0;
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x, at += 2) {
      if (at + 2 > bufferBytes) return;
      const auto cx = static_cast<int16_t>(x);
      const auto cy = static_cast<int16_t>(y);
      if (OnScreen(cx, cy)) copy(Buffer() + CellOffset(cx, cy), at);
    }
  }
}

}  // namespace

void SaveScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, std::span<uint8_t> buffer) {
  ForEachRectCell(x1, y1, x2, y2, buffer.size(), [&](const uint8_t* cell, std::size_t at) {
    buffer[at] = cell[0];
    buffer[at + 1] = cell[1];
  });
}

void RestoreScreenRect(std::span<const uint8_t> buffer, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  ForEachRectCell(x1, y1, x2, y2, buffer.size(), [&](uint8_t* cell, std::size_t at) {
    cell[0] = buffer[at];
    cell[1] = buffer[at + 1];
  });
}

void HideCursor() { pc::SetCursorShape(kHiddenCursorShape); }
void ShowNormalCursor() { pc::SetCursorShape(Screen.NormalShape); }
void ShowInsertCursor() { pc::SetCursorShape(Screen.InsertShape); }

void Beep() {
  if (!Screen.SoundOn) return;
  pc::Sound(1000);
  pc::Delay(25);
  pc::NoSound();
}

void RestoreScreenOnExit() {
  pc::SetCursorShape(Screen.StartupShape);
  pc::GotoXY(Screen.StartupColumn, Screen.StartupRow);
  rt::SetExitProc(Screen.FormerExitProc);
}

}  // namespace console
