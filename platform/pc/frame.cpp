// The presenter: the active video buffer drawn on the terminal through
// ncursesw (its cells made in pc_cells.cpp), only what changed, with the
// cursor; the notice of a terminal too small; resize, stop and continue; the
// terminal given back at the end.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <fcntl.h>
#include <langinfo.h>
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

#include "pc_cells.h"
#include "platform/rt/out_text.h"
#include "pc_internal.h"
#include "pc_key_source.h"
#include "pc_presenter.h"

namespace pc::detail {
namespace {

// The terminal's screen as the presenter keeps it.
struct TerminalScreen {
  int inFd = 0;
  int outFd = 1;
  FILE* outFile = nullptr;
  FILE* inFile = nullptr;
  SCREEN* screen = nullptr;  // nullptr when nothing is drawn
  bool colorsOn = false;   // the library's colours started (the colour look only)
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
  bool suspended = false;  // the terminal given back for a stop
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
TerminalScreen Screen;

volatile std::sig_atomic_t WinchPending = 0;
volatile std::sig_atomic_t StopPending = 0;
volatile std::sig_atomic_t ContPending = 0;

void WakeUp() {
  if (Screen.eventPipe[1] >= 0) {
    const int savedErrno = errno;
    char c = 1;
    ssize_t r = write(Screen.eventPipe[1], &c, 1);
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

}  // namespace

bool EventsPending() { return WinchPending || StopPending || ContPending; }

namespace {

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


}  // namespace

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

namespace {

void SendCapability(const char* cap) {
  std::string s;
  AppendCapability(s, cap);
  WriteAll(Screen.outFd, s.data(), s.size());
}

// Out of the alternate screen that the library has just entered and drawn
// on, behind its back: leaving it puts back the cursor and rendition kept on
// entering, and shows the terminal's own screen with what the shell left
// there. The library's picture is made true again: the rendition it takes
// as current, the cursor where its last refresh left it, and the screen
// cleared on the next refresh (its blanks are not there).
void LeaveAlternateScreen() {
  std::string s;
  AppendCapability(s, Screen.leaveAlternate);
  AppendCapability(s, Capability("sgr0"));
  Sink = &s;
  vid_puts(A_NORMAL, 0, nullptr, SinkPut);
  Sink = nullptr;
  int y = 0, x = 0;
  getyx(curscr, y, x);
  AppendCapability(s, tiparm(Capability("cup"), y, x));
  WriteAll(Screen.outFd, s.data(), s.size());
  clearok(curscr, TRUE);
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
  if (Screen.colorsOn) AppendCapability(s, Capability("op"));
  AppendCapability(s, Capability("cnorm"));
  s += Screen.cursorStyleReset;
  AppendCapability(s, Capability("rmkx"));
  if (!Screen.mainScreen) AppendCapability(s, Capability("rmcup"));
  s += BelowScreen(rows);
  Screen.crashRestoreLen = std::min(s.size(), Screen.crashRestore.size());
  std::memcpy(Screen.crashRestore.data(), s.data(), Screen.crashRestoreLen);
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
  Screen.cursorMode = -1;
  refresh();
}

void HandleResize() {
  WinchPending = 0;
  // What was typed while the notice was shown is dropped, also when the
  // program reads it only after the terminal has grown.
  if (Screen.tooSmall) TermDrainInput();  // read while the notice shows: dropped
  struct winsize ws {};
  if (ioctl(Screen.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  BuildCrashRestore(LINES);
  Screen.tooSmall = LINES < 24 || COLS < 80;
  Screen.shownValid = false;
  Screen.cursorMode = -1;
  Screen.cursorX = Screen.cursorY = -1;
  clearok(curscr, TRUE);
  erase();
  if (Screen.tooSmall) ShowTooSmallNotice();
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
  if (Screen.cursorStyleSet != nullptr) {
    curs_set(1);
    std::string s;
    AppendCapability(s, tiparm(Screen.cursorStyleSet, mode == 2 ? 1 : 3));  // blinking block or underline
    return s;
  }
  curs_set(mode);
  return {};
}

// Row 25 holds something to read or answer, more than blanks and the
// shadow of a window above it; or the cursor shows there.
bool LastRowMatters(const uint8_t* buf) {
  if (Hardware.y == 25 && CursorMode(Hardware.shape) != 0) return true;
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
  if (Cells.frameGlyphs && line[col * 2] == 219) {
    if (col > 0 && line[col * 2 - 2] != old[col * 2 - 2]) return true;
    if (col < 79 && line[col * 2 + 2] != old[col * 2 + 2]) return true;
  }
  return false;
}

}  // namespace

void Draw() {
  if (EventsPending()) HandleEvents();
  clock_gettime(CLOCK_MONOTONIC_COARSE, &Screen.lastFrame);
  if (Screen.tooSmall || Screen.suspended) return;
  const uint8_t* buf = ActiveBuffer();
  // A terminal of 24 lines shows rows 1 to 24, or 2 to 25 while row 25 matters.
  const int rows = LINES >= 25 ? 25 : 24;
  const int top = rows == 25 ? 0 : LastRowMatters(buf) ? 1 : 0;
  if (top != Screen.viewTop) {
    Screen.viewTop = top;
    Screen.shownValid = false;
  }
  if (Screen.shownMono != Hardware.mono) Screen.shownValid = false;
  bool changed = false;
  std::array<cchar_t, 80> run{};
  for (int row = top; row < top + rows; ++row) {
    const uint8_t* line = buf + row * 160;
    const uint8_t* old = Screen.shown.data() + row * 160;
    int col = 0;
    while (col < 80) {
      if (Screen.shownValid && !CellChanged(line, old, col)) {
        ++col;
        continue;
      }
      int start = col;
      int n = 0;
      while (col < 80 && (!Screen.shownValid || CellChanged(line, old, col))) {
        MakeCell(run[static_cast<std::size_t>(n++)], line, col);
        ++col;
      }
      mvadd_wchnstr(row - top, start, run.data(), n);
      changed = true;
    }
  }
  std::memcpy(Screen.shown.data(), buf, kVideoBytes);
  Screen.shownValid = true;
  Screen.shownMono = Hardware.mono;
  const int cursorRow = Hardware.y - 1 - top;
  const bool inView = cursorRow >= 0 && cursorRow < rows;
  int mode = inView ? CursorMode(Hardware.shape) : 0;
  std::string style;
  if (mode != Screen.cursorMode) {
    style = ApplyCursorMode(mode);
    Screen.cursorMode = mode;
    changed = true;
  }
  if (Hardware.x != Screen.cursorX || Hardware.y != Screen.cursorY || changed) {
    move(inView ? cursorRow : 0, Hardware.x - 1);
    Screen.cursorX = Hardware.x;
    Screen.cursorY = Hardware.y;
    changed = true;
  }
  if (changed) refresh();
  if (!style.empty()) WriteAll(Screen.outFd, style.data(), style.size());
}

namespace {

// --- Giving the terminal back --------------------------------------------

void GiveBack() {
  Draw();
  curs_set(1);
  // The library leaves the alternate screen in endwin: enter it just
  // before, so that the terminal's own screen keeps the last screen.
  if (Screen.mainScreen) SendCapability(Screen.enterAlternate);
  endwin();
  // Leaving the alternate screen gave back the rendition kept on
  // entering it: the terminal's own colours for what follows.
  SendCapability(Capability("sgr0"));
  if (Screen.colorsOn) SendCapability(Capability("op"));
  WriteAll(Screen.outFd, Screen.cursorStyleReset.data(), Screen.cursorStyleReset.size());
  std::string below = BelowScreen(LINES);
  WriteAll(Screen.outFd, below.data(), below.size());
  if (Screen.outTtySaved) tcsetattr(Screen.outFd, TCSAFLUSH, &Screen.savedOut);
}


// A stop (SIGTSTP from outside): the terminal as it was, then the stop
// itself; on continuing, the program's modes and the whole screen again.
void Suspend() {
  StopPending = 0;
  if (Screen.screen == nullptr) return;
  GiveBack();
  KeySourceModes(false);
  Screen.suspended = true;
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
  if (Screen.screen == nullptr) return;
  if (Screen.suspended) {
    Screen.suspended = false;
    refresh();  // the library's modes and keypad again; it enters the alternate screen
    if (Screen.mainScreen) LeaveAlternateScreen();
  } else {
    reset_prog_mode();  // stopped without notice: the modes may have been changed meanwhile
  }
  KeySourceModes(true);
  HandleResize();  // the size may have changed, and the whole screen is drawn anew
}

}  // namespace

void HandleEvents() {
  if (Screen.eventPipe[0] >= 0) {
    char drain[32];
    while (read(Screen.eventPipe[0], drain, sizeof drain) > 0) {
    }
  }
  if (StopPending) Suspend();
  if (ContPending) Resume();
  if (WinchPending && Screen.screen != nullptr) HandleResize();
}

namespace {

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
  Cells.unicode = LocaleIsUtf8();
}

// Descriptions that terminals without one of their own here speak, tried in turn.
constexpr const char* kFallbackTypes[] = {"xterm-256color", "xterm", "vt100"};

// The lines written to standard error once the terminal is given back,
// each escaped as every line of the programs is (platform/out_text.h): the
// terminal type in them comes from the environment.
void SetNote(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    shown += out::Shown(std::string_view(text).substr(at, end - at)) + "\n";
    at = end + 1;
  }
  Screen.noteLen = std::min(shown.size(), Screen.note.size());
  std::memcpy(Screen.note.data(), shown.data(), Screen.noteLen);
}

void CloseScreen() {
  if (Screen.screen == nullptr) return;
  delscreen(Screen.screen);
  Screen.screen = nullptr;
  if (Screen.outTtySaved) tcsetattr(Screen.outFd, TCSANOW, &Screen.savedOut);  // the library changed the modes on starting
}

bool OpenScreen(const char* type) {
  Screen.screen = newterm(type, Screen.outFile, Screen.inFile);
  if (Screen.screen == nullptr) return false;
  set_term(Screen.screen);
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
  Screen.outTtySaved = tcgetattr(Screen.outFd, &Screen.savedOut) == 0;

  if (Screen.eventPipe[0] < 0 && pipe2(Screen.eventPipe, O_CLOEXEC | O_NONBLOCK) != 0) Screen.eventPipe[0] = Screen.eventPipe[1] = -1;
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
  Screen.stopHandlers = true;

  Screen.outFile = fdopen(dup(Screen.outFd), "w");
  Screen.inFile = fdopen(dup(Screen.inFd), "r");
  if (Screen.outFile == nullptr || Screen.inFile == nullptr) return "The terminal cannot be opened for the screen.";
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
    if (Screen.screen == nullptr) return "No terminal description is available on this system to draw the screen.";
  }
  if (Capability("cup") == nullptr) {
    CloseScreen();
    return "The terminal type \"" + type + "\" cannot place the cursor: this program needs a terminal that can.";
  }
  TakeBrightColours(type);
  if (Screen.screen == nullptr) return "The terminal cannot be opened for the screen.";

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
  Screen.enterAlternate = Capability("smcup");
  Screen.leaveAlternate = Capability("rmcup");
  Screen.mainScreen = Screen.enterAlternate != nullptr && Screen.leaveAlternate != nullptr;
  if (Screen.mainScreen) {
    refresh();
    LeaveAlternateScreen();
  }
  // The cursor's style: the terminal's own again at the end (the style
  // numbered 0, where the description sets styles by number). xterm itself
  // (it names its version) takes 0 for a blinking block: there the
  // description's reset, its steady block as it starts.
  Screen.cursorStyleSet = Capability("Ss");
  Screen.cursorStyleReset.clear();
  const char* xtermVersion = std::getenv("XTERM_VERSION");
  const bool xterm = xtermVersion != nullptr && xtermVersion[0] != 0 && type.rfind("xterm", 0) == 0 && Capability("Se") != nullptr;
  if (!xterm && Screen.cursorStyleSet != nullptr && std::strcmp(tiparm(Screen.cursorStyleSet, 1), "\033[1 q") == 0) {
    AppendCapability(Screen.cursorStyleReset, tiparm(Screen.cursorStyleSet, 0));
  } else {
    AppendCapability(Screen.cursorStyleReset, Capability("Se"));
  }
  const char* acsc = Capability("acsc");
  bool block = false;
  for (std::size_t i = 0; acsc != nullptr && acsc[i] != 0 && acsc[i + 1] != 0; i += 2) block |= acsc[i] == '0';
  Cells.frameGlyphs = !Cells.unicode && !block;

  const int colors = has_colors() ? tigetnum(const_cast<char*>("colors")) : 0;
  const int pairs = tigetnum(const_cast<char*>("pairs"));
  Cells.termColors = colors >= 256 ? 256 : colors >= 16 ? 16 : colors >= 8 ? 8 : 0;
  // Enough pairs for every foreground on every other background?
  if (Cells.termColors >= 16 && pairs < 16 * 15 + 1) Cells.termColors = 8;
  if (Cells.termColors == 8 && pairs < 8 * 8) Cells.termColors = 0;
  return {};
}

// The key sequences of the terminal's description, before the forms that

}  // namespace

std::string StartPresenter(int inFd, int outFd, const char* termType) {
  Screen.inFd = inFd;
  Screen.outFd = outFd;
  Screen.shownValid = false;
  Screen.tooSmall = false;
  Screen.suspended = false;
  Screen.viewTop = 0;
  Screen.cursorMode = -1;
  Screen.cursorX = Screen.cursorY = -1;
  Screen.colorsOn = false;
  Screen.noteLen = 0;
  WinchPending = 0;
  StopPending = 0;
  ContPending = 0;
  Cells.termColors = 0;
  if (isatty(outFd) == 0) return {};
  return StartScreen(termType);
}

bool Presenting() { return Screen.screen != nullptr; }

void ChooseAdapter() {
  // DOS_ADAPTER decides, else NO_COLOR, else the terminal's colours.
  const char* adapter = std::getenv("DOS_ADAPTER");
  const char* noColor = std::getenv("NO_COLOR");
  if (adapter != nullptr && std::strcmp(adapter, "mono") == 0) {
    Hardware.mono = true;
  } else if (adapter != nullptr && std::strcmp(adapter, "color") == 0) {
    Hardware.mono = false;
  } else if (noColor != nullptr && noColor[0] != 0) {
    Hardware.mono = true;
  } else {
    Hardware.mono = Screen.screen != nullptr && Cells.termColors == 0;
  }
  if (Screen.screen != nullptr) {
    Cells.look = Hardware.mono ? Look::Mono : Cells.termColors > 0 ? Look::Color : Look::Grey;
    // Colours only for the colour look: the others show in the terminal's own colours.
    if (Cells.look == Look::Color) {
      Screen.colorsOn = start_color() == OK;
      SetUpColors();
    }
    BuildCrashRestore(LINES);
    erase();
    HandleResize();
  }
}

bool NextFrame() {
  // The coarse clock costs next to nothing and is fine enough for 60 frames
  // a second; this runs on every platform call of long work.
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long long ns = (now.tv_sec - Screen.lastFrame.tv_sec) * 1000000000LL + (now.tv_nsec - Screen.lastFrame.tv_nsec);
  if (ns < 1000000000LL / 60) return false;
  if (Screen.screen != nullptr) {
    Draw();
  } else {
    Screen.lastFrame = now;
  }
  return true;
}

void Bell() {
  if (Screen.screen != nullptr) beep();
}

bool NoticeShown() { return Screen.screen != nullptr && Screen.tooSmall; }

int EventFd() { return Screen.screen != nullptr ? Screen.eventPipe[0] : -1; }

void RestoreScreen(bool crashed) {
  if (Screen.screen == nullptr || Screen.suspended) return;
  if (crashed) {
    // Nothing that takes locks or memory: the strings and modes found at start.
    WriteAll(Screen.outFd, Screen.crashRestore.data(), Screen.crashRestoreLen);
    if (Screen.outTtySaved) tcsetattr(Screen.outFd, TCSAFLUSH, &Screen.savedOut);
  } else {
    GiveBack();
  }
}

void StopPresenter() {
  if (Screen.screen != nullptr) {
    delscreen(Screen.screen);
    Screen.screen = nullptr;
  }
  if (Screen.outFile != nullptr) std::fclose(Screen.outFile);
  if (Screen.inFile != nullptr) std::fclose(Screen.inFile);
  Screen.outFile = Screen.inFile = nullptr;
  Screen.suspended = false;
  if (Screen.stopHandlers) {
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
    Screen.stopHandlers = false;
  }
}

void WriteNote(int fd) { WriteAll(fd, Screen.note.data(), Screen.noteLen); }

}  // namespace pc::detail
