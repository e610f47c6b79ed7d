// The console hardware in memory: the two video buffers, the cursor, the
// console text output, the keyboard queue, the speaker and Ctrl-Break. The
// terminal side presents the active buffer and feeds the queue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/pc.h"
#include "platform/pc_internal.h"
#include "platform/runtime.h"

namespace pc {
namespace detail {

// Models a PC text screen and keyboard as plain memory in one shared State. Console output changes
// only the active buffer, cursor and attribute; Present shows the result, and Delay and ReadKey
// call it before they wait on a terminal. Keys arrive through the Deliver functions as 16-bit
// queue entries, and ReadKey hands them out. A Ctrl-Break is only recorded on arrival and takes
// effect at the next ActOnBreak. InitPc or InitPcOn has to run first: writing, delaying and key
// reading abort otherwise.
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

// The rows overlap as they move, hence memmove. The freed bottom row takes the current text
// attribute, so a coloured background continues into it.
void ScrollUp() {
  uint8_t* buf = ActiveBufferMut();
  std::memmove(buf, buf + 160, kVideoBytes - 160);
  for (std::size_t i = kVideoBytes - 160; i < kVideoBytes; i += 2) {
    buf[i] = ' ';
    buf[i + 1] = S.textAttr;
  }
}

// The column stays as it is: a line feed alone moves straight down, and only code 13 returns to
// column 1.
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
      // Moves the cursor without erasing, and stops at column 1 instead of climbing to the row
      // above.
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
  // Positions count from 1, and a cell is a character byte, then its attribute: x = 3, y = 2 gives
  // offset 160 + 4 = 164.
  uint8_t* cell = ActiveBufferMut() + (S.y - 1) * 160 + (S.x - 1) * 2;
  cell[0] = ch;
  cell[1] = S.textAttr;
  // Wraps as soon as column 80 is filled, so a character written at column 80 of row 25 scrolls
  // the screen at once.
  if (++S.x > 80) {
    S.x = 1;
    NewLine();
  }
}

}  // namespace

void DeliverChar(uint8_t ch) {
  // A low byte of 0 marks an extended key, so a queued character 0 would be read as one.
  if (ch != 0) S.keys.push_back(ch);
}
void DeliverScan(uint8_t scan) {
  if (scan != 0) S.keys.push_back(static_cast<uint16_t>(scan << 8));
}
// Clearing the flag before the check means that one key press is acted on once, or dropped if
// checking is off.
void ActOnBreak() {
  if (!S.breakPending) return;
  S.breakPending = false;
  if (S.checkBreak) rt::Halt(kBreakExitCode);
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
  S.started = true;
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
  // A new decoder also loses its learned key sequences, so the reset has to come before the
  // terminal start that adds them.
  S.decoder = KeyDecoder{};
  S.inputEnded = false;
}
}  // namespace

std::string InitPcOn(int inFd, int outFd, const char* termType) {
  TermStop();
  ResetState(Backend::Auto);
  std::string why = TermStartOn(inFd, outFd, termType, false);
  // Set after the start, which may have switched to the monochrome adapter with its different
  // normal shape.
  S.shape = NormalShape(S.mono);
  return why;
}
}  // namespace detail

void InitPc(Backend backend) {
  if (backend != Backend::Headless && !rt::Started()) {
    // The terminal's restore hook would be lost to the run time's start
    // coming after it. (The headless backend registers nothing there.)
    std::fputs("Start-up order: pc::InitPc before the run time was started (rt::InitRuntime); "
               "start through platform::StartWithConsole\n",
               stderr);
    std::abort();
  }
  // Stopping draws the active buffer a last time on an open screen; a reset before it would leave
  // that screen blank.
  detail::TermStop();
  detail::ResetState(backend);
  if (backend != Backend::Headless) detail::TermStart();  // may choose the monochrome adapter
  S.shape = detail::NormalShape(S.mono);
}

bool Started() { return S.started; }

void RequireStarted(const char* what) {
  if (S.started) return;
  std::fprintf(stderr,
               "Start-up order: %s before the platform console was started (pc::InitPc); "
               "start through platform::StartWithConsole\n",
               what);
  std::abort();
}

bool MonoActive() { return S.mono; }

// Neither buffer is copied or cleared, so each keeps its text across a switch; the cursor position
// is shared by both.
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
  RequireStarted("pc::WriteConsole");
  rt::PollSignals();
  if (detail::Terminal()) detail::TermDrainInput();
  // Comes after the drain, so that a Ctrl-C just read ends the program before any of this text is
  // written.
  detail::ActOnBreak();
  for (char c : text) detail::PutConsoleChar(static_cast<uint8_t>(c));
}

void FlushConsole() {}

int WhereX() { return S.x; }
int WhereY() { return S.y; }

void GotoXY(int x, int y) {
  // A position off the screen is ignored whole, which keeps PutConsoleChar's cell offset inside
  // the buffer.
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
  RequireStarted("pc::Delay");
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
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200 ms.
    long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= static_cast<long long>(ms)) break;
    // Returns early when a key comes, so the loop works out the remaining time afresh.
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
  RequireStarted("pc::ReadKey");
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
        // An extended key takes two calls: entry 0x3B00 returns 0 now and 0x3B, its scan code, on
        // the next call.
        S.pendingScan = k >> 8;
        return 0;
      }
      return static_cast<uint8_t>(k);
    }
    if (!detail::Terminal() || S.inputEnded) {
      // With no more input to come, an unfinished sequence is decoded as it stands; the keys it
      // yields are served before the run ends.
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
  RequireStarted("pc::KeyPressed");
  rt::PollSignals();
  // Polls without a timeout, and only when nothing is queued. Unlike TermDrainInput it also reads
  // a pipe or file, as the program is asking for a key.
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

// Each call is decoded as complete input, so an escape sequence split over two calls is not
// joined.
void PushInput(std::string_view bytes) { detail::DecodeKeys(S.decoder, bytes, true); }
void PushChar(uint8_t ch) {
  if (ch != 0) S.keys.push_back(ch);
}
void PushScan(uint8_t scan) { S.keys.push_back(static_cast<uint16_t>(scan << 8)); }
// An extended key counts as one, also between its two halves.
std::size_t PendingKeys() { return S.keys.size() + (S.pendingScan >= 0 ? 1 : 0); }
int BeepCount() { return S.beeps; }
unsigned DelayedMs() { return S.delayedMs; }

}  // namespace headless

}  // namespace pc
