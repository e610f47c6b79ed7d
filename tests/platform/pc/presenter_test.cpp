// The terminal presenter and key decoding on a pseudo-terminal: what is
// sent for a frame, the cursor shapes, the notice for a small terminal, the
// monochrome look, and the keys of several terminal types.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_internal.h"
#include "platform/pc/pc.h"
#include "platform/start.h"

namespace {

class Pty : public ::testing::Test {
 protected:
  int master = -1, slave = -1;

  void SetUp() override {
    static char arg0[] = "prog";
    static char* argv[] = {arg0, nullptr};
    platform::Start(1, argv);  // the run time first, as in every program
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("DOS_ADAPTER");
    unsetenv("NO_COLOR");
    unsetenv("ESCDELAY");
    unsetenv("DOS_SCREEN_DUMP");
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    pc::InitPc(pc::Backend::Headless);  // gives the terminal back
    unsetenv("DOS_ADAPTER");
    close(master);
    close(slave);
  }
  void Attach(const char* term, uint8_t erase = 127) {
    pc::InitPc(pc::Backend::Headless);  // the former start gives its modes back first
    struct termios t {};
    tcgetattr(slave, &t);
    t.c_cc[VERASE] = erase;
    tcsetattr(slave, TCSANOW, &t);
    pc::detail::InitPcOn(slave, slave, term);
  }
  std::string Sent() {
    std::string out;
    char buf[8192];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void Put(int x, int y, uint8_t ch, uint8_t attr) {
    uint8_t* screen = pc::VideoBuffer(pc::MonoActive() ? pc::segMono : pc::segColor);
    screen[(y - 1) * 160 + (x - 1) * 2] = ch;
    screen[(y - 1) * 160 + (x - 1) * 2 + 1] = attr;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Resize(unsigned short rows, unsigned short cols) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ioctl(slave, TIOCSWINSZ, &ws);
  }
  // Up to count keys, waiting at most about two seconds for them (so that a
  // lost key fails the test instead of hanging it).
  std::vector<int> ReadKeys(std::size_t count, int waits = 1000) {
    std::vector<int> keys;
    for (int i = 0; i < waits && keys.size() < count; ++i) {
      if (pc::KeyPressed()) {
        keys.push_back(pc::ReadKey());
      } else {
        usleep(2000);
      }
    }
    return keys;
  }
};

TEST_F(Pty, OnlyChangedCellsAreSent) {
  Attach("xterm-256color");
  pc::Present();
  Sent();
  pc::Present();
  EXPECT_EQ(Sent(), "");  // nothing changed, nothing sent
  Put(40, 12, 219, 0x1F);
  pc::Present();
  std::string frame = Sent();
  EXPECT_NE(frame.find("\u2588"), std::string::npos);
  EXPECT_LT(frame.size(), 64u) << frame;
  // Writing the same again changes nothing on the screen.
  Put(40, 12, 219, 0x1F);
  pc::Present();
  EXPECT_EQ(Sent(), "");
}

TEST_F(Pty, ColourAdapterWithThePcPalette) {
  Attach("xterm-256color");
  EXPECT_FALSE(pc::MonoActive());
  Put(1, 1, 'A', 0x1F);  // white on blue
  Put(2, 1, 'B', 0xE4);  // red on yellow: bit 7 is a bright background, not blinking
  pc::Present();
  std::string frame = Sent();
  EXPECT_NE(frame.find("38;5;231"), std::string::npos);
  EXPECT_NE(frame.find("48;5;19"), std::string::npos);
  EXPECT_NE(frame.find("48;5;227"), std::string::npos);
  EXPECT_NE(frame.find("38;5;124"), std::string::npos);
  EXPECT_EQ(frame.find("\033[5m"), std::string::npos);  // no blinking
}

// Eight colours (the Linux console): a bright foreground is bold, and shows
// also on the background of its own base colour; equal colours show nothing.
TEST_F(Pty, EightColoursShowBrightAsBold) {
  for (const char* term : {"linux", "xterm"}) {
    Attach(term);
    ASSERT_FALSE(pc::MonoActive()) << term;
    Put(1, 1, 1, 0x08);  // dark grey on black
    Put(2, 1, 3, 0x19);  // light blue on blue
    Put(3, 1, 4, 0x7F);  // white on light grey
    Put(4, 1, 5, 0x77);  // light grey on light grey
    Put(5, 1, 6, 0x99);  // light blue on light blue
    pc::Present();
    std::string frame = Sent();
    for (const char* shown : {"☺", "♥", "♦"}) EXPECT_NE(frame.find(shown), std::string::npos) << term << " " << shown;
    for (const char* hidden : {"♣", "♠"}) EXPECT_EQ(frame.find(hidden), std::string::npos) << term << " " << hidden;
    EXPECT_NE(frame.find(";1m"), std::string::npos) << term << ::testing::PrintToString(frame);  // bold
  }
}

TEST_F(Pty, CursorShapesBecomeTerminalCursors) {
  Attach("xterm-256color");
  pc::GotoXY(10, 5);
  struct Case {
    uint16_t shape;
    const char* expect;
  } cases[] = {
      {0x0407, "\033[1 q"},   // insert: block
      {0x0607, "\033[3 q"},   // normal: underline
      {0x2000, "\033[?25l"},  // hidden
      {0x070D, "\033[1 q"},  {0x0C0D, "\033[3 q"},
  };
  for (const auto& c : cases) {
    pc::SetCursorShape(c.shape);
    pc::Present();
    std::string sent = Sent();
    EXPECT_NE(sent.find(c.expect), std::string::npos)
        << std::hex << c.shape << ::testing::PrintToString(sent.substr(sent.size() > 80 ? sent.size() - 80 : 0));
  }
  pc::SetCursorShape(0x0607);
  pc::GotoXY(10, 5);
  pc::Present();
  Sent();
  pc::GotoXY(20, 7);
  pc::Present();
  EXPECT_NE(Sent().find("\033[7;20H"), std::string::npos);
}

// The limit is 80 x 24: a notice below it, the screen from there on.
// At the end the cursor takes the terminal's own style again (the style
// numbered 0), not a block; in xterm itself, which takes 0 for a blinking
// block, its description's reset (the steady block it starts with). Padding
// of the descriptions is never sent as text.
TEST_F(Pty, GivenBackWithTheTerminalsOwnCursor) {
  struct Case {
    const char* term;
    const char* xtermVersion;
    const char* reset;
  } cases[] = {{"xterm-256color", nullptr, "\033[0 q"},
               {"tmux-256color", nullptr, "\033[0 q"},
               {"vt100", nullptr, nullptr},
               {"xterm", "XTerm(379)", "\033[2 q"},
               {"tmux-256color", "XTerm(379)", "\033[0 q"}};  // tmux inside xterm
  for (const Case& c : cases) {
    const char* term = c.term;
    if (c.xtermVersion != nullptr) {
      setenv("XTERM_VERSION", c.xtermVersion, 1);
    } else {
      unsetenv("XTERM_VERSION");
    }
    Attach(term);
    pc::SetCursorShape(0x0407);
    pc::Present();
    Sent();
    pc::InitPc(pc::Backend::Headless);
    std::string sent = Sent();
    EXPECT_EQ(sent.find("$<"), std::string::npos) << term << ::testing::PrintToString(sent);
    if (c.reset != nullptr) {
      std::size_t last = sent.rfind(" q");
      ASSERT_NE(last, std::string::npos) << term << ::testing::PrintToString(sent);
      EXPECT_EQ(sent.substr(last - 3, 5), c.reset) << term << ::testing::PrintToString(sent);
    }
  }
  unsetenv("XTERM_VERSION");
}

TEST_F(Pty, SmallTerminalGetsANoticeAndResizeRedraws) {
  struct Case {
    unsigned short rows, cols;
    bool notice;
  } cases[] = {{23, 80, true}, {24, 79, true}, {24, 80, false}, {25, 80, false}};
  for (const auto& c : cases) {
    Resize(c.rows, c.cols);
    Attach("xterm-256color");
    Put(1, 2, 'Q', 0x07);
    pc::Present();
    std::string sent = Sent();
    EXPECT_EQ(sent.find("enlarge") != std::string::npos, c.notice) << c.cols << "x" << c.rows;
    EXPECT_EQ(sent.find('Q') != std::string::npos, !c.notice) << c.cols << "x" << c.rows;
    if (c.notice) {
      EXPECT_NE(sent.find(std::to_string(c.rows) + " lines"), std::string::npos) << sent;
    }
  }
  Resize(30, 100);
  raise(SIGWINCH);
  pc::Present();
  EXPECT_NE(Sent().find('Q'), std::string::npos);
}

// Keys typed while the notice is shown are dropped, also those still unread
// when the terminal has grown: the user could not see what they would do.
TEST_F(Pty, KeysTypedUnderTheNoticeAreDropped) {
  Resize(23, 80);
  Attach("xterm-256color");
  pc::Present();
  Type("q\033[A\r");
  EXPECT_EQ(ReadKeys(1, 100), std::vector<int>{});
  Type("\033z");  // typed, then the terminal grows before the program reads it
  Resize(25, 80);
  raise(SIGWINCH);
  pc::Present();
  Type("k");
  EXPECT_EQ(ReadKeys(1), std::vector<int>{'k'});
}

TEST_F(Pty, MonochromeAdapterLooksLikeTheMonoDisplay) {
  setenv("DOS_ADAPTER", "mono", 1);
  Attach("xterm-256color");
  ASSERT_TRUE(pc::MonoActive());
  EXPECT_EQ(pc::ReadCursorShape(), 0x0C0D);
  // The renditions as SGR parameters: 7 inverse, 4 underline, 1 bold.
  struct Case {
    uint8_t attr;
    std::string expect;  // "" : the character must not show
  } cases[] = {{0x70, "7"}, {0x01, "4"}, {0x09, "4"}, {0x0F, "1"}, {0x00, ""}, {0x88, ""}};
  for (const auto& c : cases) {
    Put(5, 5, 'W', c.attr);
    pc::Present();
    std::string sent = Sent();
    if (c.expect.empty()) {
      EXPECT_EQ(sent.find('W'), std::string::npos) << std::hex << int(c.attr);
    } else {
      EXPECT_NE(sent.find('W'), std::string::npos) << std::hex << int(c.attr);
      bool found = false;
      for (const char* lead : {"[", ";"}) {
        for (const char* end : {"m", ";"}) found |= sent.find(lead + c.expect + end) != std::string::npos;
      }
      EXPECT_TRUE(found) << std::hex << int(c.attr) << ::testing::PrintToString(sent);
    }
    EXPECT_EQ(sent.find("38;5"), std::string::npos);  // no colours at all
    Put(5, 5, ' ', 0x07);
    pc::Present();
    Sent();
  }
}

TEST_F(Pty, AdapterChoice) {
  struct Case {
    const char* term;
    const char* adapter;
    const char* noColor;
    bool mono;
  } cases[] = {
      {"xterm-256color", nullptr, nullptr, false}, {"vt100", nullptr, nullptr, true},
      {"xterm-256color", nullptr, "1", true},      {"xterm-256color", "mono", nullptr, true},
      {"vt100", "color", nullptr, false},          {"xterm-256color", "color", "1", false},
      {"linux", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    if (c.adapter) setenv("DOS_ADAPTER", c.adapter, 1);
    else
      unsetenv("DOS_ADAPTER");
    if (c.noColor) setenv("NO_COLOR", c.noColor, 1);
    else
      unsetenv("NO_COLOR");
    Attach(c.term);
    EXPECT_EQ(pc::MonoActive(), c.mono) << c.term << " " << (c.adapter ? c.adapter : "-") << " "
                                        << (c.noColor ? c.noColor : "-");
    Sent();
  }
  unsetenv("NO_COLOR");
}

// Every key as the terminal type itself sends it (its terminal description),
// on xterm-like terminals, tmux, screen and the Linux console.
TEST_F(Pty, KeysOfEveryTerminalType) {
  struct Cap {
    const char* name;
    int scan;
  } caps[] = {{"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"khome", 71}, {"kend", 79}, {"kpp", 73},
              {"knp", 81},   {"kich1", 82}, {"kdch1", 83}, {"kf1", 59},   {"kf2", 60},   {"kf3", 61},  {"kf5", 63},
              {"kf10", 68},  {"kf12", 134}, {"kcbt", 15},  {"kfnd", 71},  {"kslt", 79}};
  for (const char* term : {"xterm-256color", "xterm", "tmux-256color", "screen", "linux", "vt220", "rxvt"}) {
    Attach(term);
    for (const auto& cap : caps) {
      char* seq = tigetstr(const_cast<char*>(cap.name));
      if (seq == nullptr || seq == reinterpret_cast<char*>(-1)) continue;
      Type(seq);
      EXPECT_EQ(ReadKeys(2), (std::vector<int>{0, cap.scan})) << term << " " << cap.name;
    }
    // The forms that terminals send although the description names another.
    Type("\033[A\033[H\033[F\033[1~\033[4~\033[Z\033OQ");
    EXPECT_EQ(ReadKeys(14), (std::vector<int>{0, 72, 0, 71, 0, 79, 0, 71, 0, 79, 0, 15, 0, 60})) << term;
    // The keypad in application mode (the terminal descriptions that switch
    // it on do not all name its keys).
    Type("\033OM\033Ok\033Op\033Oo\033Ox\033Ot\033Ov\033Or\033Ou\033Ow\033Oy\033Oq\033Os");
    EXPECT_EQ(ReadKeys(13), (std::vector<int>{13, '+', '0', '/', '8', '4', '6', '2', '5', '7', '9', '1', '3'})) << term;
    Type("a\t\r\033");  // a lone Esc arrives after the short escape delay
    EXPECT_EQ(ReadKeys(4), (std::vector<int>{'a', 9, 13, 27})) << term;
    Type("\xc3\xa9\xe2\x82\xac\xe2\x96\x91z");  // e acute, no euro in the code page, light shade
    EXPECT_EQ(ReadKeys(3), (std::vector<int>{130, 176, 'z'})) << term;
    Sent();
  }
}

// From a terminal: modified keys whole (xterm's and rxvt's forms), and Alt
// as Esc sent together with a letter, a digit or a key's sequence. Esc and
// a letter that come one after the other stay the two keys.
TEST_F(Pty, ModifiedKeysAndAltFromTheTerminal) {
  for (const char* term : {"xterm-256color", "rxvt", "screen", "linux"}) {
    Attach(term);
    Type("\033[1;5C\033Od\033[7^\033[23$\033[1;2B\033[1;5Z");
    EXPECT_EQ(ReadKeys(12), (std::vector<int>{0, 116, 0, 115, 0, 119, 0, 135, 0, 80, 0, 15})) << term;
    Type("\033x\033X\0331\033=\033\033[A\033\033OP");
    EXPECT_EQ(ReadKeys(12), (std::vector<int>{0, 45, 0, 45, 0, 120, 0, 131, 0, 152, 0, 104})) << term;
    Type("\033\033");
    EXPECT_EQ(ReadKeys(2), (std::vector<int>{27, 27})) << term;
    Type("\033");
    for (int i = 0; i < 200 && pc::detail::Hardware.Decoder.Held.empty(); ++i) {
      pc::detail::TermDrainInput();  // the Esc read alone, the rest of a key maybe still to come
      usleep(1000);
    }
    Type("x");
    EXPECT_EQ(ReadKeys(2), (std::vector<int>{27, 'x'})) << term;
    Sent();
  }
  Attach("linux");
  Type("\033\t");  // the Linux console's Shift-Tab, as its description says
  EXPECT_EQ(ReadKeys(2), (std::vector<int>{0, 15}));
}

TEST_F(Pty, EraseCharacterIsBackspaceTheOtherCtrlBackspace) {
  for (uint8_t erase : {uint8_t{127}, uint8_t{8}}) {
    Attach("xterm-256color", erase);
    Type("\x7f\b");
    EXPECT_EQ(ReadKeys(2), erase == 127 ? (std::vector<int>{8, 127}) : (std::vector<int>{127, 8}));
    Attach("linux", erase);
    Type("\x7f\b");
    EXPECT_EQ(ReadKeys(2), erase == 127 ? (std::vector<int>{8, 127}) : (std::vector<int>{127, 8}));
  }
}

TEST_F(Pty, KeyPressedSeesTypedKeys) {
  Attach("xterm-256color");
  EXPECT_FALSE(pc::KeyPressed());
  Type("x");
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = pc::KeyPressed();
    if (!seen) usleep(5000);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(pc::ReadKey(), 'x');
}

TEST_F(Pty, BellOnlyWhenSounding) {
  Attach("xterm-256color");
  pc::Present();
  Sent();
  pc::Sound(1000);
  pc::Delay(1);
  pc::NoSound();
  EXPECT_NE(Sent().find('\a'), std::string::npos);
  pc::Sound(0);
  EXPECT_EQ(Sent().find('\a'), std::string::npos);
}

}  // namespace
