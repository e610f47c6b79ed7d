// Inside the platform console: what the console hardware in memory
// (hardware.cpp) and the terminal side (terminal.cpp, with the presenter in
// screen_open.cpp, frame.cpp, job_control.cpp and cells.cpp, and the key
// source in key_source.cpp) share. Not for use outside platform/pc/ (its
// tests excepted).
#pragma once

#ifndef VELTA_PC_INTERNAL
#error "platform/pc/internal/ belongs to the platform console: link platform_pc_internal to reach it"
#endif

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc_keys.h"
#include "platform/pc/pc.h"

namespace pc::detail {

// Code page 437 glyph of a code, and the code of a typed character (-1: none).
char32_t Cp437Glyph(uint8_t code);
int Cp437FromUnicode(char32_t cp);
void AppendUtf8(std::string& out, char32_t cp);

// Bytes as a terminal sends them, through the key decoder into the
// keyboard's queue; a Ctrl-Break among them is acted on at the next
// platform call (if checking is on).
void FeedKeys(std::string_view bytes, bool final);
// A Ctrl-Break seen earlier stops the program now, if checking is on.
void ActOnBreak();

// The console hardware in memory: the adapters and their buffers, the
// cursor, the console output's attribute, the keyboard and Ctrl-Break, the
// speaker's record. InitPc resets it in one step.
struct ConsoleHardware {
  bool Started = false;  // InitPc has run: until then every service refuses
  pc::Backend Backend = pc::Backend::Headless;
  bool Mono = false;
  std::array<uint8_t, kVideoBytes> MonoBuffer{};
  std::array<uint8_t, kVideoBytes> ColorBuffer{};
  int X = 1, Y = 1;
  uint16_t Shape = 0x0607;
  uint8_t TextAttr = 0x07;
  bool CheckBreak = true;
  bool BreakPending = false;
  KeyQueue Keys;
  int PendingScan = -1;  // second half of an extended key already announced
  int Beeps = 0;
  unsigned DelayedMs = 0;
  KeyDecoder Decoder;
  bool InputEnded = false;  // the key source has nothing more to give
};
extern ConsoleHardware Hardware;

const uint8_t* ActiveBuffer();

// The terminal side (terminal.cpp, the presenter, cells.cpp, key_source.cpp).
// On the headless backend none of them is called.
// Decides adapter, presenter and key source on fds 0 and 1 (on the
// terminal itself when standard output is redirected and standard input is
// a terminal). Where no screen can be drawn for a terminal (its type cannot
// place the cursor, say), it says why on standard error and stops the
// program with run-time error rt::reNoTerminal before reading anything.
void TermStart();
// Why no screen can be drawn on a terminal, in a line for the user (empty:
// it can), with the host's error number of the call that failed (0: no call
// failed, the terminal is unfit), so that the run's end can name a host
// cause such as a process out of descriptors.
struct NoScreen {
  std::string Why;
  int Error = 0;
};
// The same on other descriptors (a pseudo-terminal in tests and benchmarks);
// termType nullptr takes TERM. registerHook: restore the terminal at exit.
// Returns nothing to say, or why no screen can be drawn (nothing started then).
NoScreen TermStartOn(int inFd, int outFd, const char* termType, bool registerHook);
// Resets the console state and presents on the given descriptors; returns
// why no screen can be drawn (TermStartOn), or an empty text.
std::string InitPcOn(int inFd, int outFd, const char* termType);
void TermStop();                    // gives the terminal back, for a later start
void TermPresent();                 // shows what changed (nothing when no screen is drawn)
void TermTick();                    // periodic duties during long work
bool TermWaitInput(int timeoutMs);  // waits for keys (or a signal), reads them; false: timed out
void TermDrainInput();              // reads what the key source has without waiting
void TermBell();
void TermInputEnded();  // the message on standard error comes after the terminal restore

}  // namespace pc::detail
