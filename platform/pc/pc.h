// The PC's console hardware and its console run time, as the installer's
// console layer sees them: two text-mode video buffers, the cursor and its
// shape, the console text output, the keyboard, the speaker and Ctrl-Break.
//
// The active adapter's buffer is presented on the terminal (or nowhere, on
// the headless backend used by tests). The console layer writes straight
// into the buffers; this layer shows them before every blocking key read and
// every delay, at exit, and during long work at most 60 times a second.
//
// This header is the console hardware's whole interface; its parts share
// the headers of platform/pc/internal/, which only they (and their tests)
// reach. How the screen and the keys behave on a terminal, as a user sees
// it: docs/terminal.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

inline constexpr uint16_t segMono = 0xB000;
inline constexpr uint16_t segColor = 0xB800;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr std::size_t kVideoBytes = 4000;  // 80 x 25 cells of (char, attr)

// Whether (x, y), 1-based, is a cell of the screen.
inline constexpr bool OnScreen(int x, int y) { return x >= 1 && x <= kScreenColumns && y >= 1 && y <= kScreenRows; }

// How bright each of the 16 text-mode colours looks, 0 (black) to 24
// (white): the grey-scale display modes and a colour adapter shown on a
// terminal without colours compare colours by it.
inline constexpr std::array<int, 16> kColorBrightness = {0, 2, 6, 8, 3, 5, 10, 13, 9, 12, 17, 19, 14, 16, 20, 24};

// Exit code of a program stopped by Ctrl-Break (Ctrl-C) with checking on:
// 130, what a shell reports for an interrupted program.
inline constexpr int kBreakExitCode = 130;
// Written to standard error (after the terminal is given back) when the key
// source ends; the program then stops with run-time error rt::reInputEnded.
inline constexpr const char* kInputEndedMessage = "Keyboard input ended: no more keys on standard input";

enum class Backend {
  Auto,      // a terminal when standard output is one, or when standard input
             // is one (the terminal itself, /dev/tty), else nothing is drawn;
             // keys from the terminal, or from standard input when it is no terminal
  Headless,  // buffers and key source in memory, for tests
};

// Starts the platform console, after the run time (programs and fixtures
// start both through platform::StartWithConsole, platform/start.h): before
// it, the run time's start would drop the terminal's restore hook, so a
// start on the terminal (Auto) aborts then with a line on standard error
// naming the missing start. Auto also decides the active adapter
// (DOS_ADAPTER=mono|color, NO_COLOR, the terminal's colours), registers the
// terminal restore with the run time's shutdown hooks and honours
// DOS_SCREEN_DUMP. A terminal on which no screen can be drawn stops the
// program at once with run-time error rt::reNoTerminal. Resets all state (buffers cleared to blanks in attribute
// 07h, cursor at 1,1 with the adapter's normal shape, text attribute 07h,
// break checking on, key source empty).
void InitPc(Backend backend = Backend::Auto);
// True once InitPc has run. Until then the key reads, console output and
// delays (and the console layer's start) abort with a line on standard
// error that names what came too early and the missing start, in place of
// running without a screen.
bool Started();
void RequireStarted(const char* what);

// True when the monochrome adapter is the active display.
bool MonoActive();
// For tests on the headless backend: choose the active adapter (the cursor
// takes that adapter's normal shape, as after a start on it).
void SetMonoActive(bool mono);

// The video buffers: 4000 bytes each at B000h and B800h; nullptr for any
// other segment. Only the active one is shown. A held write (below) is done
// first.
uint8_t* VideoBuffer(uint16_t segment);

// A write of the video buffer that its owner holds back until the buffers
// are next used: the procedure runs once, before this layer next reads or
// writes a video buffer (a frame, the console output, the screen's text or
// dump at the end) and before VideoBuffer returns. Whoever keeps a pointer
// from VideoBuffer calls WriteHeldScreen before each use of it, as the
// console layer does. A hold by another procedure does the pending one
// first; InitPc drops it.
using HeldScreenWrite = void (*)();
void HoldScreenWrite(HeldScreenWrite write);
namespace detail {
extern HeldScreenWrite HeldWrite;
void DoHeldWrite();
}  // namespace detail
inline void WriteHeldScreen() {
  if (detail::HeldWrite != nullptr) detail::DoHeldWrite();
}

// Console run-time text output at the cursor, in the text attribute,
// into the active adapter's buffer; the cursor moves on (wrapping at column
// 80, scrolling at row 25 as a console does).
uint8_t GetTextAttr();
void SetTextAttr(uint8_t attr);
void WriteConsole(std::string_view text);
void FlushConsole();

// Cursor position, 1-based; a position off the 80 x 25 screen is ignored.
int WhereX();
int WhereY();
void GotoXY(int x, int y);

// BIOS cursor shape: high byte first scan line, low byte last; 2000h
// hides the cursor.
void SetCursorShape(uint16_t shape);
uint16_t ReadCursorShape();

// Speaker.
void Sound(unsigned hz);
void Delay(unsigned ms);
void NoSound();

// Ctrl-Break checking: on, a Ctrl-Break (Ctrl-C) ends the program through
// the exit chain at the next key read or console output, and during long
// work at the next platform call (within a frame's time); off, no effect.
void SetCheckBreak(bool on);
bool CheckBreak();

// Keyboard: a character code 1..255, or 0 followed by the scan code on the
// next call for an extended key. Blocks; presents the screen first. When
// the key source has ended (standard input at its end; on the headless
// backend, no key pushed) the program stops through the exit chain with
// kInputEndedMessage and run-time error rt::reInputEnded.
uint8_t ReadKey();
// True when a key is waiting; does not block.
bool KeyPressed();

// Shows the active buffer now if it changed since the last frame.
void Present();

// The screen as 25 lines of UTF-8 text (code page 437 glyphs).
std::string ScreenText();

// Headless backend: the key source and what happened, for tests.
namespace headless {
// Bytes as a terminal would send them (escape sequences decoded as keys,
// UTF-8 as code page 437, ^? Backspace and ^H Ctrl-Backspace, CR or LF
// Enter, ^C Ctrl-Break).
void PushInput(std::string_view bytes);
// One key: a character 1..255 (0 is no key and is ignored), or a whole
// extended key by its scan code, which ReadKey delivers as 0 and then the
// scan code.
void PushChar(uint8_t ch);
void PushScan(uint8_t scan);
// Keys waiting; an extended key counts once, also when its 0 was read.
std::size_t PendingKeys();
int BeepCount();       // tones started so far
unsigned DelayedMs();  // total of all delays
}  // namespace headless

}  // namespace pc
