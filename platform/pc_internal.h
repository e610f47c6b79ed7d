// Inside the platform console: what the in-memory core (pc_core.cpp) and the
// terminal side (pc_terminal.cpp) share. Not for use outside platform/.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/pc.h"

namespace pc::detail {

// Code page 437 glyph of a code, and the code of a typed character (-1: none).
char32_t Cp437Glyph(uint8_t code);
int Cp437FromUnicode(char32_t cp);
void AppendUtf8(std::string& out, char32_t cp);

// Turns the bytes a terminal sends into keys: characters (UTF-8 mapped to
// code page 437), escape sequences of xterm-like terminals and the Linux
// console, Ctrl-C as Ctrl-Break. Bytes of an unfinished sequence are held
// until more arrive or the caller says no more will come (final).
struct KeyDecoder {
  std::string held;
  uint8_t erase = 127;  // the terminal's erase character: this one is Backspace
};
void DecodeKeys(KeyDecoder& dec, std::string_view bytes, bool final);

// Where decoded keys go: the keyboard's queue.
void DeliverChar(uint8_t ch);
void DeliverScan(uint8_t scan);
void DeliverBreak();

// Scan code of a function key F1..F12.
uint8_t FunctionKeyScan(int n);

struct State {
  Backend backend = Backend::Headless;
  bool mono = false;
  std::array<uint8_t, kVideoBytes> monoBuf{};
  std::array<uint8_t, kVideoBytes> colorBuf{};
  int x = 1, y = 1;
  uint16_t shape = 0x0607;
  uint8_t textAttr = 0x07;
  bool checkBreak = true;
  bool breakPending = false;
  std::deque<uint16_t> keys;  // low byte the character; 0 means extended, high byte the scan code
  int pendingScan = -1;       // second half of an extended key already announced
  int beeps = 0;
  unsigned delayedMs = 0;
  KeyDecoder decoder;
  bool inputEnded = false;  // the key source has nothing more to give
};
extern State S;

const uint8_t* ActiveBuffer();

// The terminal side (pc_terminal.cpp). On the headless backend none of them
// is called.
void TermStart();                 // decides adapter, presenter and key source on fds 0 and 1
// The same on other descriptors (a pseudo-terminal in tests and benchmarks);
// termType nullptr takes TERM. registerHook: restore the terminal at exit.
void TermStartOn(int inFd, int outFd, const char* termType, bool registerHook);
// Resets the console state and presents on the given descriptors.
void InitPcOn(int inFd, int outFd, const char* termType);
void TermStop();                  // gives the terminal back, for a later start
void TermPresent();               // shows what changed (nothing when no screen is drawn)
void TermTick();                  // periodic duties during long work
bool TermWaitInput(int timeoutMs);  // waits for keys (or a signal), reads them; false: timed out
void TermDrainInput();            // reads what the key source has without waiting
void TermBell();
void TermInputEnded();            // the message on standard error comes after the terminal restore

}  // namespace pc::detail
