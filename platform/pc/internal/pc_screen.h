// Inside the presenter: the terminal's screen as it keeps it, which its
// three parts share: the terminal's opening and closing (screen_open.cpp),
// the frame (frame.cpp: what changed, drawn at most 60 times a second) and
// the job control (job_control.cpp: resize, stop, continue, the terminal
// given back). Not for use outside platform/pc/.
#pragma once

#ifndef VELTA_PC_INTERNAL
#error "platform/pc/internal/ belongs to the platform console: link platform_pc_internal to reach it"
#endif

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/pc/pc.h"

namespace pc::detail {

// The terminal's screen. StartPresenter resets it, after StopPresenter has
// closed what it holds.
struct TerminalScreen {
  int InFd = 0;
  int OutFd = 1;
  FILE* OutFile = nullptr;
  FILE* InFile = nullptr;
  SCREEN* Curses = nullptr;  // nullptr when nothing is drawn
  bool ColorsOn = false;     // the library's colours started (the colour look only)
  bool OutTtySaved = false;
  struct termios SavedOut {};
  // The frame: what the terminal shows.
  std::array<uint8_t, kVideoBytes> Shown{};
  bool ShownValid = false;
  bool ShownMono = false;
  bool TooSmall = false;
  int ViewTop = 0;       // the first screen row shown (1 on a terminal of 24 lines when row 25 matters)
  int ShownCursor = -1;  // 0 hidden, 1 underline, 2 block
  int CursorX = -1, CursorY = -1;
  struct timespec LastFrame {};
  bool Suspended = false;  // the terminal given back for a stop
  // Said on standard error after the restore: the terminal type taken
  // instead of one without a description here.
  std::array<char, 256> Note{};
  std::size_t NoteLength = 0;
  // Said to the terminal on a crash, where the library cannot be called:
  // the terminfo strings that give back rendition, cursor, keypad and screen.
  std::array<char, 512> CrashRestore{};
  std::size_t CrashRestoreLength = 0;
  // The terminal's alternate screen (terminfo smcup, rmcup), left at once:
  // the program draws on the terminal's own screen, so that its last screen
  // stays in view after it ends, as on the PC.
  const char* EnterAlternate = nullptr;
  const char* LeaveAlternate = nullptr;
  bool MainScreen = false;
  const char* CursorStyleSet = nullptr;  // terminfo Ss
  std::string CursorStyleReset;          // back to the terminal's own cursor
};
extern TerminalScreen Screen;

// Terminal strings (screen_open.cpp): a terminfo string, its padding
// interpreted (never sent as text), appended to out or sent straight to the
// terminal after the library's own output.
void AppendCapability(std::string& out, const char* cap);
void SendCapability(const char* cap);
// Out of the alternate screen that the library has just entered and drawn on.
void LeaveAlternateScreen();

// The frame (frame.cpp): what the terminal shows is forgotten, so that the
// next frame draws the whole screen; the notice of a terminal too small.
void ForgetShown();
void ShowTooSmallNotice();

// Job control (job_control.cpp): the handlers of SIGWINCH, SIGTSTP and
// SIGCONT (before the library starts, so that it leaves them to us), and
// the system's own SIGTSTP and SIGCONT back; the terminal's size taken
// anew; the strings that give the terminal back on a crash, for rows lines.
void StartJobControl();
void StopJobControl();
void HandleResize();
void BuildCrashRestore(int rows);

}  // namespace pc::detail
