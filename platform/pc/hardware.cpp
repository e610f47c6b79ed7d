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

ConsoleHardware Hardware;

const uint8_t* ActiveBuffer() { return Hardware.mono ? Hardware.monoBuf.data() : Hardware.colorBuf.data(); }

namespace {

uint8_t* ActiveBufferMut() { return Hardware.mono ? Hardware.monoBuf.data() : Hardware.colorBuf.data(); }

uint16_t NormalShape(bool mono) { return mono ? 0x0C0D : 0x0607; }

void ClearBuffer(std::array<uint8_t, kVideoBytes>& buf) {
  for (std::size_t i = 0; i < kVideoBytes; i += 2) {
    buf[i] = ' ';
    buf[i + 1] = 0x07;
  }
}

bool Terminal() { return Hardware.backend != Backend::Headless; }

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
  std::memmove(buf, buf + 160, kVideoBytes - 160);
  for (std::size_t i = kVideoBytes - 160; i < kVideoBytes; i += 2) {
    buf[i] = ' ';
    buf[i + 1] = Hardware.textAttr;
  }
}

void NewLine() {
  if (Hardware.y < 25) {
    ++Hardware.y;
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
      if (Hardware.x > 1) --Hardware.x;
      return;
    case 10:
      NewLine();
      return;
    case 13:
      Hardware.x = 1;
      return;
    default:
      break;
  }
  uint8_t* cell = ActiveBufferMut() + (Hardware.y - 1) * 160 + (Hardware.x - 1) * 2;
  cell[0] = ch;
  cell[1] = Hardware.textAttr;
  if (++Hardware.x > 80) {
    Hardware.x = 1;
    NewLine();
  }
}

}  // namespace

void FeedKeys(std::string_view bytes, bool final) {
  // With checking off Ctrl-Break does nothing at all.
  if (DecodeKeys(Hardware.decoder, bytes, final, Hardware.keys) && Hardware.checkBreak) Hardware.breakPending = true;
}

void ActOnBreak() {
  if (!Hardware.breakPending) return;
  Hardware.breakPending = false;
  if (Hardware.checkBreak) rt::Halt(kBreakExitCode);
}

}  // namespace detail

using detail::Hardware;

namespace detail {
namespace {
void ResetState(Backend backend) {
  Hardware = {};
  Hardware.started = true;
  Hardware.backend = backend;
  ClearBuffer(Hardware.monoBuf);
  ClearBuffer(Hardware.colorBuf);
}
}  // namespace

std::string InitPcOn(int inFd, int outFd, const char* termType) {
  TermStop();
  ResetState(Backend::Auto);
  NoScreen none = TermStartOn(inFd, outFd, termType, false);
  Hardware.shape = NormalShape(Hardware.mono);
  return std::move(none.Why);
}
}  // namespace detail

void InitPc(Backend backend) {
  if (backend != Backend::Headless && !rt::Started()) {
    // The terminal's restore hook would be lost to the run time's start
    // coming after it. (The headless backend registers nothing there.)
    out::Line(stderr, "Start-up order: pc::InitPc before the run time was started (rt::InitRuntime); "
                      "start through platform::StartWithConsole");
    std::abort();
  }
  detail::TermStop();
  detail::ResetState(backend);
  if (backend != Backend::Headless) detail::TermStart();  // may choose the monochrome adapter
  Hardware.shape = detail::NormalShape(Hardware.mono);
}

bool Started() { return Hardware.started; }

void RequireStarted(const char* what) {
  if (Hardware.started) return;
  out::Line(stderr, std::string("Start-up order: ") + what +
                        " before the platform console was started (pc::InitPc); "
                        "start through platform::StartWithConsole");
  std::abort();
}

bool MonoActive() { return Hardware.mono; }

void SetMonoActive(bool mono) {
  Hardware.mono = mono;
  Hardware.shape = detail::NormalShape(mono);
}

uint8_t* VideoBuffer(uint16_t segment) {
  if (segment == segMono) return Hardware.monoBuf.data();
  if (segment == segColor) return Hardware.colorBuf.data();
  return nullptr;
}

uint8_t GetTextAttr() { return Hardware.textAttr; }
void SetTextAttr(uint8_t attr) { Hardware.textAttr = attr; }

void WriteConsole(std::string_view text) {
  RequireStarted("pc::WriteConsole");
  rt::PollSignals();
  if (detail::Terminal()) detail::TermDrainInput();
  detail::ActOnBreak();
  for (char c : text) detail::PutConsoleChar(static_cast<uint8_t>(c));
}

void FlushConsole() {}

int WhereX() { return Hardware.x; }
int WhereY() { return Hardware.y; }

void GotoXY(int x, int y) {
  if (!OnScreen(x, y)) return;
  Hardware.x = x;
  Hardware.y = y;
}

void SetCursorShape(uint16_t shape) { Hardware.shape = shape; }
uint16_t ReadCursorShape() { return Hardware.shape; }

void Sound(unsigned hz) {
  if (hz == 0) return;
  ++Hardware.beeps;
  if (detail::Terminal()) detail::TermBell();
}

void Delay(unsigned ms) {
  RequireStarted("pc::Delay");
  Hardware.delayedMs += ms;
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
  Hardware.checkBreak = on;
  if (!on) Hardware.breakPending = false;
}
bool CheckBreak() { return Hardware.checkBreak; }

uint8_t ReadKey() {
  RequireStarted("pc::ReadKey");
  for (;;) {
    rt::PollSignals();
    detail::ActOnBreak();
    if (Hardware.pendingScan >= 0) {
      auto scan = static_cast<uint8_t>(Hardware.pendingScan);
      Hardware.pendingScan = -1;
      return scan;
    }
    if (!Hardware.keys.empty()) {
      uint16_t k = Hardware.keys.front();
      Hardware.keys.pop_front();
      if ((k & 0xFF) == 0) {
        Hardware.pendingScan = k >> 8;
        return 0;
      }
      return static_cast<uint8_t>(k);
    }
    if (!detail::Terminal() || Hardware.inputEnded) {
      if (!Hardware.decoder.held.empty()) {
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
  if (detail::Terminal() && Hardware.keys.empty() && Hardware.pendingScan < 0) detail::TermWaitInput(0);
  detail::ActOnBreak();
  return Hardware.pendingScan >= 0 || !Hardware.keys.empty();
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
  if (ch != 0) Hardware.keys.push_back(ch);
}
void PushScan(uint8_t scan) { Hardware.keys.push_back(static_cast<uint16_t>(scan << 8)); }
std::size_t PendingKeys() { return Hardware.keys.size() + (Hardware.pendingScan >= 0 ? 1 : 0); }
int BeepCount() { return Hardware.beeps; }
unsigned DelayedMs() { return Hardware.delayedMs; }

}  // namespace headless

}  // namespace pc
