// The console hardware on the headless backend: buffers, console output,
// cursor, keys as a terminal sends them, Ctrl-Break, speaker, screen text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc_internal.h"
#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"
#include "platform/start.h"

namespace {

// The argument strings are static, so they stay valid after this helper returns, and arg0 is an
// array because argv needs writable characters. The list ends in a null pointer, as main's does.
void StartHeadless() {
  static char arg0[] = "prog";
  static char* argv[] = {arg0, nullptr};
  platform::StartWithConsole(1, argv, pc::Backend::Headless);
}

// Each test of this fixture begins with a new headless start, so what one test leaves on the
// screen or in the key queue doesn't decide the next. The plain TEST cases call StartHeadless
// themselves.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override { StartHeadless(); }
};

// x and y count from 1. A row is 80 cells of two bytes, character first, so column 79 of row 1 is
// byte 0 * 160 + 78 * 2 = 156. There is no range check, and seg must be one of the two segments
// that have a buffer.
uint8_t CharAt(uint16_t seg, int x, int y) { return pc::VideoBuffer(seg)[(y - 1) * 160 + (x - 1) * 2]; }
// The attribute is the odd byte right after the character: 157 for column 79 of row 1.
uint8_t AttrAt(uint16_t seg, int x, int y) { return pc::VideoBuffer(seg)[(y - 1) * 160 + (x - 1) * 2 + 1]; }

// Every ReadKey result until the pushed keys run out.
std::vector<int> DrainKeys() {
  // KeyPressed has to be asked before each read, because a ReadKey with no key left ends the
  // program. An extended key adds two entries, 0 and its scan code, since KeyPressed stays true
  // between the halves.
  std::vector<int> out;
  while (pc::KeyPressed()) out.push_back(pc::ReadKey());
  return out;
}

// Cuts row y, counted from 1, out of the screen text without its newline. The text is UTF-8, so a
// byte offset equals a column only while the row is plain ASCII. y has to be a row of the screen,
// 1 to 25.
std::string Line(int y) {
  std::string text = pc::ScreenText();
  std::size_t pos = 0;
  // Skips y - 1 newlines: for row 3 two hops, each landing on the first byte of the following
  // line.
  for (int i = 1; i < y; ++i) pos = text.find('\n', pos) + 1;
  return text.substr(pos, text.find('\n', pos) - pos);
}

TEST_F(Headless, InitResetsEverything) {
  // Everything checked below is first moved away from its starting value, in both buffers, so that
  // a piece of state the second InitPc forgets shows up as a failure.
  pc::VideoBuffer(pc::segColor)[0] = 'X';
  pc::VideoBuffer(pc::segMono)[1] = 0x70;
  pc::GotoXY(10, 10);
  pc::SetTextAttr(0x1F);
  pc::SetCursorShape(0x2000);
  pc::SetCheckBreak(false);
  pc::headless::PushChar('a');
  pc::Sound(440);
  pc::Delay(5);
  pc::SetMonoActive(true);

  pc::InitPc(pc::Backend::Headless);
  // Each cell is checked as a pair, a space and attribute 0x07. ASSERT stops at the first wrong
  // cell instead of reporting thousands.
  for (uint16_t seg : {pc::segMono, pc::segColor}) {
    for (std::size_t i = 0; i < pc::kVideoBytes; i += 2) {
      ASSERT_EQ(pc::VideoBuffer(seg)[i], ' ');
      ASSERT_EQ(pc::VideoBuffer(seg)[i + 1], 0x07);
    }
  }
  EXPECT_FALSE(pc::MonoActive());
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 1);
  EXPECT_EQ(pc::GetTextAttr(), 0x07);
  // 0x0607 is the starting shape while the colour adapter is active; with the monochrome one it
  // would be 0x0C0D.
  EXPECT_EQ(pc::ReadCursorShape(), 0x0607);
  EXPECT_TRUE(pc::CheckBreak());
  EXPECT_EQ(pc::headless::PendingKeys(), 0u);
  EXPECT_EQ(pc::headless::BeepCount(), 0);
  EXPECT_EQ(pc::headless::DelayedMs(), 0u);
}

TEST_F(Headless, TwoBuffersAndNoOther) {
  EXPECT_NE(pc::VideoBuffer(pc::segMono), nullptr);
  EXPECT_NE(pc::VideoBuffer(pc::segColor), nullptr);
  EXPECT_NE(pc::VideoBuffer(pc::segMono), pc::VideoBuffer(pc::segColor));
  // A segment without a buffer gives a null pointer, so callers must not index the result for an
  // arbitrary segment.
  EXPECT_EQ(pc::VideoBuffer(0xA000), nullptr);
  EXPECT_EQ(pc::VideoBuffer(0), nullptr);
}

// The adapter probe: "AZ" in attribute 0 at column 79 of row 1 lands in the
// active adapter's buffer only.
TEST_F(Headless, ConsoleOutputGoesToActiveAdapter) {
  for (bool mono : {false, true}) {
    // Starting again in each pass blanks both buffers; otherwise the colour pass's "AZ" would
    // still be there when the monochrome pass checks the other buffer.
    pc::InitPc(pc::Backend::Headless);
    pc::SetMonoActive(mono);
    EXPECT_EQ(pc::ReadCursorShape(), mono ? 0x0C0D : 0x0607);
    const uint16_t active = mono ? pc::segMono : pc::segColor;
    const uint16_t other = mono ? pc::segColor : pc::segMono;
    pc::GotoXY(79, 1);
    uint8_t kept = pc::GetTextAttr();
    pc::SetTextAttr(0);
    pc::WriteConsole("AZ");
    pc::FlushConsole();
    pc::SetTextAttr(kept);
    EXPECT_EQ(CharAt(active, 79, 1), 'A') << mono;
    EXPECT_EQ(CharAt(active, 80, 1), 'Z') << mono;
    EXPECT_EQ(AttrAt(active, 79, 1), 0) << mono;
    EXPECT_EQ(CharAt(other, 79, 1), ' ') << mono;
    EXPECT_EQ(CharAt(other, 80, 1), ' ') << mono;
    // Writing column 80 moves the cursor on at once, to column 1 of the next row, and does not
    // wait for another character.
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(pc::WhereY(), 2);
  }
}

TEST_F(Headless, ConsoleOutputWrapsAndScrolls) {
  // Row 2, not row 1, because the scroll below pushes row 1 off the screen. The attribute changes
  // only after this text, so 0x1E in the new row can't be a leftover.
  pc::GotoXY(1, 2);
  pc::WriteConsole("top");
  pc::SetTextAttr(0x1E);
  pc::GotoXY(80, 25);
  // X fills the last cell, the cursor wraps past row 25 and the screen scrolls by one. X therefore
  // ends up in row 24, and Y opens the fresh row 25.
  pc::WriteConsole("XY");
  EXPECT_EQ(CharAt(pc::segColor, 80, 24), 'X');
  EXPECT_EQ(AttrAt(pc::segColor, 80, 24), 0x1E);
  EXPECT_EQ(CharAt(pc::segColor, 1, 25), 'Y');
  EXPECT_EQ(CharAt(pc::segColor, 2, 25), ' ');
  EXPECT_EQ(AttrAt(pc::segColor, 2, 25), 0x1E);  // the new row takes the text attribute
  EXPECT_EQ(CharAt(pc::segColor, 1, 1), 't');    // row 2 moved up
  EXPECT_EQ(pc::WhereX(), 2);
  EXPECT_EQ(pc::WhereY(), 25);
}

TEST_F(Headless, ConsoleControlCharacters) {
  pc::GotoXY(5, 3);
  // a and b go to columns 5 and 6, the backspace steps back to 6 and c replaces b. CR and LF lead
  // to column 1 of row 4, where d is written; the bell counts one beep and leaves the cursor
  // alone.
  pc::WriteConsole("ab\bc\r\nd\a");
  EXPECT_EQ(Line(3).substr(4, 2), "ac");
  EXPECT_EQ(CharAt(pc::segColor, 1, 4), 'd');
  EXPECT_EQ(pc::WhereX(), 2);
  EXPECT_EQ(pc::WhereY(), 4);
  EXPECT_EQ(pc::headless::BeepCount(), 1);
}

TEST_F(Headless, CursorPositionAndShape) {
  pc::GotoXY(80, 25);
  EXPECT_EQ(pc::WhereX(), 80);
  EXPECT_EQ(pc::WhereY(), 25);
  // One step beyond each edge. The position is refused as a whole: 0, 1 does not move the cursor
  // to row 1 although that row is valid.
  for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
    pc::GotoXY(x, y);  // off the screen: ignored
    EXPECT_EQ(pc::WhereX(), 80);
    EXPECT_EQ(pc::WhereY(), 25);
  }
  for (uint16_t shape : {0x2000, 0x0407, 0x0C0D}) {
    pc::SetCursorShape(shape);
    EXPECT_EQ(pc::ReadCursorShape(), shape);
  }
}

TEST_F(Headless, PushedKeysInOrderWithExtendedAsZeroAndScan) {
  pc::headless::PushChar(27);
  pc::headless::PushScan(77);
  pc::headless::PushChar(13);
  EXPECT_EQ(pc::headless::PendingKeys(), 3u);
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(pc::ReadKey(), 27);
  EXPECT_EQ(pc::ReadKey(), 0);
  // The extended key counts as one pending key until its scan code has been read too, so 77 and 13
  // make two here.
  EXPECT_EQ(pc::headless::PendingKeys(), 2u);
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(pc::ReadKey(), 77);
  EXPECT_EQ(pc::ReadKey(), 13);
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(pc::headless::PendingKeys(), 0u);
}

// bytes is a C string and ends at its first NUL, so an input holding a NUL can't be written as a
// case. An extended key takes two entries in keys, 0 and the scan code.
struct KeyCase {
  const char* bytes;
  std::vector<int> keys;  // ReadKey results
};

TEST_F(Headless, TerminalBytesBecomePcKeys) {
  // Pushed input is a script that is complete when it is decoded. Esc followed by x therefore
  // stays two keys rather than becoming Alt-X, and a sequence that breaks off comes out as its
  // separate bytes.
  const KeyCase cases[] = {
      {"aZ 9~", {'a', 'Z', ' ', '9', '~'}},
      {"\r", {13}},
      {"\n", {13}},
      {"\r\n", {13}},
      {"\t", {9}},
      {"\x1b", {27}},
      {"\x1b\x1b", {27, 27}},
      {"\x1bx", {27, 'x'}},
      {"\x7f", {8}},  // erase character ^?: Backspace
      {"\b", {127}},  // the other one: Ctrl-Backspace
      {"\x1b[Z", {0, 15}},
      {"\x1b[A\x1b[B\x1b[D\x1b[C", {0, 72, 0, 80, 0, 75, 0, 77}},
      {"\x1bOA\x1bOB\x1bOD\x1bOC", {0, 72, 0, 80, 0, 75, 0, 77}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0, 73, 0, 81, 0, 82, 0, 83}},
      {"\x1bOQ\x1bOR\x1b[12~\x1b[13~", {0, 60, 0, 61, 0, 60, 0, 61}},
      {"\x1b[[B\x1b[[C", {0, 60, 0, 61}},                                 // Linux console F2, F3
      {"\x1b[1;2A\x1b[3;2~\x1b[a\x1b[7$", {0, 72, 0, 83, 0, 72, 0, 71}},  // Shift leaves cursor keys as they are
      {"\x1b[200~x\x1b[201~", {'x'}},                                     // unknown sequences vanish whole
      {"\x1bOM", {13}},                                                   // keypad Enter
      {"\x1bOp\x1bOy\x1bOj\x1bOk\x1bOm\x1bOn\x1bOo", {'0', '9', '*', '+', '-', '.', '/'}},  // keypad, application mode
      {"\x1b[", {27, '['}},                                                                 // cut short
      {"\x1bO", {27, 'O'}},
  };
  for (const auto& c : cases) {
    // A fresh start per case keeps keys left over by a failing case out of the next one.
    pc::InitPc(pc::Backend::Headless);
    pc::headless::PushInput(c.bytes);
    EXPECT_EQ(DrainKeys(), c.keys) << "input: " << ::testing::PrintToString(std::string(c.bytes));
  }
  // The length is given explicitly because a plain C string would end at the NUL and push nothing.
  pc::headless::PushInput(std::string_view("\0", 1));  // Ctrl-@: 0 and scan code 3
  EXPECT_EQ(DrainKeys(), (std::vector<int>{0, 3}));
}

// Modified keys, whole, as the PC's keys: xterm's "CSI 1;N X" and "CSI N;M ~"
// (also the older "CSI N X" and "SS3 N X"), rxvt's "$ ^ @" and lower-case
// arrows, the vt220 family's numbers; an unknown complete sequence is
// swallowed whole and gives nothing.
TEST_F(Headless, ModifiedKeysAreDecodedWhole) {
  // In xterm's forms the modifier number is 1 plus Shift 1, Alt 2 and Ctrl 4. So 1;6D is
  // Ctrl-Shift-Left and gives Ctrl-Left's 115, while 1;7C is Ctrl-Alt-Right and gives 157, the Alt
  // key's code. In the swallowed sequences the letter after each one shows that exactly the
  // sequence was consumed.
  const KeyCase cases[] = {
      {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~", {0, 115, 0, 116, 0, 119, 0, 117, 0, 132, 0, 118}},
      {"\x1b[1;5A\x1b[1;5B\x1b[2;5~\x1b[3;5~", {0, 141, 0, 145, 0, 146, 0, 147}},
      {"\x1b[1;3A\x1b[1;3D\x1b[1;3H\x1b[6;3~", {0, 152, 0, 155, 0, 151, 0, 161}},
      {"\x1b[1;2P\x1b[1;2S\x1b[15;2~\x1b[21;2~", {0, 84, 0, 87, 0, 88, 0, 93}},      // Shift-F1..F10
      {"\x1b[1;5P\x1b[1;5Q\x1b[17;5~\x1b[21;5~", {0, 94, 0, 95, 0, 99, 0, 103}},     // Ctrl-F1..F10
      {"\x1b[1;3P\x1b[1;3R\x1b[18;3~\x1b[21;3~", {0, 104, 0, 106, 0, 110, 0, 113}},  // Alt-F1..F10
      {"\x1b[23;2~\x1b[24;5~\x1b[23;3~\x1b[1;6D\x1b[1;7C", {0, 135, 0, 138, 0, 139, 0, 115, 0, 157}},
      {"\x1b[5C\x1bO5D\x1bO2P\x1bO5P", {0, 116, 0, 115, 0, 84, 0, 94}},  // modifier first
      // rxvt
      {"\x1bOd\x1bOc\x1bOa\x1b[7^\x1b[8^\x1b[5^\x1b[6^", {0, 115, 0, 116, 0, 141, 0, 119, 0, 117, 0, 132, 0, 118}},
      {"\x1b[25~\x1b[34~\x1b[23$\x1b[11^\x1b[21^\x1b[2@", {0, 86, 0, 93, 0, 135, 0, 94, 0, 103, 0, 146}},
      // the vt220 family: Find and Select, F5 and above
      {"\x1b[1~\x1b[4~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {0, 71, 0, 79, 0, 63, 0, 64, 0, 68, 0, 133, 0, 134}},
      // swallowed whole
      {"\x1b[1;5Xa\x1b[99~b\x1b[1;5Ec\x1b[Ed\x1b[Ge\x1bOEf\x1b[?1;2cg\x1b[27;5;9~h\x1b[1;2;3;4;5Ai",
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}},
      {"\x1bOX\x1bOl", {'=', ','}},  // the keypad's = and , in application mode
  };
  for (const auto& c : cases) {
    pc::InitPc(pc::Backend::Headless);
    pc::headless::PushInput(c.bytes);
    EXPECT_EQ(DrainKeys(), c.keys) << "input: " << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST_F(Headless, TypedUtf8BecomesCodePage437) {
  // The lone \xc3 announces a second byte that x cannot be: only the lead byte is dropped, and x
  // remains a key. \x80 is a continuation byte with no lead. The smiley at the end shows that
  // decoding is back in step.
  pc::headless::PushInput(
      "\xc3\xa9"
      "\xe2\x96\x92"
      "\xe2\x82\xac"
      "\xc3"
      "x"
      "\x80"
      "\xe2\x98\xba");
  // e acute 130, medium shade 177; the euro sign and broken bytes vanish; smiley 1
  EXPECT_EQ(DrainKeys(), (std::vector<int>{130, 177, 'x', 1}));
}

TEST(Cp437, EveryCodeTypedAsItsGlyphComesBack) {
  StartHeadless();
  // Code 0 is left out, since that key reads as two results, 0 and 3. Low codes travel as their
  // glyphs: 1 is typed as ☺ and must come back as 1.
  for (int c = 1; c < 256; ++c) {
    std::string utf8;
    pc::detail::AppendUtf8(utf8, pc::detail::Cp437Glyph(static_cast<uint8_t>(c)));
    pc::headless::PushInput(utf8);
    std::vector<int> keys = DrainKeys();
    EXPECT_EQ(keys, std::vector<int>{c}) << "code " << c;
  }
}

TEST(Cp437, ScreenTextShowsPcGlyphs) {
  StartHeadless();
  const uint8_t codes[] = {0, 1, 16, 177, 179, 216, 130, 201, 205, 187, 219, 255, 'A'};
  uint8_t* buf = pc::VideoBuffer(pc::segColor);
  // Fills the even bytes from the start of row 3 and leaves the attributes as they were.
  for (std::size_t i = 0; i < sizeof codes; ++i) buf[160 * 2 + i * 2] = codes[i];
  std::string line = Line(3);
  // Glyphs differ in their number of UTF-8 bytes, so the A put last marks the end of the part to
  // compare. Code 0 shows as a space and 255 as a no-break space.
  EXPECT_EQ(line.substr(0, line.find("A") + 1), " ☺►▒│╪é╔═╗█\u00a0A");
  std::string text = pc::ScreenText();
  int lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 25);
  EXPECT_EQ(Line(1), std::string(80, ' '));
  // Only the active adapter's buffer is shown.
  pc::SetMonoActive(true);
  // The codes are still in the colour buffer; the row reads blank because the monochrome buffer is
  // now the one shown.
  EXPECT_EQ(Line(3), std::string(80, ' '));
}

TEST_F(Headless, SpeakerAndDelayTakeNoTime) {
  pc::Sound(1000);
  pc::Delay(25);
  pc::NoSound();
  pc::Sound(0);  // no tone
  pc::Delay(100000);
  // Only the 1000 Hz tone counts as a beep. The delays add up without being waited for, 25 +
  // 100000, a total that would not fit in 16 bits.
  EXPECT_EQ(pc::headless::BeepCount(), 1);
  EXPECT_EQ(pc::headless::DelayedMs(), 100025u);
}

using HeadlessDeath = Headless;

TEST_F(HeadlessDeath, CtrlBreakWithCheckingStopsAtNextKeyRead) {
  // The statement runs in a child process, so its exit does not end the test program. The a stands
  // before the Ctrl-C, yet the first ReadKey already stops.
  EXPECT_EXIT(
      {
        pc::headless::PushInput(
            "a\x03"
            "b");
        pc::ReadKey();
        _exit(0);  // not reached
      },
      ::testing::ExitedWithCode(pc::kBreakExitCode), "");
}

TEST_F(HeadlessDeath, CtrlBreakWithCheckingStopsAtNextConsoleOutput) {
  EXPECT_EXIT(
      {
        pc::headless::PushInput("\x03");
        pc::WriteConsole("x");
        _exit(0);
      },
      ::testing::ExitedWithCode(pc::kBreakExitCode), "");
}

TEST_F(HeadlessDeath, CtrlBreakRunsTheExitChain) {
  // A key check alone is enough to act on the break. The last argument is matched against the
  // child's stderr, which is how the exit procedure's run is seen from the parent.
  EXPECT_EXIT(
      {
        rt::SetExitProc([] { std::fputs("exit chain ran\n", stderr); });
        pc::headless::PushInput("\x03");
        pc::KeyPressed();
        _exit(0);
      },
      ::testing::ExitedWithCode(pc::kBreakExitCode), "exit chain ran");
}

TEST_F(Headless, CtrlBreakWithoutCheckingHasNoEffect) {
  pc::SetCheckBreak(false);
  // The literal is split because a hex escape takes in every hex digit that follows: \x03b would
  // be a single escape.
  pc::headless::PushInput(
      "a\x03"
      "b");
  EXPECT_EQ(DrainKeys(), (std::vector<int>{'a', 'b'}));
  pc::WriteConsole("x");
  // Switching checking on later does not revive a swallowed Ctrl-Break.
  pc::SetCheckBreak(true);
  pc::WriteConsole("y");
  // y in column 2, after the x, shows that both writes went through and that the program was still
  // running.
  EXPECT_EQ(CharAt(pc::segColor, 2, 1), 'y');
}

TEST_F(HeadlessDeath, EndOfKeysStopsWithItsOwnCode) {
  // The first read takes the a; the second finds the queue empty and ends the program instead of
  // waiting for a key.
  EXPECT_EXIT(
      {
        pc::headless::PushChar('a');
        pc::ReadKey();
        pc::ReadKey();
        _exit(0);
      },
      ::testing::ExitedWithCode(rt::reInputEnded), "Keyboard input ended.*\n.*Runtime error 230");
}

// A start in the wrong order stops at once, naming the start that is
// missing, in place of losing the terminal's restore hook or running
// without a screen until the keys run out.
TEST(StartOrderDeath, AbortsNamingTheMissingStart) {
  // A merely forked child would inherit the console that earlier tests started, and the start
  // under test would not be missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // each case in a fresh process
  // Static, so that the lambdas below can use argv without capturing it; a lambda with a capture
  // would not convert to the plain function pointer Run.
  static char arg0[] = "prog";
  static char* argv[] = {arg0, nullptr};
  struct Case {
    const char* What;
    void (*Run)();
    const char* Message;
  };
  // Message is a regular expression, hence the escaped parentheses.
  const Case cases[] = {
      {"the platform console on the terminal before the run time", [] { pc::InitPc(pc::Backend::Auto); },
       "Start-up order: pc::InitPc before the run time was started \\(rt::InitRuntime\\)"},
      {"a key read with no platform start at all", [] { pc::ReadKey(); },
       "Start-up order: pc::ReadKey before the platform console was started \\(pc::InitPc\\)"},
      {"console output after the run time alone",
       [] {
         // Starts the run time but not the console, so the call after it must name pc::InitPc as
         // missing.
         platform::Start(1, argv);
         pc::WriteConsole("x");
       },
       "Start-up order: pc::WriteConsole before the platform console was started \\(pc::InitPc\\)"},
      {"a key check after the run time alone",
       [] {
         platform::Start(1, argv);
         pc::KeyPressed();
       },
       "pc::KeyPressed before the platform console was started"},
      {"a delay after the run time alone",
       [] {
         platform::Start(1, argv);
         pc::Delay(1);
       },
       "pc::Delay before the platform console was started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_DEATH(c.Run(), c.Message);
  }
}

}  // namespace
