// The presenter's job control: the terminal's size followed (SIGWINCH), a
// stop from outside (SIGTSTP) and the continuing after it (SIGCONT), and
// the terminal given back at the end, also from a crash. The handlers only
// note the event and wake the waits; HandleEvents acts on it.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "pc_internal.h"
#include "pc_key_source.h"
#include "pc_presenter.h"
#include "pc_screen.h"

namespace pc::detail {

// The events the handlers noted (EventsPending reads them at every tick).
volatile std::sig_atomic_t WinchPending = 0;
volatile std::sig_atomic_t StopPending = 0;
volatile std::sig_atomic_t ContPending = 0;

namespace {

// The pipe that wakes the waits for the events: made once and kept across
// starts.

struct JobEvents {
  int Pipe[2] = {-1, -1};     // written by the handlers of resize, stop and continue
  bool StopHandlers = false;  // ours for SIGTSTP and SIGCONT
};
JobEvents Events;

void WakeUp() {
  if (Events.Pipe[1] >= 0) {
    const int savedErrno = errno;
    char c = 1;
    ssize_t r = write(Events.Pipe[1], &c, 1);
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

// --- Giving the terminal back --------------------------------------------

void GiveBack() {
  Draw();
  curs_set(1);
  // The library leaves the alternate screen in endwin: enter it just
  // before, so that the terminal's own screen keeps the last screen.
  if (Screen.MainScreen) SendCapability(Screen.EnterAlternate);
  endwin();
  // Leaving the alternate screen gave back the rendition kept on
  // entering it: the terminal's own colours for what follows.
  SendCapability(Capability("sgr0"));
  if (Screen.ColorsOn) SendCapability(Capability("op"));
  WriteAll(Screen.OutFd, Screen.CursorStyleReset.data(), Screen.CursorStyleReset.size());
  std::string below = BelowScreen(LINES);
  WriteAll(Screen.OutFd, below.data(), below.size());
  if (Screen.OutTtySaved) tcsetattr(Screen.OutFd, TCSAFLUSH, &Screen.SavedOut);
}

// A stop (SIGTSTP from outside): the terminal as it was, then the stop
// itself; on continuing, the program's modes and the whole screen again.
void Suspend() {
  StopPending = 0;
  if (Screen.Curses == nullptr) return;
  GiveBack();
  KeySourceModes(false);
  Screen.Suspended = true;
  struct sigaction dfl {
  }, ours{};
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
  if (Screen.Curses == nullptr) return;
  if (Screen.Suspended) {
    Screen.Suspended = false;
    refresh();  // the library's modes and keypad again; it enters the alternate screen
    if (Screen.MainScreen) LeaveAlternateScreen();
  } else {
    reset_prog_mode();  // stopped without notice: the modes may have been changed meanwhile
  }
  KeySourceModes(true);
  HandleResize();  // the size may have changed, and the whole screen is drawn anew
}

}  // namespace


void StartJobControl() {
  WinchPending = 0;
  StopPending = 0;
  ContPending = 0;
  if (Events.Pipe[0] < 0 && pipe2(Events.Pipe, O_CLOEXEC | O_NONBLOCK) != 0) Events.Pipe[0] = Events.Pipe[1] = -1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnWinch;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnCont;
  sigaction(SIGCONT, &sa, nullptr);
  Events.StopHandlers = true;
}

void StopJobControl() {
  WinchPending = 0;
  StopPending = 0;
  ContPending = 0;
  if (!Events.StopHandlers) return;
  std::signal(SIGTSTP, SIG_DFL);
  std::signal(SIGCONT, SIG_DFL);
  Events.StopHandlers = false;
}

void BuildCrashRestore(int rows) {
  std::string s;
  AppendCapability(s, Capability("sgr0"));
  if (Screen.ColorsOn) AppendCapability(s, Capability("op"));
  AppendCapability(s, Capability("cnorm"));
  s += Screen.CursorStyleReset;
  AppendCapability(s, Capability("rmkx"));
  if (!Screen.MainScreen) AppendCapability(s, Capability("rmcup"));
  s += BelowScreen(rows);
  Screen.CrashRestoreLength = std::min(s.size(), Screen.CrashRestore.size());
  std::memcpy(Screen.CrashRestore.data(), s.data(), Screen.CrashRestoreLength);
}

void HandleResize() {
  WinchPending = 0;
  // What was typed while the notice was shown is dropped, also when the
  // program reads it only after the terminal has grown.
  if (Screen.TooSmall) TermDrainInput();  // read while the notice shows: dropped
  struct winsize ws {};
  if (ioctl(Screen.OutFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  BuildCrashRestore(LINES);
  Screen.TooSmall = LINES < 24 || COLS < 80;
  ForgetShown();
  clearok(curscr, TRUE);
  erase();
  if (Screen.TooSmall) ShowTooSmallNotice();
}

void HandleEvents() {
  if (Events.Pipe[0] >= 0) {
    char drain[32];
    while (read(Events.Pipe[0], drain, sizeof drain) > 0) {
    }
  }
  if (StopPending) Suspend();
  if (ContPending) Resume();
  if (WinchPending && Screen.Curses != nullptr) HandleResize();
}

int EventFd() { return Screen.Curses != nullptr ? Events.Pipe[0] : -1; }

void RestoreScreen(bool crashed) {
  if (Screen.Curses == nullptr || Screen.Suspended) return;
  if (crashed) {
    // Nothing that takes locks or memory: the strings and modes found at start.
    WriteAll(Screen.OutFd, Screen.CrashRestore.data(), Screen.CrashRestoreLength);
    if (Screen.OutTtySaved) tcsetattr(Screen.OutFd, TCSAFLUSH, &Screen.SavedOut);
  } else {
    GiveBack();
  }
}

}  // namespace pc::detail
