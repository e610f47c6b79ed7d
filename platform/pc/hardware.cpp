// The console hardware in memory: the two video buffers, the cursor, the
// console text output, the keyboard queue, the speaker and Ctrl-Break. The
// terminal side presents the active buffer and feeds the queue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "pc_internal.h"
#include "platform/pc/pc.h"
#include "platform/rt/out_text.h"
#include "platform/rt/runtime.h"

namespace pc {
namespace detail {

// Keeps the emulated console in one shared object, Hardware, which text output changes and the
// terminal side presents. Text goes into two-byte cells (character, then attribute), 160 bytes a
// row, in whichever buffer is active. Input bytes pass through the decoder in FeedKeys into a
// queue that ReadKey drains. A screen write may be held back, so buffer accessors call
// WriteHeldScreen before handing out a pointer. InitPc has to come first: WriteConsole, Delay,
// ReadKey and KeyPressed abort without it.
ConsoleHardware Hardware;
HeldScreenWrite HeldWrite = nullptr;

// The slot is emptied before the call, so a write that asks for a buffer itself finds nothing held
// and does not run again.
void DoHeldWrite() {
  const HeldScreenWrite write = HeldWrite;
  HeldWrite = nullptr;
  if (write != nullptr) write();
}

const uint8_t* ActiveBuffer() {
  WriteHeldScreen();
  return Hardware.Mono ? Hardware.MonoBuffer.data() : Hardware.ColorBuffer.data();
}

namespace {

uint8_t* ActiveBufferMut() {
  WriteHeldScreen();
  return Hardware.Mono ? Hardware.MonoBuffer.data() : Hardware.ColorBuffer.data();
}

uint16_t NormalShape(bool mono) { return mono ? 0x0C0D : 0x0607; }

void ClearBuffer(std::array<uint8_t, kVideoBytes>& buf) {
  for (std::size_t i = 0; i < kVideoBytes; i += 2) {
    buf[i] = ' ';
    buf[i + 1] = 0x07;
  }
}

bool Terminal() { return Hardware.Backend != Backend::Headless; }

[[noreturn]] void EndOfInput() {
  if (Terminal()) {
    TermInputEnded();
  } else {
    out::Line(stderr, kInputEndedMessage);
  }
  rt::RunError(rt::reInputEnded);
}

void ScrollUp() {
  uint8_t* buf = ActiveBufferMut();
  // Source and destination overlap, hence memmove. The freed bottom row takes the current text
  // attribute, not the 07h of a cleared buffer.
  std::memmove(buf, buf + 160, kVideoBytes - 160);
  for (std::size_t i = kVideoBytes - 160; i < kVideoBytes; i += 2) {
    buf[i] = ' ';
    buf[i + 1] = Hardware.TextAttr;
  }
}

// The column stays as it is; only code 13 or the wrap after column 80 returns it to 1.
void NewLine() {
  if (Hardware.Y < 25) {
    ++Hardware.Y;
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
      if (Hardware.X > 1) --Hardware.X;
      return;
    case 10: NewLine(); return;
    case 13: Hardware.X = 1; return;
    default: break;
  }
  // X and Y count from 1: column 80 of row 25 gives 24 * 160 + 79 * 2 = 3998, the last cell of the
  // screen.
  uint8_t* cell = ActiveBufferMut() + (Hardware.Y - 1) * 160 + (Hardware.X - 1) * 2;
  cell[0] = ch;
  cell[1] = Hardware.TextAttr;
  // The wrap is immediate, so a character put in column 80 of row 25 scrolls the screen at once.
  if (++Hardware.X > 80) {
    Hardware.X = 1;
    NewLine();
  }
}

}  // namespace

void FeedKeys(std::string_view bytes, bool final) {
  // With checking off Ctrl-Break does nothing at all.
  if (DecodeKeys(Hardware.Decoder, bytes, final, Hardware.Keys) && Hardware.CheckBreak) Hardware.BreakPending = true;
}

void ActOnBreak() {
  if (!Hardware.BreakPending) return;
  Hardware.BreakPending = false;
  if (Hardware.CheckBreak) rt::Halt(kBreakExitCode);
}

}  // namespace detail

using detail::Hardware;

namespace detail {
namespace {
void ResetState(Backend backend) {
  // A held write is dropped, not run, as the buffers it was meant for are about to be replaced.
  HeldWrite = nullptr;
  Hardware = {};
  Hardware.Started = true;
  Hardware.Backend = backend;
  ClearBuffer(Hardware.MonoBuffer);
  ClearBuffer(Hardware.ColorBuffer);
}
}  // namespace

std::string InitPcOn(int inFd, int outFd, const char* termType) {
  TermStop();
  ResetState(Backend::Auto);
  NoScreen none = TermStartOn(inFd, outFd, termType, false);
  Hardware.Shape = NormalShape(Hardware.Mono);
  // A member of a local is not moved implicitly on return, hence the explicit move.
  return std::move(none.Why);
}
}  // namespace detail

void InitPc(Backend backend) {
  if (backend != Backend::Headless && !rt::Started()) {
    // The terminal's restore hook would be lost to the run time's start
    // coming after it. (The headless backend registers nothing there.)
    out::Line(stderr,
              "Start-up order: pc::InitPc before the run time was started (rt::InitRuntime); "
              "start through platform::StartWithConsole");
    std::abort();
  }
  detail::TermStop();
  detail::ResetState(backend);
  if (backend != Backend::Headless) detail::TermStart();  // may choose the monochrome adapter
  // Set last, since the shape depends on the adapter chosen by then.
  Hardware.Shape = detail::NormalShape(Hardware.Mono);
}

bool Started() { return Hardware.Started; }

void RequireStarted(const char* what) {
  if (Hardware.Started) return;
  out::Line(stderr, std::string("Start-up order: ") + what +
                        " before the platform console was started (pc::InitPc); "
                        "start through platform::StartWithConsole");
  std::abort();
}

bool MonoActive() { return Hardware.Mono; }

void SetMonoActive(bool mono) {
  Hardware.Mono = mono;
  Hardware.Shape = detail::NormalShape(mono);
}

void HoldScreenWrite(HeldScreenWrite write) {
  // Holding the same function again leaves a single pending write; a different one first lets the
  // earlier write out, which keeps their order.
  if (detail::HeldWrite != write) WriteHeldScreen();
  detail::HeldWrite = write;
}

uint8_t* VideoBuffer(uint16_t segment) {
  WriteHeldScreen();
  if (segment == segMono) return Hardware.MonoBuffer.data();
  if (segment == segColor) return Hardware.ColorBuffer.data();
  return nullptr;
}

uint8_t GetTextAttr() { return Hardware.TextAttr; }
void SetTextAttr(uint8_t attr) { Hardware.TextAttr = attr; }

void WriteConsole(std::string_view text) {
  RequireStarted("pc::WriteConsole");
  rt::PollSignals();
  if (detail::Terminal()) detail::TermDrainInput();
  // A break is acted on before the text, so none of it is written when the program halts here.
  detail::ActOnBreak();
  for (char c : text) detail::PutConsoleChar(static_cast<uint8_t>(c));
}

void FlushConsole() {}

int WhereX() { return Hardware.X; }
int WhereY() { return Hardware.Y; }

void GotoXY(int x, int y) {
  // A position off the screen leaves the cursor alone; PutConsoleChar computes its cell offset
  // from X and Y without a check.
  if (!OnScreen(x, y)) return;
  Hardware.X = x;
  Hardware.Y = y;
}

void SetCursorShape(uint16_t shape) { Hardware.Shape = shape; }
uint16_t ReadCursorShape() { return Hardware.Shape; }

void Sound(unsigned hz) {
  if (hz == 0) return;
  ++Hardware.Beeps;
  if (detail::Terminal()) detail::TermBell();
}

void Delay(unsigned ms) {
  RequireStarted("pc::Delay");
  Hardware.DelayedMs += ms;
  // Headless, the time is only added up and nothing waits.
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
    // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
    long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= static_cast<long long>(ms)) break;
    // Input can end the wait early, so each round asks only for the time still left.
    detail::TermWaitInput(static_cast<int>(static_cast<long long>(ms) - spent));
    rt::PollSignals();
  }
}

void NoSound() {}

void SetCheckBreak(bool on) {
  Hardware.CheckBreak = on;
  if (!on) Hardware.BreakPending = false;
}
bool CheckBreak() { return Hardware.CheckBreak; }

uint8_t ReadKey() {
  RequireStarted("pc::ReadKey");
  for (;;) {
    rt::PollSignals();
    detail::ActOnBreak();
    if (Hardware.PendingScan >= 0) {
      auto scan = static_cast<uint8_t>(Hardware.PendingScan);
      Hardware.PendingScan = -1;
      return scan;
    }
    if (!Hardware.Keys.empty()) {
      uint16_t k = Hardware.Keys.front();
      Hardware.Keys.pop_front();
      // A zero low byte marks an extended key, delivered over two calls: 4800h returns 0 now and
      // 48h next time, ahead of the queue.
      if ((k & 0xFF) == 0) {
        Hardware.PendingScan = k >> 8;
        return 0;
      }
      return static_cast<uint8_t>(k);
    }
    if (!detail::Terminal() || Hardware.InputEnded) {
      // With no more input to come, bytes the decoder still holds are decoded as final before the
      // program gives up.
      if (!Hardware.Decoder.Held.empty()) {
        detail::FeedKeys({}, true);
        continue;
      }
      detail::EndOfInput();
    }
    Present();
    detail::TermWaitInput(-1);
  }
}

bool KeyPressed() {
  RequireStarted("pc::KeyPressed");
  rt::PollSignals();
  // The terminal is asked only when no key or second half is already waiting.
  if (detail::Terminal() && Hardware.Keys.empty() && Hardware.PendingScan < 0) detail::TermWaitInput(0);
  detail::ActOnBreak();
  return Hardware.PendingScan >= 0 || !Hardware.Keys.empty();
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

void PushInput(std::string_view bytes) { detail::FeedKeys(bytes, true); }
void PushChar(uint8_t ch) {
  // A zero would be taken by ReadKey for the first half of an extended key.
  if (ch != 0) Hardware.Keys.push_back(ch);
}
void PushScan(uint8_t scan) { Hardware.Keys.push_back(static_cast<uint16_t>(scan << 8)); }
std::size_t PendingKeys() { return Hardware.Keys.size() + (Hardware.PendingScan >= 0 ? 1 : 0); }
int BeepCount() { return Hardware.Beeps; }
unsigned DelayedMs() { return Hardware.DelayedMs; }

}  // namespace headless

}  // namespace pc
