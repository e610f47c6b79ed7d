// A small program of the console hardware layer, for the end-to-end tests
// in a real terminal: it draws glyphs and colours straight into the video
// buffer, shows each key it reads, and ends in the way a key asks for.
//
//   q  normal end (exit code 0)      h  Halt(7)
//   e  runtime error 101             s  crash signal (SIGSEGV)
//   x  uncaught exception            b  beep
//   l  long work (the screen changes 200,000 times, then "done")
//   w  long work of a minute, platform calls only, then "done"
//   r  a text on row 25 (below it there is only a shadow)
// Arguments: "nbr" switches Ctrl-Break checking off; "insert" / "hidden"
// choose the cursor shape (default normal); "main" draws the installer's
// main window instead (frame on rows 1 and 24, its shadow on row 25).
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"
#include "platform/start.h"

namespace {

uint8_t* Screen = nullptr;
uint16_t StartShape = 0;
rt::ExitProc FormerExit = nullptr;

void Put(int x, int y, uint8_t ch, uint8_t attr) {
  Screen[(y - 1) * 160 + (x - 1) * 2] = ch;
  Screen[(y - 1) * 160 + (x - 1) * 2 + 1] = attr;
}

void Text(int x, int y, const std::string& s, uint8_t attr) {
  for (char c : s) {
    if (x > 80) break;
    Put(x++, y, static_cast<uint8_t>(c), attr);
  }
}

void ClearRow(int y) {
  for (int x = 1; x <= 80; ++x) Put(x, y, ' ', 0x07);
}

// Where keys are shown: the whole row, or the main window's interior.
int KeyLeft = 1, KeyRight = 80;
uint8_t KeyAttr = 0x07;

void ClearKeyRow(int y) {
  for (int x = KeyLeft; x <= KeyRight; ++x) Put(x, y, ' ', KeyAttr);
}

// A frame of the windows' block style: full blocks at the sides and
// corners, upper half blocks along the top, lower half blocks along the bottom.
void BlockFrame(int left, int top, int right, int bottom, uint8_t attr) {
  for (int x = left; x <= right; ++x) {
    Put(x, top, x == left || x == right ? 219 : 223, attr);
    Put(x, bottom, x == left || x == right ? 219 : 220, attr);
  }
  for (int y = top + 1; y < bottom; ++y) {
    Put(left, y, 219, attr);
    for (int x = left + 1; x < right; ++x) Put(x, y, ' ', attr);
    Put(right, y, 219, attr);
  }
}

// A shadow band as the window stack shades cells: a shade in dark grey,
// which the monochrome mapping makes light grey.
uint8_t ShadeAttr = 0x08;
void Shade(int x, int y) { Put(x, y, 177, ShadeAttr); }

void RestoreOnExit() {
  pc::SetCursorShape(StartShape);
  rt::SetExitProc(FormerExit);
}

// The adapter probe: console output lands in the active adapter's buffer.
bool ProbeMono() {
  uint8_t* mono = pc::VideoBuffer(pc::segMono);
  uint8_t kept[4];
  std::memcpy(kept, mono + 156, 4);
  mono[156] = mono[158] = 0;
  pc::GotoXY(79, 1);
  uint8_t attr = pc::GetTextAttr();
  pc::SetTextAttr(0);
  pc::WriteConsole("AZ");
  pc::FlushConsole();
  pc::SetTextAttr(attr);
  bool found = mono[156] == 'A' && mono[158] == 'Z';
  std::memcpy(mono + 156, kept, 4);
  return found;
}

void Draw(bool mono) {
  for (int y = 1; y <= 25; ++y) ClearRow(y);
  for (int x = 1; x <= 80; ++x) Put(x, 1, ' ', 0x1F);
  Text(3, 1, mono ? "Terminal check (mono)" : "Terminal check (color)", 0x1F);
  // A frame with the PC's glyphs inside.
  const uint8_t inner[] = {' ', 1, 16, 177, 179, 216, 130, 219, 176, 178, ' '};
  Put(2, 3, 201, 0x1E);
  for (int x = 3; x <= 13; ++x) Put(x, 3, 205, 0x1E);
  Put(14, 3, 187, 0x1E);
  Put(2, 4, 186, 0x1E);
  for (int i = 0; i < 11; ++i) Put(3 + i, 4, inner[i], 0x1E);
  Put(14, 4, 186, 0x1E);
  Put(2, 5, 200, 0x1E);
  for (int x = 3; x <= 13; ++x) Put(x, 5, 205, 0x1E);
  Put(14, 5, 188, 0x1E);
  // Every background with white, every foreground on black.
  Text(2, 7, "bg:", 0x07);
  for (int c = 0; c < 16; ++c) Put(6 + c, 7, "0123456789ABCDEF"[c], static_cast<uint8_t>(c << 4 | 15));
  Text(2, 8, "fg:", 0x07);
  for (int c = 0; c < 16; ++c) Put(6 + c, 8, "0123456789ABCDEF"[c], static_cast<uint8_t>(c));
  // The monochrome adapter's attributes.
  Text(2, 10, "normal", 0x07);
  Text(10, 10, "bright", 0x0F);
  Text(18, 10, "inverse", 0x70);
  Text(27, 10, "underline", 0x01);
  Text(38, 10, "invisible", 0x00);
  Text(49, 10, "hidden", 0x88);
  BlockFrame(17, 3, 29, 5, 0x1E);
  Text(19, 4, "block", 0x1E);
  Text(2, 14, "(Press F2 for choices)", 0x19);  // light blue on blue, as the hints
  Text(2, 24, "pid " + std::to_string(getpid()), 0x07);
  for (int x = 3; x <= 78; ++x) Shade(x, 25);
}

// The installer's main window: interior rows 2 to 23, frame rows 1 and 24,
// the shadow on column 74 and row 25.
void DrawMain(bool mono) {
  for (int y = 1; y <= 25; ++y) ClearRow(y);
  BlockFrame(7, 1, 73, 24, 0x1F);
  for (int y = 2; y <= 25; ++y) Shade(74, y);
  for (int x = 8; x <= 73; ++x) Shade(x, 25);
  Text(9, 2, mono ? "Terminal check (mono)" : "Terminal check (color)", 0x1F);
  Text(9, 23, "pid " + std::to_string(getpid()), 0x1F);
  KeyLeft = 9;
  KeyRight = 71;
  KeyAttr = 0x1F;
}

void ShowKey(const std::string& what) {
  static std::string history;
  const std::size_t width = static_cast<std::size_t>(KeyRight - KeyLeft);
  ClearKeyRow(20);
  Text(KeyLeft + 1, 20, "key " + what, KeyAttr | 0x0F);
  history += "[" + what + "]";
  if (history.size() > width) history.erase(0, history.size() - width);
  ClearKeyRow(21);
  Text(KeyLeft + 1, 21, history, KeyAttr);
}

}  // namespace

int main(int argc, char** argv) {
  platform::StartWithConsole(argc, argv, pc::Backend::Auto);
  StartShape = pc::ReadCursorShape();
  bool mono = ProbeMono();
  Screen = pc::VideoBuffer(mono ? pc::segMono : pc::segColor);
  if (mono) ShadeAttr = 0x07;
  FormerExit = rt::GetExitProc();
  rt::SetExitProc(RestoreOnExit);
  uint16_t n = mono ? 13 : 7;
  uint16_t shape = static_cast<uint16_t>((n - 1) << 8 | n);
  bool mainWindow = false;
  for (int i = 1; i <= rt::ParamCount(); ++i) {
    if (rt::ParamStr(i) == "nbr") pc::SetCheckBreak(false);
    if (rt::ParamStr(i) == "insert") shape = static_cast<uint16_t>((n / 2 + 1) << 8 | n);
    if (rt::ParamStr(i) == "hidden") shape = 0x2000;
    if (rt::ParamStr(i) == "main") mainWindow = true;
  }
  if (mainWindow) {
    DrawMain(mono);
  } else {
    Draw(mono);
  }
  pc::SetCursorShape(shape);
  pc::GotoXY(10, mainWindow ? 5 : 12);
  for (;;) {
    uint8_t c = pc::ReadKey();
    if (c == 0) {
      ShowKey("0 " + std::to_string(pc::ReadKey()));
      continue;
    }
    ShowKey(std::to_string(c));
    switch (c) {
      case 'q': return 0;
      case 'h': rt::Halt(7);
      case 'e': rt::RunError(101);
      case 's': std::raise(SIGSEGV); break;
      case 'x': throw std::runtime_error("uncaught");
      case 'b':
        pc::Sound(1000);
        pc::Delay(25);
        pc::NoSound();
        break;
      case 'l':
        for (int i = 0; i < 200000; ++i) {
          Text(2, 22, "working " + std::to_string(i), 0x07);
          rt::PollSignals();
        }
        Text(2, 22, "done          ", 0x07);
        break;
      case 'w': {
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (long i = 0; std::chrono::steady_clock::now() < until; ++i) {
          if (i % 1000 == 0) Text(2, 22, "working " + std::to_string(i), 0x07);
          rt::PollSignals();
        }
        Text(2, 22, "done          ", 0x07);
        break;
      }
      case 'r': Text(30, 25, "row 25 text", 0x70); break;
      default: break;
    }
  }
}
