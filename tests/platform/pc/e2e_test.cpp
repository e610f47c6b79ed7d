// The small console program run for real: in tmux (glyphs, colours, the
// cursor, keys, Ctrl-Break, resize, a sane terminal after every way out) and
// without a terminal (keys from standard input, the screen dump).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"
#include "tests/support/tmux.h"

namespace {

using test_support::Shell;
using test_support::TempDir;

// A mode of "stty -a" that is on: the word alone, without a "-".
bool ModeOn(const std::string& stty, const std::string& mode) {
  for (std::size_t at = stty.find(mode); at != std::string::npos; at = stty.find(mode, at + 1)) {
    bool startOk = at == 0 || stty[at - 1] == ' ' || stty[at - 1] == '\n';
    std::size_t end = at + mode.size();
    bool endOk = end == stty.size() || stty[end] == ' ' || stty[end] == '\n';
    if (startOk && endOk) return true;
  }
  return false;
}

// --- In tmux ---------------------------------------------------------------

class Tmux : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<test_support::TmuxServer> tmux;

  void SetUp() override {
    if (!test_support::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    tmux = std::make_unique<test_support::TmuxServer>(dir.Path);
  }
  void TearDown() override { tmux.reset(); }
  std::string T(const std::string& args) { return tmux->Command(args); }

  // Starts the demo in a pane; after it ends the pane shows its exit code
  // and the terminal modes, and stays open.
  void Start(const std::string& demoArgs, const std::string& env = "", int lines = 25) {
    std::string script = dir.Path.string() + "/run.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << env << " '" << TERMDEMO << "' " << demoArgs
                          << "\necho \"exit=$?\"\nstty -a\necho stty-done\nexec sleep 60\n";
    tmux->StartSession(script, lines);
  }
  // An interactive shell with job control in the pane; commands are typed.
  void StartShell() {
    T("new-session -d -s demo -x 80 -y 25 -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 'sh -i'");
    ASSERT_NE(T("has-session -t demo && echo up").find("up"), std::string::npos);
    TypeLine("PS1=shell-prompt");
    ASSERT_TRUE(WaitFor("\nshell-prompt")) << Screen();
  }
  void TypeLine(const std::string& line) {
    std::string quoted;
    for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    T("send-keys -t demo -l '" + quoted + "'");
    T("send-keys -t demo Enter");
  }
  // The modes of the pane's terminal, read from outside.
  std::string PaneModes() {
    std::string tty = T("display -p -t demo '#{pane_tty}'");
    tty.erase(tty.find_last_not_of('\n') + 1);
    return Shell("stty -a < '" + tty + "'");
  }
  std::string Screen(bool colours = false) { return tmux->Screen(colours); }
  bool WaitFor(const std::string& text, bool colours = false) { return tmux->WaitFor(text, colours); }
  pid_t DemoPid() {
    std::string s = Screen();
    std::size_t at = s.find("pid ");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(s.c_str() + at + 4));
  }
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // After the demo ended: its last screen stays in the terminal (scrolled
  // into the history, maybe), whole, and the next output comes right below
  // it. shown: the screen before the way out; its first rows do not change.
  void ExpectScreenKept(const std::vector<std::string>& shown, const char* below) {
    std::vector<std::string> all = Lines(T("capture-pane -p -S - -t demo"));
    const std::size_t kSame = 19;
    ASSERT_GE(shown.size(), kSame);
    std::size_t at = 0;
    while (at + 25 < all.size() &&
           !std::equal(shown.begin(), shown.begin() + kSame, all.begin() + static_cast<std::ptrdiff_t>(at)))
      ++at;
    ASSERT_LT(at + 25, all.size()) << "the last screen is gone:\n" << T("capture-pane -p -S - -t demo");
    if (below != nullptr) {
      EXPECT_EQ(all[at + 25].rfind(below, 0), 0u) << all[at + 25];
    }
    // What follows has the terminal's own colours, not the screen's.
    std::vector<std::string> rendered = Lines(T("capture-pane -p -e -S - -t demo"));
    ASSERT_EQ(rendered.size(), all.size());
    for (std::size_t i = at + 25; i < rendered.size(); ++i) {
      std::string line = rendered[i];
      for (const char* reset : {"\033[39m", "\033[49m", "\033[0m", "\033[m"}) {
        for (std::size_t p = line.find(reset); p != std::string::npos; p = line.find(reset))
          line.erase(p, std::strlen(reset));
      }
      EXPECT_EQ(line.find('\033'), std::string::npos) << ::testing::PrintToString(rendered[i]);
    }
  }
  // After the demo ended: the terminal is usable again.
  void ExpectSaneTerminal(const std::string& exitLine) {
    ASSERT_TRUE(WaitFor(exitLine)) << Screen();
    // The modes are read once stty has printed all of them.
    ASSERT_TRUE(WaitFor("stty-done")) << Screen();
    std::string s = Screen();
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"}) {
      EXPECT_TRUE(ModeOn(s, mode)) << mode << "\n" << s;
    }
    EXPECT_EQ(T("display -p -t demo '#{cursor_flag} #{alternate_on}'"), "1 0\n");
  }
};

TEST_F(Tmux, GlyphsColoursAndCursor) {
  Start("");
  ASSERT_TRUE(WaitFor("Terminal check (color)")) << Screen();
  std::string s = Screen();
  EXPECT_NE(s.find("╔═══════════╗"), std::string::npos) << s;
  EXPECT_NE(s.find("║ ☺►▒│╪é█░▓ ║"), std::string::npos) << s;
  EXPECT_NE(s.find("normal  bright  inverse  underline\n"), std::string::npos) << s;  // invisible ones
  std::string c = Screen(true);
  EXPECT_NE(c.find("\033[38;5;231m\033[48;5;19m  Terminal check"), std::string::npos) << c;  // white on blue
  EXPECT_NE(c.find("\033[48;5;124m4"), std::string::npos) << c;                              // red background
  EXPECT_NE(c.find("\033[48;5;227mE"), std::string::npos) << c;  // yellow background, not blinking
  EXPECT_NE(c.find("\033[38;5;130m6"), std::string::npos) << c;  // brown
  EXPECT_EQ(T("display -p -t demo '#{cursor_x},#{cursor_y},#{cursor_flag}'"), "9,11,1\n");
  T("send-keys -t demo q");
  ExpectSaneTerminal("exit=0");
}

TEST_F(Tmux, HiddenCursor) {
  Start("hidden");
  ASSERT_TRUE(WaitFor("Terminal check"));
  EXPECT_EQ(T("display -p -t demo '#{cursor_flag}'"), "0\n");
  T("send-keys -t demo q");
  ExpectSaneTerminal("exit=0");
}

TEST_F(Tmux, MonochromeAdapter) {
  for (const char* env : {"DOS_ADAPTER=mono", "NO_COLOR=1", "TERM=vt100"}) {
    Start("", env);
    ASSERT_TRUE(WaitFor("Terminal check (mono)")) << env << Screen();
    std::string c = Screen(true);
    EXPECT_EQ(c.find("38;5;"), std::string::npos) << env;
    EXPECT_NE(c.find("\033[7minverse"), std::string::npos) << env << c;
    if (std::string(env) != "TERM=vt100") {
      EXPECT_NE(c.find("\033[4munderline"), std::string::npos) << env << c;
    }
    T("send-keys -t demo q");
    ExpectSaneTerminal("exit=0");
    T("kill-session -t demo");
  }
}

TEST_F(Tmux, KeysRoundTrip) {
  Start("");
  ASSERT_TRUE(WaitFor("Terminal check"));
  T("send-keys -t demo Up Down Left Right Home End PPage NPage IC DC F2 F3 BTab");
  ASSERT_TRUE(WaitFor("[0 72][0 80][0 75][0 77][0 71][0 79][0 73][0 81][0 82][0 83][0 60][0 61][0 15]")) << Screen();
  T("send-keys -t demo Tab Enter BSpace C-h Escape");
  ASSERT_TRUE(WaitFor("[27]")) << Screen();  // a key after Esc at once would be Alt and that key
  T("send-keys -t demo -l 'aé€'");           // no euro sign in the code page: nothing arrives
  T("send-keys -t demo -l '!'");
  ASSERT_TRUE(WaitFor("[0 15][9][13][8][127][27][97][130][33]")) << Screen();
  T("send-keys -t demo KPEnter KP5 KP-");  // the keypad: tmux switches it to application mode
  ASSERT_TRUE(WaitFor("[33][13][53][45]")) << Screen();
  T("send-keys -t demo q");
  ExpectSaneTerminal("exit=0");
}

// Modified keys whole, whatever the terminal type says of them: as the PC's
// keys, never Esc and letters; the keypad's digits in application mode; the
// vt220 family's Find and Select and its function keys.
TEST_F(Tmux, ModifiedKeysAndTheKeypadOnEveryTerminalType) {
  for (const char* term : {"tmux-256color", "screen", "linux", "xterm", "xterm-256color", "vt220", "rxvt"}) {
    Start("", std::string("TERM=") + term);
    ASSERT_TRUE(WaitFor("Terminal check")) << term;
    T("send-keys -t demo C-Left C-Right C-Home C-End C-PPage C-NPage");
    EXPECT_TRUE(WaitFor("[0 115][0 116][0 119][0 117][0 132][0 118]")) << term << "\n" << Screen();
    T("send-keys -t demo S-Up S-F1 C-F1 M-F1 M-x F5");
    EXPECT_TRUE(WaitFor("[0 72][0 84][0 94][0 104][0 45][0 63]")) << term << "\n" << Screen();
    T("send-keys -t demo Home End F6 F12 KP8 KP4 KP6 KP2 KP5");
    EXPECT_TRUE(WaitFor("[0 71][0 79][0 64][0 134][56][52][54][50][53]")) << term << "\n" << Screen();
    T("send-keys -t demo q");
    ExpectSaneTerminal("exit=0");
    T("kill-session -t demo");
  }
}

TEST_F(Tmux, CtrlCIsCtrlBreak) {
  Start("");
  ASSERT_TRUE(WaitFor("Terminal check"));
  T("send-keys -t demo C-c");
  ExpectSaneTerminal("exit=130");
  T("kill-session -t demo");
  // With checking off it has no effect at all.
  Start("nbr");
  ASSERT_TRUE(WaitFor("Terminal check"));
  T("send-keys -t demo C-c z");
  ASSERT_TRUE(WaitFor("[122]")) << Screen();
  EXPECT_EQ(Screen().find("[3]"), std::string::npos);
  T("send-keys -t demo q");
  ExpectSaneTerminal("exit=0");
}

// Below 80 x 24 a notice; what is typed under it is dropped, not acted on
// then or later.
// Ctrl-Break stops long work that makes only platform calls, not just at
// the next key read.
TEST_F(Tmux, CtrlCStopsLongWork) {
  Start("");
  ASSERT_TRUE(WaitFor("Terminal check"));
  T("send-keys -t demo w");
  ASSERT_TRUE(WaitFor("working")) << Screen();
  T("send-keys -t demo C-c");
  ExpectSaneTerminal("exit=130");  // the work lasts a minute
  EXPECT_EQ(Screen().find("\n done\n"), std::string::npos) << Screen();
}

TEST_F(Tmux, SmallTerminalNoticeThenResizeRedraws) {
  Start("", "", 23);
  ASSERT_TRUE(WaitFor("Please enlarge the window")) << Screen();
  EXPECT_EQ(Screen().find("Terminal check"), std::string::npos);
  T("send-keys -t demo a q Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  T("resize-window -t demo -x 80 -y 25");
  ASSERT_TRUE(WaitFor("Terminal check")) << Screen();
  EXPECT_NE(Screen().find("╔═══════════╗"), std::string::npos);
  T("send-keys -t demo z");
  ASSERT_TRUE(WaitFor("key 122")) << Screen();
  EXPECT_EQ(Screen().find("[97]"), std::string::npos) << Screen();
  T("send-keys -t demo q");
  ExpectSaneTerminal("exit=0");
}

// The most common size: 80 x 24 shows rows 1 to 24 of the installer's main
// window (frame rows 1 and 24; row 25 holds only its shadow). Something
// else on row 25 is shown, the view then moving down a row.
TEST_F(Tmux, TwentyFourLinesShowTheMainWindow) {
  Start("main", "", 24);
  ASSERT_TRUE(WaitFor("Terminal check")) << Screen();
  std::vector<std::string> rows = Lines(Screen());
  ASSERT_EQ(rows.size(), 24u) << Screen();
  EXPECT_EQ(rows[0].rfind("      █▀▀▀", 0), 0u) << rows[0];
  EXPECT_NE(rows[1].find("Terminal check"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[23].rfind("      █▄▄▄", 0), 0u) << rows[23];
  EXPECT_EQ(Screen().find("enlarge"), std::string::npos);
  EXPECT_EQ(T("display -p -t demo '#{cursor_x},#{cursor_y}'"), "9,4\n");
  T("send-keys -t demo a");
  ASSERT_TRUE(WaitFor("[97]")) << Screen();
  T("send-keys -t demo r");
  ASSERT_TRUE(WaitFor("row 25 text")) << Screen();
  rows = Lines(Screen());
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_NE(rows[23].find("row 25 text"), std::string::npos) << rows[23];
  EXPECT_NE(rows[0].find("Terminal check"), std::string::npos) << rows[0];
  T("send-keys -t demo q");
  ExpectSaneTerminal("exit=0");
}

TEST_F(Tmux, SaneTerminalOnEveryWayOut) {
  struct Case {
    const char* how;  // a key, or a signal name
    const char* exitLine;
    const char* message;
    int lines;  // of the terminal
  } cases[] = {
      {"q", "exit=0", nullptr, 30},     {"h", "exit=7", nullptr, 25},     {"e", "exit=101", "Runtime error 101", 25},
      {"s", "exit=139", nullptr, 25},   {"x", "exit=134", nullptr, 25},   {"TERM", "exit=143", nullptr, 25},
      {"HUP", "exit=129", nullptr, 25}, {"INT", "exit=130", nullptr, 25},
  };
  for (const auto& c : cases) {
    Start("insert", "", c.lines);
    ASSERT_TRUE(WaitFor("pid ")) << c.how;
    std::vector<std::string> shown = Lines(Screen());
    std::string how = c.how;
    if (how.size() == 1) {
      T("send-keys -t demo " + how);
    } else {
      pid_t pid = DemoPid();
      ASSERT_GT(pid, 0);
      kill(pid, how == "TERM" ? SIGTERM : how == "HUP" ? SIGHUP : SIGINT);
    }
    ExpectSaneTerminal(c.exitLine);
    if (c.message != nullptr) {
      // printed after the restore, on the normal screen, before the exit line
      std::string s = Screen();
      std::size_t msg = s.find(c.message);
      EXPECT_NE(msg, std::string::npos) << s;
      EXPECT_LT(msg, s.find(c.exitLine));
    }
    bool crashed = std::string("sx").find(c.how[0]) != std::string::npos && c.how[1] == 0;
    ExpectScreenKept(shown, crashed ? nullptr : c.message != nullptr ? c.message : c.exitLine);
    T("kill-session -t demo");
  }
}

// A terminal type without a description here is drawn for one that such
// terminals speak, and the end says so; one that cannot place the cursor
// is refused before anything is read.
TEST_F(Tmux, UnknownTerminalTypeFallsBackAndSaysSo) {
  for (const char* env : {"env -u TERM", "TERM=", "TERM=xterm-nonesuch"}) {
    Start("", env);
    ASSERT_TRUE(WaitFor("Terminal check")) << env << "\n" << Screen();
    EXPECT_NE(Screen().find("╔═══════════╗"), std::string::npos) << env;
    T("send-keys -t demo Up q");
    ASSERT_TRUE(WaitFor("exit=0")) << env << "\n" << Screen();
    std::string s = Screen();
    EXPECT_NE(s.find("[0 72][113]"), std::string::npos) << env << "\n" << s;
    std::size_t note = s.find("The screen was drawn for \"xterm-256color\".");
    EXPECT_NE(note, std::string::npos) << env << "\n" << s;
    EXPECT_LT(note, s.find("exit=0")) << env;
    ExpectSaneTerminal("exit=0");
    T("kill-session -t demo");
  }
}

TEST_F(Tmux, TerminalWithoutCursorAddressingIsRefused) {
  Start("", "TERM=dumb");
  ExpectSaneTerminal("exit=231");
  std::string s = Screen();
  EXPECT_NE(s.find("\"dumb\" cannot place the cursor"), std::string::npos) << s;
  EXPECT_NE(s.find("Runtime error 231"), std::string::npos) << s;
  EXPECT_EQ(s.find("Terminal check"), std::string::npos) << s;
}

// Standard output into a file or a pipe while a user types: the screen and
// the keys on the terminal itself.
TEST_F(Tmux, RedirectedOutputDrawsOnTheTerminal) {
  const std::string out = dir.Path.string() + "/out";
  Start("> '" + out + "'");
  ASSERT_TRUE(WaitFor("Terminal check")) << Screen();
  EXPECT_NE(Screen().find("║ ☺►▒│╪é█░▓ ║"), std::string::npos);
  T("send-keys -t demo C-Right q");
  ExpectSaneTerminal("exit=0");
  EXPECT_NE(Screen().find("[0 116][113]"), std::string::npos) << Screen();
  EXPECT_EQ(test_support::ReadHostFile(out), "");
}

// Standard input, output or error closed at start: each is /dev/null, and
// no other descriptor is taken for the keyboard, the screen or the errors.
TEST_F(Tmux, ClosedStandardDescriptors) {
  Start("<&-");  // no keys at all: the end of input, not a hang
  ExpectSaneTerminal("exit=230");
  EXPECT_NE(Screen().find("Keyboard input ended"), std::string::npos) << Screen();
  T("kill-session -t demo");
  for (const char* closed : {">&-", "2>&-"}) {
    Start(closed);
    ASSERT_TRUE(WaitFor("Terminal check")) << closed << "\n" << Screen();
    pid_t pid = DemoPid();
    ASSERT_GT(pid, 0);
    int fd = closed[0] == '2' ? 2 : 1;
    std::string link = Shell("readlink /proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
    EXPECT_EQ(link, "/dev/null\n") << closed;
    T("send-keys -t demo q");
    ExpectSaneTerminal("exit=0");
    T("kill-session -t demo");
  }
}

// The SGR codes of a captured pane that set a colour (the pane's own
// resets to the default colours, 39 and 49, aside).
std::vector<std::string> ColourCodes(const std::string& captured) {
  std::vector<std::string> found;
  for (std::size_t at = captured.find("\033["); at != std::string::npos; at = captured.find("\033[", at + 2)) {
    std::size_t end = captured.find_first_not_of("0123456789;:", at + 2);
    if (end == std::string::npos || captured[end] != 'm') continue;
    std::istringstream params(captured.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(params, p, ';');) {
      int n = p.empty() ? 0 : std::atoi(p.c_str());
      if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107)) {
        found.push_back(captured.substr(at + 1, end - at));
      }
    }
  }
  return found;
}

// The renditions set right before the first place of text in a captured pane.
std::string RenditionBefore(const std::string& captured, const std::string& text) {
  std::size_t at = captured.find(text);
  if (at == std::string::npos) return "";
  std::size_t start = at;
  while (start >= 3) {
    std::size_t esc = captured.rfind('\033', start - 1);
    if (esc == std::string::npos || captured.find_first_not_of("[0123456789;", esc + 1) != start - 1 ||
        captured[start - 1] != 'm')
      break;
    start = esc;
  }
  return captured.substr(start, at - start);
}

// Output that every terminal reads right: padding interpreted, never shown;
// the PC's glyphs where the locale names UTF-8, also one not installed; a
// frame of lines for the block frame where neither glyphs nor blocks are.
TEST_F(Tmux, OutputOfEveryTerminalType) {
  for (const char* env :
       {"TERM=vt100", "TERM=vt220", "TERM=linux", "LC_ALL=C TERM=vt100", "LC_ALL=C TERM=sun", "LC_ALL=xx_YY.UTF-8"}) {
    Start("", env);
    ASSERT_TRUE(WaitFor("Terminal check")) << env;
    std::vector<std::string> rows = Lines(Screen());
    ASSERT_GE(rows.size(), 5u);
    if (std::string(env).find("LC_ALL=C ") == std::string::npos) {
      EXPECT_EQ(rows[2], " ╔═══════════╗  █▀▀▀▀▀▀▀▀▀▀▀█") << env;
      EXPECT_EQ(rows[3], " ║ ☺►▒│╪é█░▓ ║  █ block     █") << env;
    } else {
      // Both frames in the terminal's line-drawing set (sun has none: "+", "-", "|"), alike; no "#".
      EXPECT_EQ(rows[2].substr(16, 13), rows[2].substr(1, 13)) << rows[2];
      EXPECT_EQ(rows[3].substr(16, 1), rows[3].substr(1, 1)) << rows[3];
      EXPECT_EQ(rows[4].substr(16, 13), rows[4].substr(1, 13)) << rows[4];
      for (int r = 2; r <= 4; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)].find('#'), std::string::npos) << rows[r];
    }
    T("send-keys -t demo q");
    ExpectSaneTerminal("exit=0");
    std::string all = T("capture-pane -p -S - -t demo");
    EXPECT_EQ(all.find("$<"), std::string::npos) << env << "\n" << all;
    T("kill-session -t demo");
  }
}

// NO_COLOR: the monochrome look in the terminal's own colours, no colour
// codes at all.
TEST_F(Tmux, NoColorSendsNoColourCodes) {
  for (const char* term : {"tmux-256color", "xterm-256color", "linux"}) {
    Start("", std::string("NO_COLOR=1 TERM=") + term);
    ASSERT_TRUE(WaitFor("Terminal check (mono)")) << term;
    std::string c = Screen(true);
    EXPECT_EQ(ColourCodes(c), std::vector<std::string>{}) << term;
    EXPECT_NE(c.find("\033[7minverse"), std::string::npos) << term << c;
    EXPECT_NE(c.find("\033[4munderline"), std::string::npos) << term << c;
    EXPECT_NE(c.find("\033[1mbright"), std::string::npos) << term << c;
    T("send-keys -t demo q");
    ExpectSaneTerminal("exit=0");
    T("kill-session -t demo");
  }
}

// Eight-colour descriptions: a light colour stays apart from its base
// colour, with the bright codes where COLORTERM says the terminal has them,
// else bold in light grey on its own base colour (light blue hints on blue).
TEST_F(Tmux, EightColoursKeepLightColoursApart) {
  struct Case {
    const char* env;
    const char* hint;  // the renditions of the hint in light blue on blue
    const char* fgRow;
  } cases[] = {
      {"TERM=xterm COLORTERM=truecolor", "\033[94m\033[44m", "\033[90m8\033[94m9"},
      {"TERM=screen COLORTERM=truecolor", "\033[94m\033[44m", "\033[90m8\033[94m9"},
      {"TERM=xterm", "\033[1m\033[37m\033[44m", nullptr},
  };
  for (const auto& c : cases) {
    Start("", c.env);
    ASSERT_TRUE(WaitFor("Terminal check (color)")) << c.env;
    std::string captured = Screen(true);
    EXPECT_EQ(RenditionBefore(captured, "(Press F2"), c.hint) << c.env << ::testing::PrintToString(captured);
    if (c.fgRow != nullptr) {
      EXPECT_NE(captured.find(c.fgRow), std::string::npos) << c.env << ::testing::PrintToString(captured);
    }
    T("send-keys -t demo q");
    ExpectSaneTerminal("exit=0");
    T("kill-session -t demo");
  }
}

// A stop from outside gives the terminal back as it was; continuing draws
// the whole screen again, and the last screen stays at the end.
TEST_F(Tmux, StopAndContinue) {
  StartShell();
  TypeLine(std::string("'") + TERMDEMO + "'");
  ASSERT_TRUE(WaitFor("pid ")) << Screen();
  pid_t pid = DemoPid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTSTP);
  ASSERT_TRUE(WaitFor("Stopped")) << Screen();
  std::string modes = PaneModes();
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"})
    EXPECT_TRUE(ModeOn(modes, mode)) << mode << "\n" << modes;
  EXPECT_EQ(T("display -p -t demo '#{cursor_flag} #{alternate_on}'"), "1 0\n");
  TypeLine("fg");
  for (int i = 0; i < 400 && Screen().find("Stopped") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string s = Screen();
  EXPECT_EQ(s.find("Stopped"), std::string::npos) << s;
  EXPECT_EQ(Lines(s)[0], "  Terminal check (color)") << s;
  EXPECT_FALSE(ModeOn(PaneModes(), "icanon"));
  T("send-keys -t demo z");
  ASSERT_TRUE(WaitFor("[122]")) << Screen();
  std::vector<std::string> shown = Lines(Screen());
  T("send-keys -t demo q");
  // The shell's prompt first: a line typed while the demo still runs is the
  // demo's type-ahead, and goes with it.
  ASSERT_TRUE(WaitFor("shell-prompt")) << Screen();
  TypeLine("echo \"exit=$?\"; stty -a; echo stty-\"done\"");  // the line typed shows neither "exit=0" nor "stty-done"
  ExpectSaneTerminal("exit=0");
  ExpectScreenKept(shown, nullptr);
}

TEST_F(Tmux, LongWorkIsShownAndEnds) {
  Start("");
  ASSERT_TRUE(WaitFor("Terminal check"));
  T("send-keys -t demo l");
  ASSERT_TRUE(WaitFor("done")) << Screen();
  T("send-keys -t demo q");
  ExpectSaneTerminal("exit=0");
}

// --- Without a terminal ---------------------------------------------------

struct Result {
  int code;
  std::string out, err, dump;
};

Result RunPiped(const std::string& input, const std::string& args = "") {
  TempDir dir;
  const std::string dump = dir.Path.string() + "/dump";
  std::vector<std::string> words;
  if (!args.empty()) words.push_back(args);
  test_support::RunResult run =
      test_support::RunProgram(TERMDEMO, words, input, [&] { setenv("DOS_SCREEN_DUMP", dump.c_str(), 1); });
  return {run.Exit, run.Out, run.Err, test_support::ReadHostFile(dump)};
}

int CountLines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(NoTerminal, KeysFromStandardInputAndTheScreenDump) {
  Result r = RunPiped("\033[A\033OQ\033[Z\xc3\xa9\x7fq");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");  // nothing drawn
  EXPECT_EQ(CountLines(r.dump), 25);
  EXPECT_NE(r.dump.find("[0 72][0 60][0 15][130][8][113]"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("║ ☺►▒│╪é█░▓ ║"), std::string::npos) << r.dump;
}

TEST(NoTerminal, EndOfInputEndsWithItsOwnCode) {
  Result r = RunPiped("ab\033");  // a last Esc, then the end
  EXPECT_EQ(r.code, 230);
  EXPECT_NE(r.err.find("Keyboard input ended"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Runtime error 230"), std::string::npos) << r.err;
  EXPECT_NE(r.dump.find("[97][98][27]"), std::string::npos) << r.dump;
  EXPECT_EQ(RunPiped("").code, 230);
}

TEST(NoTerminal, DumpOnEveryWayOut) {
  struct Case {
    const char* input;
    int code;
  } cases[] = {{"h", 7}, {"e", 101}, {"s", 128 + SIGSEGV}, {"x", 128 + SIGABRT}, {"\003", 130}, {"q", 0}};
  for (const auto& c : cases) {
    Result r = RunPiped(c.input);
    EXPECT_EQ(r.code, c.code) << c.input;
    EXPECT_EQ(CountLines(r.dump), 25) << c.input;
    EXPECT_NE(r.dump.find("Terminal check"), std::string::npos) << c.input << r.err;
  }
  // With checking off Ctrl-C is nothing.
  EXPECT_EQ(RunPiped("\003q", "nbr").code, 0);
}

}  // namespace
