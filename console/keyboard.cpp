// Keyboard input: the key queue in front of the keyboard, the hot-key table,
// the wait for Enter or Esc, and the character tests, upper-casing and number
// texts that the layers above share.
#include <array>
#include <charconv>
#include <cstdint>

#include "console/console.h"
#include "platform/pc/pc.h"

namespace console {
namespace {

struct HotKey {
  KeyCode Key = 0;
  HotKeyProc Procedure = nullptr;
};

// The queue is a ring: its QueueCount keys start at QueueHead and wrap past the end of the array.
// HotKeys holds its bindings oldest first in the first HotKeyCount places, without gaps.
struct KeyboardState {
  std::array<KeyCode, kKeyQueueSize> Queue{};
  std::size_t QueueHead = 0;  // oldest key
  std::size_t QueueCount = 0;
  std::array<HotKey, kHotKeyTableSize> HotKeys{};
  std::size_t HotKeyCount = 0;
  bool HotKeysActive = true;
};

KeyboardState Keyboard;

// With an empty queue, key is left as it was.
bool TakeQueuedKey(KeyCode& key) {
  if (Keyboard.QueueCount == 0) return false;
  key = Keyboard.Queue[Keyboard.QueueHead];
  Keyboard.QueueHead = (Keyboard.QueueHead + 1) % kKeyQueueSize;
  --Keyboard.QueueCount;
  return true;
}

KeyCode ReadKeyboard() {
  const uint8_t ch = pc::ReadKey();
  if (ch != 0) return ch;
  // A zero byte announces a second byte holding the key's code. It is returned negated, so 0
  // followed by 72 gives -72 and cannot be mistaken for the character 72.
  return static_cast<KeyCode>(-static_cast<int>(pc::ReadKey()));
}

// Whether key is bound; proc receives the procedure of its newest binding.
bool FindHotKey(KeyCode key, HotKeyProc& proc) {
  // Searching from the end lets a later binding of the same key hide an earlier one.
  for (std::size_t i = Keyboard.HotKeyCount; i > 0; --i) {
    if (Keyboard.HotKeys[i - 1].Key == key) {
      proc = Keyboard.HotKeys[i - 1].Procedure;
      return true;
    }
  }
  return false;
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

void InitKeyboard() { Keyboard = KeyboardState{}; }

KeyCode ReadKeyCode() {
  for (;;) {
    KeyCode key = 0;
    // Queued keys go before the keyboard and, like typed ones, pass through the hot-key table.
    if (!TakeQueuedKey(key)) key = ReadKeyboard();
    HotKeyProc proc = nullptr;
    // A bound key never reaches the caller, even if its procedure is null or hot keys are
    // suspended; the loop then waits for another.
    if (!FindHotKey(key, proc)) return key;
    // The procedure may read keys, push keys and change the table itself.
    if (Keyboard.HotKeysActive) {
      if (proc != nullptr) proc();
    } else {
      Beep();
    }
  }
}

// When the queue is full the new key is dropped and false returned; the keys already waiting stay.
bool PushKey(KeyCode key) {
  if (Keyboard.QueueCount == kKeyQueueSize) return false;
  Keyboard.Queue[(Keyboard.QueueHead + Keyboard.QueueCount) % kKeyQueueSize] = key;
  ++Keyboard.QueueCount;
  return true;
}

bool AddHotKey(KeyCode key, HotKeyProc proc) {
  if (Keyboard.HotKeyCount == kHotKeyTableSize) return false;
  Keyboard.HotKeys[Keyboard.HotKeyCount++] = HotKey{key, proc};
  return true;
}

// Removes just the newest binding of key, so an older one it hid takes effect again. Closing the
// gap by shifting keeps the rest in order of age.
void RemoveHotKey(KeyCode key) {
  for (std::size_t i = Keyboard.HotKeyCount; i > 0; --i) {
    if (Keyboard.HotKeys[i - 1].Key != key) continue;
    for (std::size_t j = i; j < Keyboard.HotKeyCount; ++j) Keyboard.HotKeys[j - 1] = Keyboard.HotKeys[j];
    --Keyboard.HotKeyCount;
    Keyboard.HotKeys[Keyboard.HotKeyCount] = HotKey{};
    return;
  }
}

void SuspendHotKeys() { Keyboard.HotKeysActive = false; }
void ResumeHotKeys() { Keyboard.HotKeysActive = true; }

// Other keys are read and discarded, while hot keys still act inside ReadKeyCode.
KeyCode ReadEnterOrEsc() {
  KeyCode key = 0;
  do {
    key = ReadKeyCode();
  } while (key != kcEnter && key != kcEsc);
  return key;
}

bool IsLetter(uint8_t ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
bool IsLetterOrDigit(uint8_t ch) { return IsLetter(ch) || IsDigit(ch); }
uint8_t UpperCase(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch; }

// Takes leading blanks, an optional sign, then decimal digits or $ with hex digits. Anything after
// the digits, even a blank, fails, and value is set only on success.
bool ParseInteger(std::string_view text, int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    ++i;
    const std::size_t digits = text.size() - i;
    if (digits == 0 || digits > 8) return false;
    uint32_t pattern = 0;
    for (; i < text.size(); ++i) {
      const int h = HexValue(text[i]);
      if (h < 0) return false;
      pattern = pattern * 16u + static_cast<uint32_t>(h);
    }
    // Unsigned negation wraps: -$1 becomes $FFFFFFFF, which is stored as -1.
    if (negative) pattern = 0u - pattern;
    value = static_cast<int32_t>(pattern);  // the 32-bit pattern, two's complement
    return true;
  }
  if (i == text.size()) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(static_cast<uint8_t>(text[i]))) return false;
    number = number * 10 + (text[i] - '0');
    // Checked after each digit, so a long text is refused before number itself can overflow.
    if (number > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(negative ? -number : number);
  return true;
}

BoundedText<11> IntegerText(int32_t value) {
  // Eleven characters just hold the longest result, -2147483648; to_chars adds no terminator, so
  // the length comes from end.
  char digits[11];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string_view(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace console
