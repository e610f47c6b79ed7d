// The console hardware in memory: the two video buffers, the cursor, the
// console text output, the keyboard queue, the speaker and Ctrl-Break. The
// terminal side presents the active buffer and feeds the queue.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/pc.h"
#include "platform/pc_internal.h"
#include "platform/runtime.h"

namespace pc {
namespace detail {

State S;

const uint8_t* ActiveBuffer() { return S.mono ? S.monoBuf.data() : S.colorBuf.data(); }

namespace {

uint8_t* ActiveBufferMut() { return S.mono ? S.monoBuf.data() : S.colorBuf.data(); }

uint16_t NormalShape(bool mono) { return mono ? 0x0C0D : 0x0607; }

void ClearBuffer(std::array<uint8_t, kVideoBytes>& buf) {
  for (std::size_t i = 0; i < kVideoBytes; i += 2) {
    buf[i] = ' ';
    buf[i + 1] = 0x07;
  }
}

// A Ctrl-Break seen earlier stops the program now, if checking is on.
void ActOnBreak() {
  if (!S.breakPending) return;
  S.breakPending = false;
  if (S.checkBreak) rt::Halt(kBreakExitCode);
}

bool Terminal() { return S.backend != Backend::Headless; }

[[noreturn]] void EndOfInput() {
  if (Terminal()) {
    TermInputEnded();
  } else {
    std::fputs(kInputEndedMessage, stderr);
    std::fputc('\n', stderr);
  }
  rt::RunError(rt::reInputEnded);
}

void ScrollUp() {
  uint8_t* buf = ActiveBufferMut();
  std::memmove(buf, buf + 160, kVideoBytes - 160);
  for (std::size_t i = kVideoBytes - 160; i < kVideoBytes; i += 2) {
    buf[i] = ' ';
    buf[i + 1] = S.textAttr;
  }
}

void NewLine() {
  if (S.y < 25) {
    ++S.y;
  } else {
    ScrollUp();
  }
}

void PutConsoleChar(uint8_t ch) {
  switch (ch) {
    case 7:
      Sound(1000);
      NoSound();
      return;
    case 8:
      if (S.x > 1) --S.x;
      return;
    case 10:
      NewLine();
      return;
    case 13:
      S.x = 1;
      return;
    default:
      break;
  }
  uint8_t* cell = ActiveBufferMut() + (S.y - 1) * 160 + (S.x - 1) * 2;
  cell[0] = ch;
  cell[1] = S.textAttr;
  if (++S.x > 80) {
    S.x = 1;
    NewLine();
  }
}

// --- Key decoding -------------------------------------------------------

constexpr uint8_t scUp = 72, scDown = 80, scLeft = 75, scRight = 77, scHome = 71, scEnd = 79,
                  scPgUp = 73, scPgDn = 81, scIns = 82, scDel = 83, scShiftTab = 15;

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// "ESC [ n ~" keys.
int TildeKeyScan(int n) {
  switch (n) {
    case 1: case 7: return scHome;
    case 2: return scIns;
    case 3: return scDel;
    case 4: case 8: return scEnd;
    case 5: return scPgUp;
    case 6: return scPgDn;
    case 11: case 12: case 13: case 14: case 15: return FunctionKeyScan(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKeyScan(n - 11);
    case 23: case 24: return FunctionKeyScan(n - 12);
    default: return -1;
  }
}

// Final letter of "ESC [ A" or "ESC O A" and their relatives.
int LetterKeyScan(uint8_t f) {
  switch (f) {
    case 'A': return scUp;
    case 'B': return scDown;
    case 'C': return scRight;
    case 'D': return scLeft;
    case 'H': return scHome;
    case 'F': return scEnd;
    case 'Z': return scShiftTab;
    case 'P': return FunctionKeyScan(1);
    case 'Q': return FunctionKeyScan(2);
    case 'R': return FunctionKeyScan(3);
    case 'S': return FunctionKeyScan(4);
    default: return -1;
  }
}

// The keypad's characters in application mode, "ESC O j" to "ESC O y".
char KeypadChar(uint8_t f) { return "*+,-./0123456789"[f - 'j']; }

void DeliverScanIf(int scan) {
  if (scan > 0) DeliverScan(static_cast<uint8_t>(scan));
}

// Decodes one key at the start of s; returns the bytes used, 0 when s holds
// only the beginning of a sequence and more may follow.
std::size_t DecodeOne(const KeyDecoder& dec, std::string_view s, bool final) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 == 0x1B) {
    if (s.size() < 2) {
      if (!final) return 0;
      DeliverChar(27);
      return 1;
    }
    const auto b1 = static_cast<uint8_t>(s[1]);
    if (b1 == '[') {
      // Linux console F1..F5: ESC [ [ A..E
      if (s.size() >= 3 && s[2] == '[') {
        if (s.size() < 4) {
          if (!final) return 0;
        } else if (s[3] >= 'A' && s[3] <= 'E') {
          DeliverScan(FunctionKeyScan(s[3] - 'A' + 1));
          return 4;
        }
        DeliverChar(27);
        return 1;
      }
      // Parameter and intermediate bytes, then the final byte.
      std::size_t i = 2;
      while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x20 && static_cast<uint8_t>(s[i]) < 0x40) ++i;
      if (i >= s.size()) {
        if (!final) return 0;
        DeliverChar(27);
        return 1;
      }
      const auto f = static_cast<uint8_t>(s[i]);
      if (!IsFinal(f)) {  // not a sequence after all
        DeliverChar(27);
        return 1;
      }
      std::string_view params = s.substr(2, i - 2);
      std::size_t semi = params.find(';');
      std::string_view p1 = params.substr(0, semi);
      int first = 0;  // the first parameter; modifiers after ";" do not change the key
      bool numeric = !p1.empty();
      for (char c : p1) {
        if (c < '0' || c > '9') {
          numeric = false;
          break;
        }
        first = first * 10 + (c - '0');
        if (first > 1000) first = 1000;
      }
      if (f == '~') {
        if (numeric) DeliverScanIf(TildeKeyScan(first));
      } else if (p1.empty() || p1 == "1") {
        DeliverScanIf(LetterKeyScan(f));
      }
      return i + 1;  // unknown sequences are swallowed whole
    }
    if (b1 == 'O') {
      if (s.size() < 3) {
        if (!final) return 0;
        DeliverChar(27);
        return 1;
      }
      const auto f = static_cast<uint8_t>(s[2]);
      if (f == 'M') {
        DeliverChar(13);  // keypad Enter
      } else if (f >= 'j' && f <= 'y') {
        DeliverChar(static_cast<uint8_t>(KeypadChar(f)));  // keypad in application mode
      } else if (IsFinal(f)) {
        DeliverScanIf(LetterKeyScan(f));
      } else {
        DeliverChar(27);
        return 1;
      }
      return 3;
    }
    DeliverChar(27);  // Esc; what follows is a key of its own
    return 1;
  }
  if (b0 == 3) {
    DeliverBreak();
    return 1;
  }
  if (b0 == 0) {
    DeliverScan(3);  // Ctrl-@, as the PC keyboard reports it
    return 1;
  }
  if (b0 == '\r' || b0 == '\n') {
    DeliverChar(13);
    return (b0 == '\r' && s.size() >= 2 && s[1] == '\n') ? 2 : 1;
  }
  if (b0 == 8 || b0 == 127) {
    DeliverChar(b0 == dec.erase ? 8 : 127);
    return 1;
  }
  if (b0 < 0x80) {
    DeliverChar(b0);
    return 1;
  }
  // UTF-8
  std::size_t len = b0 >= 0xF0 && b0 < 0xF8 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (b0 >= 0xF8) len = 0;
  if (len == 0) return 1;  // stray byte: ignored
  char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= s.size()) return final ? s.size() : 0;
    const auto bk = static_cast<uint8_t>(s[k]);
    if ((bk & 0xC0) != 0x80) return k;  // broken character: ignored
    cp = (cp << 6) | (bk & 0x3F);
  }
  int code = Cp437FromUnicode(cp);
  if (code > 0) DeliverChar(static_cast<uint8_t>(code));
  return len;
}

}  // namespace

uint8_t FunctionKeyScan(int n) {
  if (n >= 1 && n <= 10) return static_cast<uint8_t>(58 + n);
  if (n == 11 || n == 12) return static_cast<uint8_t>(133 + n - 11);
  return 0;
}

void DecodeKeys(KeyDecoder& dec, std::string_view bytes, bool final) {
  dec.held.append(bytes);
  std::string_view s = dec.held;
  std::size_t used = 0;
  while (used < s.size()) {
    std::size_t n = DecodeOne(dec, s.substr(used), final);
    if (n == 0) break;
    used += n;
  }
  dec.held.erase(0, used);
}

void DeliverChar(uint8_t ch) {
  if (ch != 0) S.keys.push_back(ch);
}
void DeliverScan(uint8_t scan) {
  if (scan != 0) S.keys.push_back(static_cast<uint16_t>(scan << 8));
}
void DeliverBreak() {
  // With checking off Ctrl-Break does nothing at all.
  if (S.checkBreak) S.breakPending = true;
}

}  // namespace detail

using detail::S;

namespace detail {
namespace {
void ResetState(Backend backend) {
  S.backend = backend;
  S.mono = false;
  ClearBuffer(S.monoBuf);
  ClearBuffer(S.colorBuf);
  S.x = 1;
  S.y = 1;
  S.textAttr = 0x07;
  S.checkBreak = true;
  S.breakPending = false;
  S.keys.clear();
  S.pendingScan = -1;
  S.beeps = 0;
  S.delayedMs = 0;
  S.decoder = KeyDecoder{};
  S.inputEnded = false;
}
}  // namespace

void InitPcOn(int inFd, int outFd, const char* termType) {
  TermStop();
  ResetState(Backend::Auto);
  TermStartOn(inFd, outFd, termType, false);
  S.shape = NormalShape(S.mono);
}
}  // namespace detail

void InitPc(Backend backend) {
  detail::TermStop();
  detail::ResetState(backend);
  if (backend != Backend::Headless) detail::TermStart();  // may choose the monochrome adapter
  S.shape = detail::NormalShape(S.mono);
}

bool MonoActive() { return S.mono; }

void SetMonoActive(bool mono) {
  S.mono = mono;
  S.shape = detail::NormalShape(mono);
}

uint8_t* VideoBuffer(uint16_t segment) {
  if (segment == segMono) return S.monoBuf.data();
  if (segment == segColor) return S.colorBuf.data();
  return nullptr;
}

uint8_t GetTextAttr() { return S.textAttr; }
void SetTextAttr(uint8_t attr) { S.textAttr = attr; }

void WriteConsole(std::string_view text) {
  rt::PollSignals();
  if (detail::Terminal()) detail::TermDrainInput();
  detail::ActOnBreak();
  for (char c : text) detail::PutConsoleChar(static_cast<uint8_t>(c));
}

void FlushConsole() {}

int WhereX() { return S.x; }
int WhereY() { return S.y; }

void GotoXY(int x, int y) {
  if (x < 1 || x > 80 || y < 1 || y > 25) return;
  S.x = x;
  S.y = y;
}

void SetCursorShape(uint16_t shape) { S.shape = shape; }
uint16_t ReadCursorShape() { return S.shape; }

void Sound(unsigned hz) {
  if (hz == 0) return;
  ++S.beeps;
  if (detail::Terminal()) detail::TermBell();
}

void Delay(unsigned ms) {
  S.delayedMs += ms;
  if (!detail::Terminal()) {
    rt::PollSignals();
    return;
  }
  Present();
  // Waits the time out, taking keys typed meanwhile into the queue and
  // ending the program at once on a terminating signal.
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= static_cast<long long>(ms)) break;
    detail::TermWaitInput(static_cast<int>(static_cast<long long>(ms) - spent));
    rt::PollSignals();
  }
}

void NoSound() {}

void SetCheckBreak(bool on) {
  S.checkBreak = on;
  if (!on) S.breakPending = false;
}
bool CheckBreak() { return S.checkBreak; }

uint8_t ReadKey() {
  for (;;) {
    rt::PollSignals();
    detail::ActOnBreak();
    if (S.pendingScan >= 0) {
      auto scan = static_cast<uint8_t>(S.pendingScan);
      S.pendingScan = -1;
      return scan;
    }
    if (!S.keys.empty()) {
      uint16_t k = S.keys.front();
      S.keys.pop_front();
      if ((k & 0xFF) == 0) {
        S.pendingScan = k >> 8;
        return 0;
      }
      return static_cast<uint8_t>(k);
    }
    if (!detail::Terminal() || S.inputEnded) {
      if (!S.decoder.held.empty()) {
        detail::DecodeKeys(S.decoder, {}, true);
        continue;
      }
      detail::EndOfInput();
    }
    Present();
    detail::TermWaitInput(-1);
  }
}

bool KeyPressed() {
  rt::PollSignals();
  if (detail::Terminal() && S.keys.empty() && S.pendingScan < 0) detail::TermWaitInput(0);
  detail::ActOnBreak();
  return S.pendingScan >= 0 || !S.keys.empty();
}

void Present() {
  if (detail::Terminal()) detail::TermPresent();
}

std::string ScreenText() {
  std::string out;
  out.reserve(25 * 81 * 3);
  const uint8_t* buf = detail::ActiveBuffer();
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) detail::AppendUtf8(out, detail::Cp437Glyph(buf[row * 160 + col * 2]));
    out.push_back('\n');
  }
  return out;
}

namespace headless {

void PushInput(std::string_view bytes) { detail::DecodeKeys(S.decoder, bytes, true); }
void PushChar(uint8_t ch) {
  if (ch != 0) S.keys.push_back(ch);
}
void PushScan(uint8_t scan) { S.keys.push_back(static_cast<uint16_t>(scan << 8)); }
std::size_t PendingKeys() { return S.keys.size() + (S.pendingScan >= 0 ? 1 : 0); }
int BeepCount() { return S.beeps; }
unsigned DelayedMs() { return S.delayedMs; }

}  // namespace headless

}  // namespace pc
