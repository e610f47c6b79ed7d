// The terminal side of the platform console: the presenter that shows the
// active video buffer through ncursesw, the key source (the terminal through
// ncursesw, or the bytes of standard input when it is no terminal), the bell,
// the screen dump and the terminal restore on every way out.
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

namespace pc::detail {
namespace {

enum class Input { Curses, Bytes };
enum class Look { Color, Grey, Mono };  // how attributes become terminal renditions

struct Term {
  int inFd = 0;
  int outFd = 1;
  FILE* outFile = nullptr;
  FILE* inFile = nullptr;
  SCREEN* screen = nullptr;  // the presenter; nullptr when nothing is drawn
  Input input = Input::Bytes;
  bool inputIsTty = false;
  Look look = Look::Color;
  bool unicode = true;
  int termColors = 0;  // 256, 16 or 8 colours in use
  uint8_t kbsByte = 127;
  bool ownTermios = false;  // the key source is a terminal we put into raw mode ourselves
  struct termios savedIn {};
  bool outTtySaved = false;
  struct termios savedOut {};
  std::array<uint8_t, kVideoBytes> shown{};
  bool shownValid = false;
  bool shownMono = false;
  bool tooSmall = false;
  int cursorMode = -1;  // 0 hidden, 1 underline, 2 block
  int cursorX = -1, cursorY = -1;
  struct timespec lastFrame {};
  bool hookRegistered = false;
  bool inputEndedMessage = false;
  int escDelayMs = 20;
  std::string dumpPath;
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
  const char* cursorStyleSet = nullptr;    // terminfo Ss
  const char* cursorStyleReset = nullptr;  // terminfo Se
  int winchPipe[2] = {-1, -1};
};
Term T;

volatile std::sig_atomic_t WinchPending = 0;

void OnWinch(int) {
  WinchPending = 1;
  if (T.winchPipe[1] >= 0) {
    char c = 1;
    ssize_t r = write(T.winchPipe[1], &c, 1);
    (void)r;
  }
}

// --- Colours -------------------------------------------------------------

// The PC's colour numbers as the terminal's: the 256-colour cube and grey
// ramp entries nearest to the PC's own palette, or the 16/8 basic colours.
constexpr std::array<short, 16> kPc256 = {16, 19, 34, 37, 124, 127, 130, 248,
                                          240, 63, 83, 87, 203, 207, 227, 231};
constexpr std::array<short, 8> kPcToAnsi = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                            COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// Brightness of the PC colours, for a colour adapter on a terminal without colours.
constexpr std::array<int, 16> kBrightness = {0, 2, 6, 8, 3, 5, 10, 13, 9, 12, 17, 19, 14, 16, 20, 24};

int PaletteSize() { return T.termColors >= 16 ? 16 : 8; }

short TermColor(int pc) {
  if (T.termColors >= 256) return kPc256[static_cast<std::size_t>(pc)];
  if (T.termColors >= 16) return static_cast<short>(kPcToAnsi[static_cast<std::size_t>(pc & 7)] + (pc & 8));
  return kPcToAnsi[static_cast<std::size_t>(pc & 7)];
}

// Pair of foreground f and background b (palette indices). With 16 colours
// f != b. With 8, f == b too: a bright foreground shows as bold on the
// background of its own base colour (dark grey on black); there white on
// black is the library's pair 0, so that 63 pairs do.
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

wchar_t AsciiGlyph(uint8_t c) {
  static const char kAccented[] = "CueaaaaceeeiiiAAEaAooouuyOU";  // 128..154
  static const char kAccented2[] = "aiounN";                       // 160..165
  if (c >= 32 && c < 127) return c;
  if (c >= 128 && c <= 154) return kAccented[c - 128];
  if (c >= 160 && c <= 165) return kAccented2[c - 160];
  if (c == 0 || c == 255) return ' ';
  return '?';
}

// The terminal cell for a PC cell.
void MakeCell(cchar_t& cell, uint8_t ch, uint8_t attr) {
  attr_t a = A_NORMAL;
  short pair = 0;
  bool blank = false;
  switch (T.look) {
    case Look::Mono:
      // The monochrome display: invisible, inverse, underline, normal and
      // bright; the background bits other than inverse and blinking show nothing.
      if ((attr & 0x77) == 0) {
        blank = true;
      } else if ((attr & 0x77) == 0x70) {
        a = A_REVERSE;
      } else {
        if ((attr & 0x07) == 0x01) a |= A_UNDERLINE;
        if (attr & 0x08) a |= A_BOLD;
      }
      break;
    case Look::Grey: {
      int d = kBrightness[attr & 15] - kBrightness[attr >> 4];
      if (d == 0) blank = true;
      else if (d < 0) a = A_REVERSE;
      else if (d >= 14) a = A_BOLD;
      break;
    }
    case Look::Color: {
      int n = PaletteSize();
      int f = attr & 15, b = attr >> 4;
      if (f == b) {  // only the background shows
        blank = true;
        f = b == 0 ? 1 : 0;
      }
      if (n == 8) {
        if (f & 8) a |= A_BOLD;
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
  if (const cchar_t* acs = AltCharsetGlyph(ch)) {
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

void AppendCapability(std::string& out, const char* cap) {
  if (cap != nullptr && cap != reinterpret_cast<const char*>(-1)) out += cap;
}

const char* Capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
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

void BuildCrashRestore(int rows) {
  std::string s;
  AppendCapability(s, Capability("sgr0"));
  AppendCapability(s, Capability("op"));
  AppendCapability(s, Capability("cnorm"));
  AppendCapability(s, T.cursorStyleReset);
  AppendCapability(s, Capability("rmkx"));
  if (!T.mainScreen) AppendCapability(s, Capability("rmcup"));
  s += BelowScreen(rows);
  T.crashRestoreLen = std::min(s.size(), T.crashRestore.size());
  std::memcpy(T.crashRestore.data(), s.data(), T.crashRestoreLen);
}

void ShowTooSmallNotice() {
  erase();
  std::string text = "This program needs a terminal of 80 columns and 25 lines; this one has " +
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

void HandleResize() {
  WinchPending = 0;
  if (T.winchPipe[0] >= 0) {
    char drain[32];
    while (read(T.winchPipe[0], drain, sizeof drain) > 0) {
    }
  }
  struct winsize ws {};
  if (ioctl(T.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  BuildCrashRestore(LINES);
  T.tooSmall = LINES < 25 || COLS < 80;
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

// Straight to the terminal, after the library has sent its own output.
void SendCapability(const char* s) {
  if (s == nullptr) return;
  std::size_t len = std::strlen(s), done = 0;
  while (done < len) {
    ssize_t w = write(T.outFd, s + done, len - done);
    if (w <= 0 && errno != EINTR) return;
    if (w > 0) done += static_cast<std::size_t>(w);
  }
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
    return tiparm(T.cursorStyleSet, mode == 2 ? 1 : 3);  // blinking block or underline
  }
  curs_set(mode);
  return {};
}

void Draw() {
  if (WinchPending) HandleResize();
  clock_gettime(CLOCK_MONOTONIC_COARSE, &T.lastFrame);
  if (T.tooSmall) return;
  const uint8_t* buf = ActiveBuffer();
  if (T.shownMono != S.mono) T.shownValid = false;
  bool changed = false;
  std::array<cchar_t, 80> run{};
  for (int row = 0; row < 25; ++row) {
    const uint8_t* line = buf + row * 160;
    uint8_t* old = T.shown.data() + row * 160;
    int col = 0;
    while (col < 80) {
      if (T.shownValid && line[col * 2] == old[col * 2] && line[col * 2 + 1] == old[col * 2 + 1]) {
        ++col;
        continue;
      }
      int start = col;
      int n = 0;
      while (col < 80 && (!T.shownValid || line[col * 2] != old[col * 2] || line[col * 2 + 1] != old[col * 2 + 1])) {
        MakeCell(run[static_cast<std::size_t>(n++)], line[col * 2], line[col * 2 + 1]);
        ++col;
      }
      mvadd_wchnstr(row, start, run.data(), n);
      changed = true;
    }
  }
  std::memcpy(T.shown.data(), buf, kVideoBytes);
  T.shownValid = true;
  T.shownMono = S.mono;
  int mode = CursorMode(S.shape);
  std::string style;
  if (mode != T.cursorMode) {
    style = ApplyCursorMode(mode);
    T.cursorMode = mode;
    changed = true;
  }
  if (S.x != T.cursorX || S.y != T.cursorY || changed) {
    move(S.y - 1, S.x - 1);
    T.cursorX = S.x;
    T.cursorY = S.y;
    changed = true;
  }
  if (changed) refresh();
  if (!style.empty()) SendCapability(style.c_str());
}

// --- Keys ------------------------------------------------------------------

void DeliverTyped(wint_t ch) {
  switch (ch) {
    case 3: DeliverBreak(); return;
    case 0: DeliverScan(3); return;
    case 8: case 127: DeliverChar(ch == S.decoder.erase ? 8 : 127); return;
    case '\r': case '\n': DeliverChar(13); return;
    default: break;
  }
  if (ch < 0x80) {
    DeliverChar(static_cast<uint8_t>(ch));
    return;
  }
  int code = Cp437FromUnicode(static_cast<char32_t>(ch));
  if (code > 0) DeliverChar(static_cast<uint8_t>(code));
}

// Keys that a terminal description names with extended capabilities
// (the Linux console's back-tab "kcbt2", xterm's modified arrows "kUP5"...):
// the key itself, whatever the modifiers, as for the plain sequences.
void DeliverExtendedKey(int key) {
  const char* name = keyname(key);
  if (name == nullptr) return;
  static const std::pair<const char*, uint8_t> kPrefixes[] = {
      {"kcbt", 15}, {"kUP", 72}, {"kDN", 80}, {"kLFT", 75}, {"kRIT", 77}, {"kHOM", 71},
      {"kEND", 79}, {"kPRV", 73}, {"kNXT", 81}, {"kIC", 82}, {"kDC", 83},
  };
  for (const auto& [prefix, scan] : kPrefixes) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
      DeliverScan(scan);
      return;
    }
  }
  // The keypad's characters, as xterm's description names them.
  static const std::pair<const char*, char> kKeypad[] = {
      {"kpADD", '+'}, {"kpSUB", '-'}, {"kpMUL", '*'}, {"kpDIV", '/'},
      {"kpDOT", '.'}, {"kpCMA", ','}, {"kpZRO", '0'},
  };
  for (const auto& [keypadName, ch] : kKeypad) {
    if (std::strcmp(name, keypadName) == 0) {
      DeliverChar(static_cast<uint8_t>(ch));
      return;
    }
  }
}

// Key codes of our own for the keypad's characters in application mode
// ("ESC O j" to "ESC O y"), far above those the library hands out.
constexpr int kKeypadCharBase = 0x4000;
constexpr char kKeypadChars[] = "*+,-./0123456789";

void DeliverKeypad(wint_t key) {
  if (key >= static_cast<wint_t>(kKeypadCharBase) && key < static_cast<wint_t>(kKeypadCharBase + 16)) {
    DeliverChar(static_cast<uint8_t>(kKeypadChars[key - kKeypadCharBase]));
    return;
  }
  if (key >= static_cast<wint_t>(KEY_F(1)) && key <= static_cast<wint_t>(KEY_F(12))) {
    DeliverScan(FunctionKeyScan(static_cast<int>(key) - KEY_F0));
    return;
  }
  switch (key) {
    case KEY_UP: DeliverScan(72); break;
    case KEY_DOWN: DeliverScan(80); break;
    case KEY_LEFT: DeliverScan(75); break;
    case KEY_RIGHT: DeliverScan(77); break;
    case KEY_HOME: case KEY_A1: DeliverScan(71); break;
    case KEY_END: case KEY_C1: DeliverScan(79); break;
    case KEY_PPAGE: case KEY_A3: DeliverScan(73); break;
    case KEY_NPAGE: case KEY_C3: DeliverScan(81); break;
    case KEY_IC: DeliverScan(82); break;
    case KEY_DC: DeliverScan(83); break;
    case KEY_BTAB: DeliverScan(15); break;
    case KEY_ENTER: DeliverChar(13); break;
    case KEY_BACKSPACE: DeliverTyped(T.kbsByte); break;
    case KEY_RESIZE: HandleResize(); break;
    default:
      if (key > KEY_MAX) DeliverExtendedKey(static_cast<int>(key));
      break;  // other keys: the PC keyboard of this system does not have them
  }
}

// Reads every key the terminal library has; true when one came.
bool ReadCursesKeys() {
  bool any = false;
  for (;;) {
    wint_t ch = 0;
    int r = get_wch(&ch);
    if (r == ERR) return any;
    any = true;
    if (r == KEY_CODE_YES) {
      DeliverKeypad(ch);
    } else {
      DeliverTyped(ch);
    }
  }
}

void EndInput() {
  DecodeKeys(S.decoder, {}, true);
  S.inputEnded = true;
}

// Reads what standard input has (not waiting); false when nothing came.
bool ReadBytes() {
  char buf[4096];
  ssize_t n = read(T.inFd, buf, sizeof buf);
  if (n > 0) {
    DecodeKeys(S.decoder, std::string_view(buf, static_cast<std::size_t>(n)), false);
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) EndInput();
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
      DecodeKeys(S.decoder, {}, true);
      return;
    }
    ReadBytes();
  }
}

void RestoreTerminal(bool crashed) {
  if (T.screen != nullptr) {
    if (crashed) {
      // Nothing that takes locks or memory: the strings and modes found at start.
      ssize_t r = write(T.outFd, T.crashRestore.data(), T.crashRestoreLen);
      (void)r;
      if (T.outTtySaved) tcsetattr(T.outFd, TCSAFLUSH, &T.savedOut);
    } else {
      Draw();
      curs_set(1);
      // The library leaves the alternate screen in endwin: enter it just
      // before, so that the terminal's own screen keeps the last screen.
      if (T.mainScreen) SendCapability(T.enterAlternate);
      endwin();
      // Leaving the alternate screen gave back the rendition kept on
      // entering it: the terminal's own colours for what follows.
      SendCapability(Capability("sgr0"));
      SendCapability(Capability("op"));
      SendCapability(T.cursorStyleReset);
      SendCapability(BelowScreen(LINES).c_str());
      if (T.outTtySaved) tcsetattr(T.outFd, TCSAFLUSH, &T.savedOut);
    }
  }
  if (T.ownTermios) tcsetattr(T.inFd, TCSAFLUSH, &T.savedIn);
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
  std::size_t done = 0;
  while (done < len) {
    ssize_t w = write(fd, text.data() + done, len - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  close(fd);
}

void OnShutdown(bool crashed) {
  DumpScreen();
  RestoreTerminal(crashed);
  if (T.inputEndedMessage) {
    static const char kNewline = '\n';
    ssize_t r = write(2, kInputEndedMessage, std::strlen(kInputEndedMessage));
    r = write(2, &kNewline, 1);
    (void)r;
  }
}

void Tick() { TermTick(); }

void DefineMissingKey(const char* seq, int key) {
  if (key_defined(seq) == 0) define_key(seq, key);
}

bool LocaleIsUtf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

bool StartScreen(const char* termType) {
  std::setlocale(LC_CTYPE, "");
  if (!LocaleIsUtf8() && std::getenv("LC_ALL") == nullptr && std::getenv("LC_CTYPE") == nullptr &&
      std::getenv("LANG") == nullptr) {
    // No locale chosen at all: today's terminals speak UTF-8.
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  T.unicode = LocaleIsUtf8();
  T.outTtySaved = tcgetattr(T.outFd, &T.savedOut) == 0;

  if (T.winchPipe[0] < 0 && pipe2(T.winchPipe, O_CLOEXEC | O_NONBLOCK) != 0) T.winchPipe[0] = T.winchPipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);  // before the library, so that it leaves SIGWINCH to us

  T.outFile = fdopen(dup(T.outFd), "w");
  T.inFile = fdopen(dup(T.inFd), "r");
  if (T.outFile == nullptr || T.inFile == nullptr) return false;
  T.screen = newterm(termType, T.outFile, T.inFile);
  if (T.screen == nullptr) return false;
  set_term(T.screen);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(T.escDelayMs);
  T.escDelayMs = get_escdelay();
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
  T.cursorStyleSet = Capability("Ss");
  T.cursorStyleReset = Capability("Se");
  if (const char* kbs = Capability("kbs"); kbs != nullptr && kbs[0] != 0 && kbs[1] == 0) {
    T.kbsByte = static_cast<uint8_t>(kbs[0]);
  }
  // Forms that terminals and multiplexers send although their terminal
  // description names another.
  static const std::pair<const char*, int> kAlternates[] = {
      {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},   {"\033[C", KEY_RIGHT},  {"\033[D", KEY_LEFT},
      {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},   {"\033OC", KEY_RIGHT},  {"\033OD", KEY_LEFT},
      {"\033[H", KEY_HOME},   {"\033[F", KEY_END},    {"\033OH", KEY_HOME},   {"\033OF", KEY_END},
      {"\033[1~", KEY_HOME},  {"\033[4~", KEY_END},   {"\033[7~", KEY_HOME},  {"\033[8~", KEY_END},
      {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},    {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
      {"\033[Z", KEY_BTAB},   {"\033OQ", KEY_F(2)},   {"\033OR", KEY_F(3)},   {"\033[12~", KEY_F(2)},
      {"\033[13~", KEY_F(3)}, {"\033[[B", KEY_F(2)},  {"\033[[C", KEY_F(3)},
  };
  for (const auto& [seq, key] : kAlternates) DefineMissingKey(seq, key);
  // The keypad in application mode, which "smkx" of tmux and screen
  // switches on although their descriptions do not name its keys.
  DefineMissingKey("\033OM", KEY_ENTER);
  for (int i = 0; i < 16; ++i) {
    const char seq[] = {'\033', 'O', static_cast<char>('j' + i), 0};
    DefineMissingKey(seq, kKeypadCharBase + i);
  }
  if (has_colors()) start_color();  // also tells COLORS and COLOR_PAIRS
  T.termColors = has_colors() ? (COLORS >= 256 ? 256 : COLORS >= 16 ? 16 : COLORS >= 8 ? 8 : 0) : 0;
  // Enough pairs for every foreground on every other background?
  if (T.termColors >= 16 && COLOR_PAIRS < 16 * 15 + 1) T.termColors = 8;
  if (T.termColors == 8 && COLOR_PAIRS < 8 * 8) T.termColors = 0;
  return true;
}

}  // namespace

void TermStartOn(int inFd, int outFd, const char* termType, bool registerHook) {
  T.inFd = inFd;
  T.outFd = outFd;
  T.input = Input::Bytes;
  T.shownValid = false;
  T.tooSmall = false;
  T.cursorMode = -1;
  T.cursorX = T.cursorY = -1;
  T.inputEndedMessage = false;
  T.ownTermios = false;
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
  if (isatty(outFd) != 0 && StartScreen(termType)) {
    if (inTty) T.input = Input::Curses;
  } else {
    T.screen = nullptr;
  }
  if (haveInModes) {
    uint8_t erase = inModes.c_cc[VERASE];
    S.decoder.erase = (erase == 8 || erase == 127) ? erase : 127;
    if (T.input == Input::Bytes) {
      // A terminal for keys but none to draw on: its bytes, unechoed, one by one.
      T.savedIn = inModes;
      struct termios raw = inModes;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      T.ownTermios = tcsetattr(inFd, TCSAFLUSH, &raw) == 0;
    }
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
    if (T.look == Look::Color) SetUpColors();
    BuildCrashRestore(LINES);
    erase();
    HandleResize();
  }
  rt::SetTickHook(Tick);
  T.hookRegistered = registerHook;
  if (registerHook) rt::AddShutdownHook(OnShutdown);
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
  rt::SetTickHook(nullptr);
}

void TermStart() { TermStartOn(0, 1, nullptr, true); }

void TermPresent() {
  if (T.screen != nullptr) Draw();
}

void TermTick() {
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
}

bool TermWaitInput(int timeoutMs) {
  if (T.input == Input::Curses && !S.inputEnded && ReadCursesKeys()) return true;
  // With the key source at its end this still waits, for a delay's time or a signal.
  struct pollfd p[3] = {{S.inputEnded ? -1 : T.inFd, POLLIN, 0},
                        {rt::SignalFd(), POLLIN, 0},
                        {T.screen != nullptr ? T.winchPipe[0] : -1, POLLIN, 0}};
  int r = poll(p, 3, timeoutMs);
  if (r <= 0) return false;
  if (p[2].revents & POLLIN) Draw();  // redraws for the new size
  if (p[1].revents & POLLIN) return false;  // the caller's PollSignals ends the program
  if (p[0].revents & POLLNVAL) {
    EndInput();
    return false;
  }
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    if (T.input == Input::Curses) {
      if (ReadCursesKeys()) return true;
      if (p[0].revents & (POLLHUP | POLLERR)) EndInput();  // the terminal went away
      return false;
    }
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
  if (T.input == Input::Curses) {
    ReadCursesKeys();
    return;
  }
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
