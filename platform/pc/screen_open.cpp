// The presenter's opening and closing of the terminal: the locale (UTF-8
// where the environment names it, or names none), the terminal's
// description (TERM, else the fallback types, with the note that says so),
// the bright colours of an eight-colour description, the library's modes,
// the terminal's own screen in place of its alternate one, the cursor's
// style and the look and colours of the active adapter; and the terminal
// strings the other parts send.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "hosted.h"
#include "pc_cells.h"
#include "pc_internal.h"
#include "pc_presenter.h"
#include "pc_screen.h"
#include "platform/rt/out_text.h"

namespace pc::detail {

using rt::detail::Hosted;

TerminalScreen Screen;

namespace {

// --- Terminal strings ---------------------------------------------------------

std::string* Sink = nullptr;
int SinkPut(int c) {
  Sink->push_back(static_cast<char>(c));
  return c;
}

}  // namespace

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

// All of s to fd, through interruptions; gives up on an error.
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
  WriteAll(Screen.OutFd, s.data(), s.size());
}

// Out of the alternate screen that the library has just entered and drawn
// on, behind its back: leaving it puts back the cursor and rendition kept on
// entering, and shows the terminal's own screen with what the shell left
// there. The library's picture is made true again: the rendition it takes
// as current, the cursor where its last refresh left it, and the screen
// cleared on the next refresh (its blanks are not there).
void LeaveAlternateScreen() {
  std::string s;
  AppendCapability(s, Screen.LeaveAlternate);
  AppendCapability(s, Capability("sgr0"));
  Sink = &s;
  vid_puts(A_NORMAL, 0, nullptr, SinkPut);
  Sink = nullptr;
  int y = 0, x = 0;
  getyx(curscr, y, x);
  AppendCapability(s, tiparm(Capability("cup"), y, x));
  WriteAll(Screen.OutFd, s.data(), s.size());
  clearok(curscr, TRUE);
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
  Cells.Unicode = LocaleIsUtf8();
}

// Descriptions that terminals without one of their own here speak, tried in turn.
constexpr const char* kFallbackTypes[] = {"xterm-256color", "xterm", "vt100"};

// The lines written to standard error once the terminal is given back,
// each escaped as every line of the programs is (platform/rt/out_text.h): the
// terminal type in them comes from the environment.
void SetNote(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    shown += out::Shown(std::string_view(text).substr(at, end - at)) + "\n";
    at = end + 1;
  }
  Screen.NoteLength = std::min(shown.size(), Screen.Note.size());
  std::memcpy(Screen.Note.data(), shown.data(), Screen.NoteLength);
}

void CloseScreen() {
  if (Screen.Curses == nullptr) return;
  delscreen(Screen.Curses);
  Screen.Curses = nullptr;
  if (Screen.OutTtySaved) tcsetattr(Screen.OutFd, TCSANOW, &Screen.SavedOut);  // the library changed the modes on starting
}

// Starts the library on the terminal for type; false with the host's error
// when it cannot.
Hosted<bool> OpenScreen(const char* type) {
  Screen.Curses = newterm(type, Screen.OutFile, Screen.InFile);
  if (Screen.Curses == nullptr) return {false, errno};
  set_term(Screen.Curses);
  return {true};
}

// An eight-colour description, on a terminal that has the bright colours
// (COLORTERM says so): a description of the same family with 16 colours
// whose light colours are the bright codes 90-97 and 100-107. Called with
// the screen open; whether it still is, with the host's error when not.
Hosted<bool> TakeBrightColours(const std::string& type) {
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm == nullptr || colorterm[0] == 0 || tigetnum(const_cast<char*>("colors")) != 8) return {true};
  std::string family = type.substr(0, type.find('-'));
  for (const std::string& sibling : {type + "-16color", family + "-16color", type + "-256color", family + "-256color"}) {
    CloseScreen();
    if (OpenScreen(sibling.c_str()).Value) {
      const char* setaf = Capability("setaf");
      if (setaf != nullptr && std::strcmp(tiparm(setaf, 12), "\033[94m") == 0) return {true};
      CloseScreen();
    }
  }
  return OpenScreen(type.c_str());
}

// Opens the presenter; nothing to say, or why nothing can be drawn.
NoScreen StartScreen(const char* termType) {
  ChooseLocale();
  Screen.OutTtySaved = tcgetattr(Screen.OutFd, &Screen.SavedOut) == 0;

  StartJobControl();  // before the library, so that it leaves these signals to us

  Screen.OutFile = fdopen(dup(Screen.OutFd), "w");
  Screen.InFile = fdopen(dup(Screen.InFd), "r");
  if (Screen.OutFile == nullptr || Screen.InFile == nullptr) return {"The terminal cannot be opened for the screen.", errno};
  const char* requested = termType != nullptr ? termType : std::getenv("TERM");
  std::string type = requested != nullptr ? requested : "";
  if (type.empty() || !OpenScreen(type.c_str()).Value) {
    int e = 0;
    for (const char* fallback : kFallbackTypes) {
      const Hosted<bool> opened = OpenScreen(fallback);
      e = opened.Error;
      if (!opened.Value) continue;
      SetNote((type.empty() ? std::string("No terminal type is set (TERM).\n")
                            : "The terminal type \"" + type + "\" has no description on this system.\n") +
              "The screen was drawn for \"" + fallback + "\".\n");
      type = fallback;
      break;
    }
    if (Screen.Curses == nullptr) return {"No terminal description is available on this system to draw the screen.", e};
  }
  if (Capability("cup") == nullptr) {
    CloseScreen();
    return {"The terminal type \"" + type + "\" cannot place the cursor: this program needs a terminal that can.", 0};
  }
  const Hosted<bool> bright = TakeBrightColours(type);
  if (!bright.Value) return {"The terminal cannot be opened for the screen.", bright.Error};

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
  Screen.EnterAlternate = Capability("smcup");
  Screen.LeaveAlternate = Capability("rmcup");
  Screen.MainScreen = Screen.EnterAlternate != nullptr && Screen.LeaveAlternate != nullptr;
  if (Screen.MainScreen) {
    refresh();
    LeaveAlternateScreen();
  }
  // The cursor's style: the terminal's own again at the end (the style
  // numbered 0, where the description sets styles by number). xterm itself
  // (it names its version) takes 0 for a blinking block: there the
  // description's reset, its steady block as it starts.
  Screen.CursorStyleSet = Capability("Ss");
  Screen.CursorStyleReset.clear();
  const char* xtermVersion = std::getenv("XTERM_VERSION");
  const bool xterm = xtermVersion != nullptr && xtermVersion[0] != 0 && type.rfind("xterm", 0) == 0 &&
                     Capability("Se") != nullptr;
  if (!xterm && Screen.CursorStyleSet != nullptr && std::strcmp(tiparm(Screen.CursorStyleSet, 1), "\033[1 q") == 0) {
    AppendCapability(Screen.CursorStyleReset, tiparm(Screen.CursorStyleSet, 0));
  } else {
    AppendCapability(Screen.CursorStyleReset, Capability("Se"));
  }
  const char* acsc = Capability("acsc");
  bool block = false;
  for (std::size_t i = 0; acsc != nullptr && acsc[i] != 0 && acsc[i + 1] != 0; i += 2) block |= acsc[i] == '0';
  Cells.FrameGlyphs = !Cells.Unicode && !block;

  const int colors = has_colors() ? tigetnum(const_cast<char*>("colors")) : 0;
  const int pairs = tigetnum(const_cast<char*>("pairs"));
  Cells.TermColors = colors >= 256 ? 256 : colors >= 16 ? 16 : colors >= 8 ? 8 : 0;
  // Enough pairs for every foreground on every other background?
  if (Cells.TermColors >= 16 && pairs < 16 * 15 + 1) Cells.TermColors = 8;
  if (Cells.TermColors == 8 && pairs < 8 * 8) Cells.TermColors = 0;
  return {};
}

}  // namespace

NoScreen StartPresenter(int inFd, int outFd, const char* termType) {
  StopPresenter();  // closes what the last start left open
  Screen = {};
  Screen.InFd = inFd;
  Screen.OutFd = outFd;
  Cells.TermColors = 0;
  if (isatty(outFd) == 0) return {};
  return StartScreen(termType);
}

void ChooseAdapter() {
  // DOS_ADAPTER decides, else NO_COLOR, else the terminal's colours.
  const char* adapter = std::getenv("DOS_ADAPTER");
  const char* noColor = std::getenv("NO_COLOR");
  if (adapter != nullptr && std::strcmp(adapter, "mono") == 0) {
    Hardware.Mono = true;
  } else if (adapter != nullptr && std::strcmp(adapter, "color") == 0) {
    Hardware.Mono = false;
  } else if (noColor != nullptr && noColor[0] != 0) {
    Hardware.Mono = true;
  } else {
    Hardware.Mono = Screen.Curses != nullptr && Cells.TermColors == 0;
  }
  if (Screen.Curses != nullptr) {
    Cells.Look = Hardware.Mono ? Look::Mono : Cells.TermColors > 0 ? Look::Color : Look::Grey;
    // Colours only for the colour look: the others show in the terminal's own colours.
    if (Cells.Look == Look::Color) {
      Screen.ColorsOn = start_color() == OK;
      SetUpColors();
    }
    BuildCrashRestore(LINES);
    erase();
    HandleResize();
  }
}

void StopPresenter() {
  if (Screen.Curses != nullptr) {
    delscreen(Screen.Curses);
    Screen.Curses = nullptr;
  }
  if (Screen.OutFile != nullptr) std::fclose(Screen.OutFile);
  if (Screen.InFile != nullptr) std::fclose(Screen.InFile);
  Screen.OutFile = Screen.InFile = nullptr;
  Screen.Suspended = false;
  StopJobControl();
}

void WriteNote(int fd) { WriteAll(fd, Screen.Note.data(), Screen.NoteLength); }

}  // namespace pc::detail
