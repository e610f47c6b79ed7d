// Inside the platform console: the key decoder, which turns the bytes a
// terminal sends into the PC's keys. Driven by tables: the sequences of the
// terminal's own description (tried first), then the forms that xterm-like
// terminals, rxvt, screen, tmux and the Linux console send, modifiers
// included. It reads no device and keeps no state of its own: what it holds
// is in its KeyDecoder, what it gives goes to the caller's queue. Not for
// use outside platform/pc/ (its tests excepted).
#pragma once

#ifndef VELTA_PC_INTERNAL
#error "platform/pc/internal/ belongs to the platform console: link platform_pc_internal to reach it"
#endif

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace pc::detail {

// The keys that terminals name and the PC has as extended keys.
enum class NamedKey : uint8_t {
  None,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  BackTab,      // Shift-Tab
  KeypadEnter,  // gives Enter
  Center,       // the keypad's 5 without Num Lock: the PC gives nothing
};

// Modifiers, as xterm counts them in its "CSI 1;N X" forms (N - 1).
inline constexpr uint8_t kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

// A sequence of the terminal's own description and the key it stands for.
struct KeySequence {
  std::string Bytes;
  NamedKey Key = NamedKey::None;
  uint8_t Mods = 0;
};

// Keys as the keyboard queue holds them: the character in the low byte; 0
// there means an extended key, its scan code in the high byte.
using KeyQueue = std::deque<uint16_t>;

// The most bytes between Esc [ (or Esc O) and the final byte of a sequence;
// with more it is no sequence, and its bytes are keys of their own.
inline constexpr std::size_t kMaxSequenceBody = 32;

// Turns the bytes a terminal sends into keys: characters (UTF-8 mapped to
// code page 437), escape sequences, Ctrl-C as Ctrl-Break. Bytes of an
// unfinished sequence are held until more arrive or the caller says no
// more will come (final). With altPrefix off (the bytes of a script) the
// keys are the same however the bytes are split into calls, as long as
// only the last call is final. With it on (a terminal's keyboard) the split
// tells keys apart: an Esc held alone when more bytes come is Esc, not Alt,
// and a CR and an LF in two reads are two Enters.
struct KeyDecoder {
  std::string Held;
  uint8_t Erase = 127;  // the terminal's erase character: this one is Backspace
  // Esc before a letter, a digit or a key's sequence, sent together, is the
  // Alt key (what terminals send for Alt). Off for the bytes of a script,
  // where Esc and a letter are the two keys.
  bool AltPrefix = false;
  std::vector<KeySequence> Own;  // the terminal description's sequences
  bool EscWasAlone = false;      // the held Esc came in an earlier read than what follows it
  bool CrEnded = false;          // a script's bytes ended in CR: an LF first in the next ones is its pair
};

// The terminal's erase character (stty erase): ^H or ^? is Backspace, the
// other Ctrl-Backspace; any other erase character leaves ^? Backspace.
void SetEraseCharacter(KeyDecoder& dec, uint8_t erase);

// Adds a sequence of the terminal's description (one that begins with Esc
// and has more after it; others are ignored).
void AddKeySequence(KeyDecoder& dec, std::string_view bytes, NamedKey key, uint8_t mods);

// Adds the key sequences that a terminal description names: capability
// gives the string of a terminfo capability name, nullptr where the
// description has none.
void AddDescriptionKeys(KeyDecoder& dec, const char* (*capability)(const char* name));

// Decodes bytes after those held, appending the keys to keys; true when a
// Ctrl-Break (Ctrl-C) was among them. Final: no more bytes follow, nothing
// stays held.
[[nodiscard]] bool DecodeKeys(KeyDecoder& dec, std::string_view bytes, bool final, KeyQueue& keys);

// The most bytes dec holds after a call: the longest sequence it knows
// (with the Esc of an Alt before it), less its last byte.
std::size_t MostHeld(const KeyDecoder& dec);

// The PC's scan code of an extended key with modifiers, 0 where the PC has
// none (the keypad's 5). Shift does not change the cursor keys, as on the PC.
uint8_t ScanCode(NamedKey key, uint8_t mods);

}  // namespace pc::detail
