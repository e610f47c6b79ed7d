// The terminal side of the platform console: the presenter that shows the
// active video buffer through ncursesw, the key source (the bytes of the
// terminal, or of standard input when it is no terminal, through the key
// decoder), the bell, the screen dump, stopping and continuing, and the
// terminal restore on every way out.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/pc_internal.h"
#include "platform/runtime.h"
#include "platform/runtime_internal.h"

namespace pc::detail {
namespace {

enum class Look { Color, Grey, Mono };  // how attributes become terminal renditions

struct Term {
  int inFd = 0;
  int outFd = 1;
  int ownFd = -1;  // the terminal we opened ourselves (standard output redirected)
  FILE* outFile = nullptr;
  FILE* inFile = nullptr;
  SCREEN* screen = nullptr;  // the presenter; nullptr when nothing is drawn
  bool inputIsTty = false;
  Look look = Look::Color;
  bool colorsOn = false;   // the library's colours started (the colour look only)
  bool unicode = true;
  bool frameGlyphs = false;  // no block glyph: block frames drawn with lines
  int termColors = 0;      // 256, 16 or 8 colours in use
  bool ownTermios = false;  // the key source is a terminal we put into raw mode ourselves
  struct termios savedIn {};
  struct termios rawIn {};
  bool outTtySaved = false;
  struct termios savedOut {};
  std::array<uint8_t, kVideoBytes> shown{};
  bool shownValid = false;
  bool shownMono = false;
  bool tooSmall = false;
  int viewTop = 0;  // the first screen row shown (1 on a terminal of 24 lines when row 25 matters)
  int cursorMode = -1;  // 0 hidden, 1 underline, 2 block
  int cursorX = -1, cursorY = -1;
  struct timespec lastFrame {};
  bool hookRegistered = false;
  bool inputEndedMessage = false;
  bool suspended = false;  // the terminal given back for a stop
  int escDelayMs = 20;
  std::string dumpPath;
  // Said on standard error after the restore: the terminal type taken
  // instead of one without a description here.
  std::array<char, 256> note{};
  std::size_t noteLen = 0;
  // Said to the terminal on a crash, where the library cannot be called:
  // the terminfo strings that give back rendition, cursor, keypad and screen.
  std::array<char, 512> crashRestore{};
  std::size_t crashRestoreLen = 0;
  // The terminal's alternate screen (terminfo smcup, rmcup), left at once:
  // the program draws on the terminal's own screen, so that its last screen
  // stays in view after it ends, as on the PC.
  const char* enterAlternate = nullptr;
  const char* leaveAlternate = nullptr;
  bool mainScreen = false;
  const char* cursorStyleSet = nullptr;  // terminfo Ss
  std::string cursorStyleReset;          // back to the terminal's own cursor
  int eventPipe[2] = {-1, -1};           // written by the handlers of resize, stop and continue
  bool stopHandlers = false;             // ours for SIGTSTP and SIGCONT
};
Term T;

volatile std::sig_atomic_t WinchPending = 0;
volatile std::sig_atomic_t StopPending = 0;
volatile std::sig_atomic_t ContPending = 0;

void WakeUp() {
  if (T.eventPipe[1] >= 0) {
    const int savedErrno = errno;
    char c = 1;
    ssize_t r = write(T.eventPipe[1], &c, 1);
    (void)r;
    errno = savedErrno;
  }
}

void OnWinch(int) {
  WinchPending = 1;
  WakeUp();
}
void OnStop(int) {
  StopPending = 1;
  WakeUp();
}
void OnCont(int) {
  ContPending = 1;
  WakeUp();
}

bool EventsPending() { return WinchPending || StopPending || ContPending; }

// --- Terminal strings ---------------------------------------------------------

std::string* Sink = nullptr;
int SinkPut(int c) {
  Sink->push_back(static_cast<char>(c));
  return c;
}

// A terminfo string, its padding interpreted (never sent as text).
void AppendCapability(std::string& out, const char* cap) {
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return;
  Sink = &out;
  tputs(cap, 1, SinkPut);
  Sink = nullptr;
}

const char* Capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
}

void WriteAll(int fd, const char* s, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t w = write(fd, s + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

// Straight to the terminal, after the library has sent its own output.
void SendCapability(const char* cap) {
  std::string s;
  AppendCapability(s, cap);
  WriteAll(T.outFd, s.data(), s.size());
}

// --- Colours -------------------------------------------------------------

// The PC's colour numbers as the terminal's: the 256-colour cube and grey
// ramp entries nearest to the PC's own palette, or the 16/8 basic colours.
constexpr std::array<short, 16> kPc256 = {16, 19, 34, 37, 124, 127, 130, 248,
                                          240, 63, 83, 87, 203, 207, 227, 231};
constexpr std::array<short, 8> kPcToAnsi = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                            COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

int PaletteSize() { return T.termColors >= 16 ? 16 : 8; }

short TermColor(int pc) {
  if (T.termColors >= 256) return kPc256[static_cast<std::size_t>(pc)];
  if (T.termColors >= 16) return static_cast<short>(kPcToAnsi[static_cast<std::size_t>(pc & 7)] + (pc & 8));
  return kPcToAnsi[static_cast<std::size_t>(pc & 7)];
}

// Pair of foreground f and background b (palette indices). With 16 colours
// f != b. With 8, f == b too (see MakeCell); there white on black is the
// library's pair 0, so that 63 pairs do.
short PairNumber(int f, int b) {
  int n = PaletteSize();
  if (n == 8) {
    int i = b * 8 + f;
    return static_cast<short>(i < 7 ? i + 1 : i == 7 ? 0 : i);
  }
  return static_cast<short>(1 + b * (n - 1) + (f < b ? f : f - 1));
}

void SetUpColors() {
  int n = PaletteSize();
  for (int b = 0; b < n; ++b) {
    for (int f = 0; f < n; ++f) {
      if (n == 8 ? PairNumber(f, b) != 0 : f != b) init_pair(PairNumber(f, b), TermColor(f), TermColor(b));
    }
  }
}

// --- Glyphs ----------------------------------------------------------------

// Where the locale cannot show the PC glyphs: the terminal's line-drawing
// set for lines and blocks, plain letters for accented ones.
const cchar_t* AltCharsetGlyph(uint8_t c) {
  switch (c) {
    case 179: case 186: return WACS_VLINE;
    case 196: case 205: return WACS_HLINE;
    case 218: case 201: case 213: case 214: return WACS_ULCORNER;
    case 191: case 187: case 183: case 184: return WACS_URCORNER;
    case 192: case 200: case 211: case 212: return WACS_LLCORNER;
    case 217: case 188: case 189: case 190: return WACS_LRCORNER;
    case 195: case 204: case 198: case 199: return WACS_LTEE;
    case 180: case 185: case 181: case 182: return WACS_RTEE;
    case 194: case 203: case 209: case 210: return WACS_TTEE;
    case 193: case 202: case 207: case 208: return WACS_BTEE;
    case 197: case 206: case 215: case 216: return WACS_PLUS;
    case 176: case 177: case 178: return WACS_CKBOARD;
    case 219: case 220: case 221: case 222: case 223: return WACS_BLOCK;
    case 16: return WACS_RARROW;
    case 17: return WACS_LARROW;
    case 24: case 30: return WACS_UARROW;
    case 25: case 31: return WACS_DARROW;
    case 7: case 249: case 250: case 254: return WACS_BULLET;
    case 4: return WACS_DIAMOND;
    case 248: return WACS_DEGREE;
    case 241: return WACS_PLMINUS;
    case 242: return WACS_GEQUAL;
    case 243: return WACS_LEQUAL;
    case 227: return WACS_PI;
    case 156: return WACS_STERLING;
    default: return nullptr;
  }
}

// A terminal whose line-drawing set has no block: the block frame of the
// windows (full blocks at the sides and corners, half blocks along the top
// and bottom) is drawn as a frame of lines, its corners told by the half
// blocks beside them.
const cchar_t* FrameGlyph(const uint8_t* line, int col) {
  uint8_t c = line[col * 2];
  if (c == 223 || c == 220) return WACS_HLINE;
  if (c == 221 || c == 222) return WACS_VLINE;
  if (c != 219) return nullptr;
  uint8_t left = col > 0 ? line[(col - 1) * 2] : 0;
  uint8_t right = col < 79 ? line[(col + 1) * 2] : 0;
  if (right == 223) return WACS_ULCORNER;
  if (right == 220) return WACS_LLCORNER;
  if (left == 223) return WACS_URCORNER;
  if (left == 220) return WACS_LRCORNER;
  return WACS_VLINE;
}

wchar_t AsciiGlyph(uint8_t c) {
  static const char kAccented[] = "CueaaaaceeeiiiAAEaAooouuyOU";  // 128..154
  static const char kAccented2[] = "aiounN";                       // 160..165
  if (c >= 32 && c < 127) return c;
  if (c >= 128 && c <= 154) return kAccented[c - 128];
  if (c >= 160 && c <= 165) return kAccented2[c - 160];
  if (c == 0 || c == 255) return ' ';
  return '?';
}

// An attribute whose characters do not show in the look in use.
bool Invisible(uint8_t attr) {
  switch (T.look) {
    case Look::Mono: return (attr & 0x77) == 0;
    case Look::Grey: return kColorBrightness[attr & 15] == kColorBrightness[attr >> 4];
    case Look::Color: return (attr & 15) == (attr >> 4);
  }
  return false;
}

// The terminal cell for the PC cell at col of a screen line.
void MakeCell(cchar_t& cell, const uint8_t* line, int col) {
  uint8_t ch = line[col * 2];
  const uint8_t attr = line[col * 2 + 1];
  attr_t a = A_NORMAL;
  short pair = 0;
  bool blank = Invisible(attr);
  switch (T.look) {
    case Look::Mono:
      // The monochrome display: invisible, inverse, underline, normal and
      // bright; the background bits other than inverse and blinking show nothing.
      if ((attr & 0x77) == 0x70) {
        a = A_REVERSE;
      } else if (!blank) {
        if ((attr & 0x07) == 0x01) a |= A_UNDERLINE;
        if (attr & 0x08) a |= A_BOLD;
      }
      break;
    case Look::Grey: {
      int d = kColorBrightness[attr & 15] - kColorBrightness[attr >> 4];
      if (d < 0) a = A_REVERSE;
      else if (d >= 14) a = A_BOLD;
      break;
    }
    case Look::Color: {
      int f = attr & 15, b = attr >> 4;
      if (blank) f = b == 0 ? 1 : 0;  // only the background shows
      if (PaletteSize() == 8) {
        // Eight colours: a light colour is bold. On its own base colour
        // (light blue on blue) it would vanish where bold is not drawn
        // brighter: there it takes light grey (black on light grey).
        if (!blank && (f & 8)) {
          a |= A_BOLD;
          if ((f & 7) == (b & 7)) f = (b & 7) == 7 ? 0 : 7;
        }
        f &= 7;
        b &= 7;
      }
      pair = PairNumber(f, b);
      break;
    }
  }
  if (blank) ch = ' ';
  if (T.unicode) {
    wchar_t w[2] = {static_cast<wchar_t>(Cp437Glyph(ch)), 0};
    setcchar(&cell, w, a, pair, nullptr);
    return;
  }
  const cchar_t* acs = T.frameGlyphs && !blank ? FrameGlyph(line, col) : nullptr;
  if (acs == nullptr) acs = AltCharsetGlyph(ch);
  if (acs != nullptr) {
    wchar_t w[CCHARW_MAX + 1] = {};
    attr_t acsAttr = 0;
    short acsPair = 0;
    getcchar(acs, w, &acsAttr, &acsPair, nullptr);
    setcchar(&cell, w, a | acsAttr, pair, nullptr);
    return;
  }
  wchar_t w[2] = {AsciiGlyph(ch), 0};
  setcchar(&cell, w, a, pair, nullptr);
}

// --- Presentation -------------------------------------------------------

// The cursor to the line below the 80 x 25 screen, where the shell's prompt
// or a run-time error's line goes; on a terminal of 25 lines or fewer the
// screen moves up a line for it. Sent with the terminal's own colours set.
std::string BelowScreen(int rows) {
  std::string s;
  if (const char* cup = Capability("cup")) AppendCapability(s, tiparm(cup, rows > 25 ? 25 : rows - 1, 0));
  if (rows <= 25) s += "\r\n";
  AppendCapability(s, Capability("ed"));  // what is below in the terminal's own colours
  return s;
}

void BuildCrashRestore(int rows) {
  std::string s;
  AppendCapability(s, Capability("sgr0"));
  if (T.colorsOn) AppendCapability(s, Capability("op"));
  AppendCapability(s, Capability("cnorm"));
  s += T.cursorStyleReset;
  AppendCapability(s, Capability("rmkx"));
  if (!T.mainScreen) AppendCapability(s, Capability("rmcup"));
  s += BelowScreen(rows);
  T.crashRestoreLen = std::min(s.size(), T.crashRestore.size());
  std::memcpy(T.crashRestore.data(), s.data(), T.crashRestoreLen);
}

void ShowTooSmallNotice() {
  erase();
  std::string text = "This program needs a terminal of at least 80 columns and 24 lines; this one has " +
                     std::to_string(COLS) + " columns and " + std::to_string(LINES) +
                     " lines. Please enlarge the window.";
  // Word-wrapped to the terminal's width.
  int row = 0;
  std::size_t pos = 0;
  while (pos < text.size() && row < LINES) {
    std::size_t width = static_cast<std::size_t>(COLS > 1 ? COLS - 1 : 1);
    std::size_t len = std::min(width, text.size() - pos);
    if (pos + len < text.size()) {
      std::size_t cut = text.rfind(' ', pos + len);
      if (cut != std::string::npos && cut > pos) len = cut - pos;
    }
    mvaddnstr(row++, 0, text.c_str() + pos, static_cast<int>(len));
    pos += len;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  curs_set(0);
  T.cursorMode = -1;
  refresh();
}

void DiscardTypedKeys();

void HandleResize() {
  WinchPending = 0;
  // What was typed while the notice was shown is dropped, also when the
  // program reads it only after the terminal has grown.
  if (T.tooSmall) DiscardTypedKeys();
  struct winsize ws {};
  if (ioctl(T.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  BuildCrashRestore(LINES);
  T.tooSmall = LINES < 24 || COLS < 80;
  T.shownValid = false;
  T.cursorMode = -1;
  T.cursorX = T.cursorY = -1;
  clearok(curscr, TRUE);
  erase();
  if (T.tooSmall) ShowTooSmallNotice();
}

// Hidden, underline or block, from the BIOS shape: a shape covering half
// the character cell or more is the block.
int CursorMode(uint16_t shape) {
  if (shape & 0x2000) return 0;
  int first = (shape >> 8) & 0x1F, last = shape & 0x1F;
  if (first > last) return 0;
  int cell = last > 7 ? 14 : 8;
  return (last - first + 1) * 2 >= cell ? 2 : 1;
}

// Returns the cursor style to send once the frame is out, if any (a copy:
// the library reuses its parameter buffer).
std::string ApplyCursorMode(int mode) {
  if (mode == 0) {
    curs_set(0);
    return {};
  }
  if (T.cursorStyleSet != nullptr) {
    curs_set(1);
    std::string s;
    AppendCapability(s, tiparm(T.cursorStyleSet, mode == 2 ? 1 : 3));  // blinking block or underline
    return s;
  }
  curs_set(mode);
  return {};
}

// Row 25 holds something to read or answer, more than blanks and the
// shadow of a window above it; or the cursor shows there.
bool LastRowMatters(const uint8_t* buf) {
  if (S.y == 25 && CursorMode(S.shape) != 0) return true;
  const uint8_t* line = buf + 24 * 160;
  for (int col = 0; col < 80; ++col) {
    uint8_t c = line[col * 2];
    if (c == ' ' || c == 0 || c == 255 || (c >= 176 && c <= 178)) continue;
    if (!Invisible(line[col * 2 + 1])) return true;
  }
  return false;
}

bool CellChanged(const uint8_t* line, const uint8_t* old, int col) {
  if (line[col * 2] != old[col * 2] || line[col * 2 + 1] != old[col * 2 + 1]) return true;
  // A frame corner follows the half blocks beside it.
  if (T.frameGlyphs && line[col * 2] == 219) {
    if (col > 0 && line[col * 2 - 2] != old[col * 2 - 2]) return true;
    if (col < 79 && line[col * 2 + 2] != old[col * 2 + 2]) return true;
  }
  return false;
}

void HandleEvents();

void Draw() {
  if (EventsPending()) HandleEvents();
  clock_gettime(CLOCK_MONOTONIC_COARSE, &T.lastFrame);
  if (T.tooSmall || T.suspended) return;
  const uint8_t* buf = ActiveBuffer();
  // A terminal of 24 lines shows rows 1 to 24, or 2 to 25 while row 25 matters.
  const int rows = LINES >= 25 ? 25 : 24;
  const int top = rows == 25 ? 0 : LastRowMatters(buf) ? 1 : 0;
  if (top != T.viewTop) {
    T.viewTop = top;
    T.shownValid = false;
  }
  if (T.shownMono != S.mono) T.shownValid = false;
  bool changed = false;
  std::array<cchar_t, 80> run{};
  for (int row = top; row < top + rows; ++row) {
    const uint8_t* line = buf + row * 160;
    const uint8_t* old = T.shown.data() + row * 160;
    int col = 0;
    while (col < 80) {
      if (T.shownValid && !CellChanged(line, old, col)) {
        ++col;
        continue;
      }
      int start = col;
      int n = 0;
      while (col < 80 && (!T.shownValid || CellChanged(line, old, col))) {
        MakeCell(run[static_cast<std::size_t>(n++)], line, col);
        ++col;
      }
      mvadd_wchnstr(row - top, start, run.data(), n);
      changed = true;
    }
  }
  std::memcpy(T.shown.data(), buf, kVideoBytes);
  T.shownValid = true;
  T.shownMono = S.mono;
  const int cursorRow = S.y - 1 - top;
  const bool inView = cursorRow >= 0 && cursorRow < rows;
  int mode = inView ? CursorMode(S.shape) : 0;
  std::string style;
  if (mode != T.cursorMode) {
    style = ApplyCursorMode(mode);
    T.cursorMode = mode;
    changed = true;
  }
  if (S.x != T.cursorX || S.y != T.cursorY || changed) {
    move(inView ? cursorRow : 0, S.x - 1);
    T.cursorX = S.x;
    T.cursorY = S.y;
    changed = true;
  }
  if (changed) refresh();
  if (!style.empty()) WriteAll(T.outFd, style.data(), style.size());
}

// --- Keys ------------------------------------------------------------------

// Keys typed while the notice of a small terminal is shown: the user cannot
// see what they would do.
bool Discarding() { return T.screen != nullptr && T.tooSmall && T.inputIsTty; }

void Decode(std::string_view bytes, bool final) {
  std::size_t before = S.keys.size();
  DecodeKeys(S.decoder, bytes, final);
  if (Discarding()) S.keys.resize(before);
}

void EndInput() {
  Decode({}, true);
  S.inputEnded = true;
}

// Reads what the key source has (not waiting); false when nothing came.
// A terminal that gives nothing more has hung up (its window closed, the
// line dropped): that is the program's SIGHUP, whether or not the signal
// itself comes here, not the end of a key script.
bool ReadBytes() {
  char buf[4096];
  ssize_t n = read(T.inFd, buf, sizeof buf);
  if (n > 0) {
    Decode(std::string_view(buf, static_cast<std::size_t>(n)), false);
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    if (T.inputIsTty) rt::NoteSignal(SIGHUP);
    EndInput();
  }
  return false;
}

bool InputReadable(int timeoutMs) {
  struct pollfd p {T.inFd, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  return r > 0;
}

// An unfinished escape sequence becomes what it is (Esc and characters)
// when nothing more follows within the escape delay.
void SettleBytes() {
  while (!S.inputEnded && !S.decoder.held.empty()) {
    if (!InputReadable(T.escDelayMs)) {
      Decode({}, true);
      return;
    }
    ReadBytes();
  }
}

void DiscardTypedKeys() {
  if (!T.inputIsTty) return;
  while (!S.inputEnded && InputReadable(0)) {
    if (!ReadBytes()) break;
  }
}

// --- Giving the terminal back --------------------------------------------

void GiveBack() {
  Draw();
  curs_set(1);
  // The library leaves the alternate screen in endwin: enter it just
  // before, so that the terminal's own screen keeps the last screen.
  if (T.mainScreen) SendCapability(T.enterAlternate);
  endwin();
  // Leaving the alternate screen gave back the rendition kept on
  // entering it: the terminal's own colours for what follows.
  SendCapability(Capability("sgr0"));
  if (T.colorsOn) SendCapability(Capability("op"));
  WriteAll(T.outFd, T.cursorStyleReset.data(), T.cursorStyleReset.size());
  std::string below = BelowScreen(LINES);
  WriteAll(T.outFd, below.data(), below.size());
  if (T.outTtySaved) tcsetattr(T.outFd, TCSAFLUSH, &T.savedOut);
}

void RestoreTerminal(bool crashed) {
  if (T.screen != nullptr && !T.suspended) {
    if (crashed) {
      // Nothing that takes locks or memory: the strings and modes found at start.
      WriteAll(T.outFd, T.crashRestore.data(), T.crashRestoreLen);
      if (T.outTtySaved) tcsetattr(T.outFd, TCSAFLUSH, &T.savedOut);
    } else {
      GiveBack();
    }
  }
  if (T.ownTermios) tcsetattr(T.inFd, TCSAFLUSH, &T.savedIn);
}

// A stop (SIGTSTP from outside): the terminal as it was, then the stop
// itself; on continuing, the program's modes and the whole screen again.
void Suspend() {
  StopPending = 0;
  if (T.screen == nullptr) return;
  GiveBack();
  if (T.ownTermios) tcsetattr(T.inFd, TCSAFLUSH, &T.savedIn);
  T.suspended = true;
  struct sigaction dfl {}, ours {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  sigaction(SIGTSTP, &ours, nullptr);
  ContPending = 1;
}

void Resume() {
  ContPending = 0;
  if (T.screen == nullptr) return;
  if (T.suspended) {
    T.suspended = false;
    refresh();  // the library's modes and keypad again; it enters the alternate screen
    if (T.mainScreen) SendCapability(T.leaveAlternate);
  } else {
    reset_prog_mode();  // stopped without notice: the modes may have been changed meanwhile
  }
  if (T.ownTermios) tcsetattr(T.inFd, TCSANOW, &T.rawIn);
  HandleResize();  // the size may have changed, and the whole screen is drawn anew
}

void HandleEvents() {
  if (T.eventPipe[0] >= 0) {
    char drain[32];
    while (read(T.eventPipe[0], drain, sizeof drain) > 0) {
    }
  }
  if (StopPending) Suspend();
  if (ContPending) Resume();
  if (WinchPending && T.screen != nullptr) HandleResize();
}

// The last screen as text, for logs of unattended runs. Plain system calls
// into a fixed buffer, so that it works from a crash as well.
void DumpScreen() {
  if (T.dumpPath.empty()) return;
  static std::array<char, 25 * (80 * 3 + 1)> text;
  std::size_t len = 0;
  const uint8_t* buf = ActiveBuffer();
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      char32_t cp = Cp437Glyph(buf[row * 160 + col * 2]);
      if (cp < 0x80) {
        text[len++] = static_cast<char>(cp);
      } else if (cp < 0x800) {
        text[len++] = static_cast<char>(0xC0 | (cp >> 6));
        text[len++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        text[len++] = static_cast<char>(0xE0 | (cp >> 12));
        text[len++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text[len++] = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    text[len++] = '\n';
  }
  int fd = open(T.dumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text.data(), len);
  close(fd);
}

void OnShutdown(bool crashed) {
  DumpScreen();
  RestoreTerminal(crashed);
  WriteAll(2, T.note.data(), T.noteLen);
  if (T.inputEndedMessage) {
    WriteAll(2, kInputEndedMessage, std::strlen(kInputEndedMessage));
    WriteAll(2, "\n", 1);
  }
}

void Tick() { TermTick(); }

// --- Starting ----------------------------------------------------------------

bool LocaleIsUtf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

bool NamesUtf8(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// UTF-8 as the environment names it (LC_ALL, else LC_CTYPE, else LANG),
// also where that locale is not installed here; with none named at all
// too, as today's terminals speak it.
void ChooseLocale() {
  const char* named = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && v[0] != 0) {
      named = v;
      break;
    }
  }
  std::setlocale(LC_CTYPE, "");
  if (!LocaleIsUtf8() && (named == nullptr || NamesUtf8(named))) std::setlocale(LC_CTYPE, "C.UTF-8");
  T.unicode = LocaleIsUtf8();
}

// Descriptions that terminals without one of their own here speak, tried in turn.
constexpr const char* kFallbackTypes[] = {"xterm-256color", "xterm", "vt100"};

void SetNote(const std::string& text) {
  T.noteLen = std::min(text.size(), T.note.size());
  std::memcpy(T.note.data(), text.data(), T.noteLen);
}

void CloseScreen() {
  if (T.screen == nullptr) return;
  delscreen(T.screen);
  T.screen = nullptr;
  if (T.outTtySaved) tcsetattr(T.outFd, TCSANOW, &T.savedOut);  // the library changed the modes on starting
}

bool OpenScreen(const char* type) {
  T.screen = newterm(type, T.outFile, T.inFile);
  if (T.screen == nullptr) return false;
  set_term(T.screen);
  return true;
}

// An eight-colour description, on a terminal that has the bright colours
// (COLORTERM says so): a description of the same family with 16 colours
// whose light colours are the bright codes 90-97 and 100-107.
void TakeBrightColours(const std::string& type) {
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm == nullptr || colorterm[0] == 0 || tigetnum(const_cast<char*>("colors")) != 8) return;
  std::string family = type.substr(0, type.find('-'));
  for (const std::string& sibling : {type + "-16color", family + "-16color", type + "-256color", family + "-256color"}) {
    CloseScreen();
    if (OpenScreen(sibling.c_str())) {
      const char* setaf = Capability("setaf");
      if (setaf != nullptr && std::strcmp(tiparm(setaf, 12), "\033[94m") == 0) return;
      CloseScreen();
    }
  }
  OpenScreen(type.c_str());
}

// Opens the presenter; an empty text, or why nothing can be drawn.
std::string StartScreen(const char* termType) {
  ChooseLocale();
  T.outTtySaved = tcgetattr(T.outFd, &T.savedOut) == 0;

  if (T.eventPipe[0] < 0 && pipe2(T.eventPipe, O_CLOEXEC | O_NONBLOCK) != 0) T.eventPipe[0] = T.eventPipe[1] = -1;
  // Before the library, so that it leaves these signals to us.
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnWinch;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnCont;
  sigaction(SIGCONT, &sa, nullptr);
  T.stopHandlers = true;

  T.outFile = fdopen(dup(T.outFd), "w");
  T.inFile = fdopen(dup(T.inFd), "r");
  if (T.outFile == nullptr || T.inFile == nullptr) return "The terminal cannot be opened for the screen.";
  const char* requested = termType != nullptr ? termType : std::getenv("TERM");
  std::string type = requested != nullptr ? requested : "";
  if (type.empty() || !OpenScreen(type.c_str())) {
    for (const char* fallback : kFallbackTypes) {
      if (!OpenScreen(fallback)) continue;
      SetNote((type.empty() ? std::string("No terminal type is set (TERM).\n")
                            : "The terminal type \"" + type + "\" has no description on this system.\n") +
              "The screen was drawn for \"" + fallback + "\".\n");
      type = fallback;
      break;
    }
    if (T.screen == nullptr) return "No terminal description is available on this system to draw the screen.";
  }
  if (Capability("cup") == nullptr) {
    CloseScreen();
    return "The terminal type \"" + type + "\" cannot place the cursor: this program needs a terminal that can.";
  }
  TakeBrightColours(type);
  if (T.screen == nullptr) return "The terminal cannot be opened for the screen.";

  raw();  // Ctrl-C arrives as a key: it is the Ctrl-Break key, under our control
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  typeahead(-1);
  leaveok(stdscr, FALSE);
  // The library enters the alternate screen with its first output; leave
  // it at once (the first frame clears the terminal's own screen).
  T.enterAlternate = Capability("smcup");
  T.leaveAlternate = Capability("rmcup");
  T.mainScreen = T.enterAlternate != nullptr && T.leaveAlternate != nullptr;
  if (T.mainScreen) {
    refresh();
    SendCapability(T.leaveAlternate);
    clearok(curscr, TRUE);
  }
  // The cursor's style: the terminal's own again at the end (the style
  // numbered 0, where the description sets styles by number).
  T.cursorStyleSet = Capability("Ss");
  T.cursorStyleReset.clear();
  if (T.cursorStyleSet != nullptr && std::strcmp(tiparm(T.cursorStyleSet, 1), "\033[1 q") == 0) {
    AppendCapability(T.cursorStyleReset, tiparm(T.cursorStyleSet, 0));
  } else {
    AppendCapability(T.cursorStyleReset, Capability("Se"));
  }
  const char* acsc = Capability("acsc");
  bool block = false;
  for (std::size_t i = 0; acsc != nullptr && acsc[i] != 0 && acsc[i + 1] != 0; i += 2) block |= acsc[i] == '0';
  T.frameGlyphs = !T.unicode && !block;

  const int colors = has_colors() ? tigetnum(const_cast<char*>("colors")) : 0;
  const int pairs = tigetnum(const_cast<char*>("pairs"));
  T.termColors = colors >= 256 ? 256 : colors >= 16 ? 16 : colors >= 8 ? 8 : 0;
  // Enough pairs for every foreground on every other background?
  if (T.termColors >= 16 && pairs < 16 * 15 + 1) T.termColors = 8;
  if (T.termColors == 8 && pairs < 8 * 8) T.termColors = 0;
  return {};
}

// The key sequences of the terminal's description, before the forms that
// terminals send whatever their description says.
void TakeDescriptionKeys() {
  struct CapKey {
    const char* cap;
    NamedKey key;
    uint8_t mods;
  };
  static const CapKey kCaps[] = {
      {"kcuu1", NamedKey::Up, 0},      {"kcud1", NamedKey::Down, 0},    {"kcub1", NamedKey::Left, 0},
      {"kcuf1", NamedKey::Right, 0},   {"khome", NamedKey::Home, 0},    {"kend", NamedKey::End, 0},
      {"kpp", NamedKey::PgUp, 0},      {"knp", NamedKey::PgDn, 0},      {"kich1", NamedKey::Ins, 0},
      {"kdch1", NamedKey::Del, 0},     {"kcbt", NamedKey::BackTab, 0},  {"kent", NamedKey::KeypadEnter, 0},
      {"kfnd", NamedKey::Home, 0},     {"kslt", NamedKey::End, 0},      {"kbeg", NamedKey::Center, 0},
  };
  // Not the keypad's keys ("ka1", "kb2"...): in application mode they give
  // their digits and operators, whatever the description calls them.
  for (const CapKey& k : kCaps) {
    if (const char* seq = Capability(k.cap)) AddKeySequence(S.decoder, seq, k.key, k.mods);
  }
  for (int n = 1; n <= 12; ++n) {
    std::string cap = "kf" + std::to_string(n);
    if (const char* seq = Capability(cap.c_str())) {
      AddKeySequence(S.decoder, seq, static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + n - 1), 0);
    }
  }
  // Modified cursor keys by their extended names: "kRIT5" is Ctrl-Right,
  // "kLFT" Shift-Left (the number is xterm's modifier parameter).
  static const std::pair<const char*, NamedKey> kModified[] = {
      {"kUP", NamedKey::Up},     {"kDN", NamedKey::Down}, {"kLFT", NamedKey::Left}, {"kRIT", NamedKey::Right},
      {"kHOM", NamedKey::Home},  {"kEND", NamedKey::End}, {"kPRV", NamedKey::PgUp}, {"kNXT", NamedKey::PgDn},
      {"kIC", NamedKey::Ins},    {"kDC", NamedKey::Del},
  };
  for (const auto& [base, key] : kModified) {
    for (int m = 1; m <= 8; ++m) {
      std::string cap = m == 1 ? std::string(base) : base + std::to_string(m);
      if (const char* seq = Capability(cap.c_str())) {
        AddKeySequence(S.decoder, seq, key, static_cast<uint8_t>(m == 1 ? kModShift : m - 1));
      }
    }
  }
}

}  // namespace

std::string TermStartOn(int inFd, int outFd, const char* termType, bool registerHook) {
  T.inFd = inFd;
  T.outFd = outFd;
  T.shownValid = false;
  T.tooSmall = false;
  T.suspended = false;
  T.viewTop = 0;
  T.cursorMode = -1;
  T.cursorX = T.cursorY = -1;
  T.inputEndedMessage = false;
  T.ownTermios = false;
  T.colorsOn = false;
  T.noteLen = 0;
  WinchPending = 0;
  StopPending = 0;
  ContPending = 0;
  T.escDelayMs = 20;
  if (const char* delay = std::getenv("ESCDELAY"); delay != nullptr && std::atoi(delay) > 0) {
    T.escDelayMs = std::atoi(delay);
  }
  T.termColors = 0;
  const char* dump = std::getenv("DOS_SCREEN_DUMP");
  T.dumpPath = dump != nullptr ? dump : "";

  bool inTty = isatty(inFd) != 0;
  T.inputIsTty = inTty;
  struct termios inModes {};
  bool haveInModes = inTty && tcgetattr(inFd, &inModes) == 0;
  if (isatty(outFd) != 0) {
    std::string why = StartScreen(termType);
    if (!why.empty()) {
      TermStop();
      return why;
    }
  }
  if (haveInModes) {
    uint8_t erase = inModes.c_cc[VERASE];
    S.decoder.erase = (erase == 8 || erase == 127) ? erase : 127;
    // The terminal's bytes, unechoed, one by one.
    T.savedIn = inModes;
    T.rawIn = inModes;
    T.rawIn.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    T.rawIn.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    T.rawIn.c_cc[VMIN] = 1;
    T.rawIn.c_cc[VTIME] = 0;
    T.ownTermios = tcsetattr(inFd, TCSADRAIN, &T.rawIn) == 0;  // type-ahead kept
  }
  if (T.screen != nullptr && inTty) {
    // Keys of a terminal: its description's sequences, and Alt as Esc before a key.
    S.decoder.altPrefix = true;
    TakeDescriptionKeys();
  }

  // The adapter: DOS_ADAPTER decides, else NO_COLOR, else the terminal's colours.
  const char* adapter = std::getenv("DOS_ADAPTER");
  const char* noColor = std::getenv("NO_COLOR");
  if (adapter != nullptr && std::strcmp(adapter, "mono") == 0) {
    S.mono = true;
  } else if (adapter != nullptr && std::strcmp(adapter, "color") == 0) {
    S.mono = false;
  } else if (noColor != nullptr && noColor[0] != 0) {
    S.mono = true;
  } else {
    S.mono = T.screen != nullptr && T.termColors == 0;
  }
  if (T.screen != nullptr) {
    T.look = S.mono ? Look::Mono : T.termColors > 0 ? Look::Color : Look::Grey;
    // Colours only for the colour look: the others show in the terminal's own colours.
    if (T.look == Look::Color) {
      T.colorsOn = start_color() == OK;
      SetUpColors();
    }
    BuildCrashRestore(LINES);
    erase();
    HandleResize();
  }
  rt::SetTickHook(Tick);
  T.hookRegistered = registerHook;
  if (registerHook) rt::AddShutdownHook(OnShutdown);
  return {};
}

void TermStop() {
  RestoreTerminal(false);
  if (T.screen != nullptr) {
    delscreen(T.screen);
    T.screen = nullptr;
  }
  if (T.outFile != nullptr) std::fclose(T.outFile);
  if (T.inFile != nullptr) std::fclose(T.inFile);
  T.outFile = T.inFile = nullptr;
  T.ownTermios = false;
  T.suspended = false;
  if (T.ownFd >= 0) close(T.ownFd);
  T.ownFd = -1;
  if (T.stopHandlers) {
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
    T.stopHandlers = false;
  }
  rt::SetTickHook(nullptr);
}

void TermStart() {
  int in = 0, out = 1;
  if (isatty(1) == 0 && isatty(0) != 0) {
    // Standard output goes elsewhere (a log, a pipe) while a user types:
    // the screen and the keys on the terminal itself.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (const char* name = ttyname(0)) fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
      std::fputs("Standard output is no terminal, and the terminal of standard input cannot be opened to draw the screen on.\n",
                 stderr);
      rt::RunError(rt::reNoTerminal);
    }
    T.ownFd = fd;
    in = out = fd;
  }
  std::string why = TermStartOn(in, out, nullptr, true);
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    rt::RunError(rt::reNoTerminal);
  }
}

void TermPresent() {
  if (T.screen != nullptr) Draw();
}

void TermTick() {
  if (EventsPending()) HandleEvents();
  // The coarse clock costs next to nothing and is fine enough for 60 frames
  // a second; the tick runs on every platform call of long work.
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long long ns = (now.tv_sec - T.lastFrame.tv_sec) * 1000000000LL + (now.tv_nsec - T.lastFrame.tv_nsec);
  if (ns < 1000000000LL / 60) return;
  if (T.screen != nullptr) {
    Draw();
  } else {
    T.lastFrame = now;
  }
  TermDrainInput();  // type-ahead, and a Ctrl-Break, are noticed during long work too
  ActOnBreak();      // and Ctrl-Break stops long work within a frame's time
}

bool TermWaitInput(int timeoutMs) {
  if (!S.inputEnded && !S.decoder.held.empty()) {
    // The rest of a sequence read earlier may still come.
    std::size_t before = S.keys.size();
    SettleBytes();
    if (S.keys.size() != before) return true;
  }
  // With the key source at its end this still waits, for a delay's time or a signal.
  struct pollfd p[3] = {{S.inputEnded ? -1 : T.inFd, POLLIN, 0},
                        {rt::detail::SignalFd(), POLLIN, 0},
                        {T.screen != nullptr ? T.eventPipe[0] : -1, POLLIN, 0}};
  int r = poll(p, 3, timeoutMs);
  if (r <= 0) return false;
  if (p[2].revents & POLLIN) HandleEvents();  // redraws for a new size, stops, continues
  if (p[1].revents & POLLIN) return false;    // the caller's PollSignals ends the program
  if (p[0].revents & POLLNVAL) {
    EndInput();
    return false;
  }
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    bool got = ReadBytes();
    SettleBytes();
    return got;
  }
  return false;
}

void TermDrainInput() {
  // Type-ahead is taken from a keyboard only: the bytes of a pipe or file
  // are read when a key is asked for, so that a script's keys meet the
  // program in the state it has then (a Ctrl-C after "nbr" took effect).
  if (S.inputEnded || !T.inputIsTty) return;
  while (!S.inputEnded && InputReadable(0)) {
    if (!ReadBytes()) break;
  }
}

void TermBell() {
  if (T.screen != nullptr) beep();
}

void TermInputEnded() {
  if (T.hookRegistered) {
    T.inputEndedMessage = true;
  } else {
    std::fputs(kInputEndedMessage, stderr);
    std::fputc('\n', stderr);
  }
}

}  // namespace pc::detail
