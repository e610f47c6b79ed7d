/*
 * Feeds scripted keys to ReadKeyCode and checks what it returns, which hot-key procedures ran and
 * how often the speaker beeped. PressKeys fills the simulated keyboard, while PushKey fills a
 * queue that is read before it. A bound key is used up by its procedure instead of being returned,
 * so a script must also supply a key that lets the read finish. The last two tests cover character
 * classes and number parsing.
 */
#include <climits>
#include <string>
#include <vector>

#include "tests/support/console_fixture.h"

using namespace console;
using namespace console_test;

namespace {

std::vector<std::string> Ran;  // what the hot-key procedures did, in order
void First() { Ran.push_back("first"); }
void Second() { Ran.push_back("second"); }
void PushesEnter() {
  Ran.push_back("push");
  PushKey(kcEnter);
}
// The entry is added only after the inner read returns, so nested runs are recorded innermost
// first.
void ReadsAKey() {  // a hot-key procedure that waits for a key itself
  Ran.push_back("read " + std::to_string(ReadKeyCode()));
}

// Ran outlives a single test, so it is cleared here along with the console start; otherwise
// entries of an earlier test would show up in the comparisons.
class Keyboard : public testing::Test {
 protected:
  void SetUp() override {
    StartConsole();
    Ran.clear();
  }
};

}  // namespace

TEST_F(Keyboard, KeysFromTheKeyboard) {
  PressKeys({'a', 130, kcShiftTab, kcF2, kcUp, kcDel, kcEnter, 255});
  // The braces give every item the type KeyCode; a list of mixed types would not compile in this
  // loop.
  for (KeyCode want : {KeyCode{'a'}, KeyCode{130}, kcShiftTab, kcF2, kcUp, kcDel, kcEnter, KeyCode{255}}) {
    EXPECT_EQ(ReadKeyCode(), want);
  }
}

TEST_F(Keyboard, QueuedKeysComeFirstAndInOrder) {
  PressKeys({'x'});
  PushKey(kcEsc);
  EXPECT_EQ(ReadKeyCode(), kcEsc);
  EXPECT_GT(pc::headless::PendingKeys(), 0u);  // the keyboard's key still waits
  PushKey(kcEsc);
  PushKey(kcRight);
  PushKey(kcEnter);
  // Plain numbers instead of the constants pin the key values themselves. kcFieldFull below is
  // 256, beyond any byte, so it cannot be mistaken for a typed character.
  EXPECT_EQ(ReadKeyCode(), 27);
  EXPECT_EQ(ReadKeyCode(), -77);
  EXPECT_EQ(ReadKeyCode(), 13);
  EXPECT_EQ(ReadKeyCode(), 'x');
  PushKey(kcFieldFull);
  EXPECT_EQ(ReadKeyCode(), 256);
}

TEST_F(Keyboard, AFullQueueKeepsItsKeysAndDropsTheNewOne) {
  // Go round the ring a few times on the way.
  for (int i = 0; i < 100; ++i) {
    // Each key is read back at once, so the queue never holds more than one while its positions
    // advance.
    ASSERT_TRUE(PushKey(static_cast<KeyCode>(i + 1)));
    ASSERT_EQ(ReadKeyCode(), i + 1);
  }
  for (std::size_t i = 0; i < kKeyQueueSize; ++i) ASSERT_TRUE(PushKey(static_cast<KeyCode>(-1 - static_cast<int>(i))));
  EXPECT_FALSE(PushKey(kcEnter));
  PressKeys({'k'});
  for (std::size_t i = 0; i < kKeyQueueSize; ++i) ASSERT_EQ(ReadKeyCode(), -1 - static_cast<int>(i));
  EXPECT_EQ(ReadKeyCode(), 'k');
  InitKeyboard();  // empties the queue
  PressKeys({'z'});
  PushKey(kcTab);
  InitKeyboard();
  // The queued Tab is gone, but the key waiting at the keyboard survives InitKeyboard.
  EXPECT_EQ(ReadKeyCode(), 'z');
}

TEST_F(Keyboard, HotKeyRunsSuspendedBeepsResumedRunsAgain) {
  AddHotKey(kcF2, First);
  PressKeys({kcF2, 'a'});
  EXPECT_EQ(ReadKeyCode(), 'a');  // F2 ran its procedure; the wait went on
  EXPECT_EQ(Ran, std::vector<std::string>{"first"});

  SuspendHotKeys();
  const int beeps = pc::headless::BeepCount();
  PressKeys({kcF2, 'b'});
  EXPECT_EQ(ReadKeyCode(), 'b');
  // The suspended key is swallowed with one beep: the read still waits for 'b' and the procedure
  // does not run.
  EXPECT_EQ(pc::headless::BeepCount(), beeps + 1);
  EXPECT_EQ(Ran.size(), 1u);

  ResumeHotKeys();
  PushKey(kcF2);  // queued keys pass the hot-key table too
  PressKeys({'c'});
  EXPECT_EQ(ReadKeyCode(), 'c');
  EXPECT_EQ(Ran.size(), 2u);
}

TEST_F(Keyboard, SuspendedHotKeyIsSilentWithSh) {
  // Started with "sh", the console still swallows the suspended key but leaves the beep count
  // alone.
  StartConsole(false, {"sh"});
  AddHotKey(kcF2, First);
  SuspendHotKeys();
  const int beeps = pc::headless::BeepCount();
  PressKeys({kcF2, kcEnter});
  EXPECT_EQ(ReadKeyCode(), kcEnter);
  EXPECT_EQ(pc::headless::BeepCount(), beeps);
  EXPECT_TRUE(Ran.empty());
}

TEST_F(Keyboard, NewestBindingWinsAndRemoveUncoversTheOlder) {
  AddHotKey(kcF2, First);
  AddHotKey(kcF3, PushesEnter);
  AddHotKey(kcF2, Second);
  PressKeys({kcF2, 'a'});
  EXPECT_EQ(ReadKeyCode(), 'a');
  // Takes away only the newest F2 binding, so First answers the next F2. After the second removal
  // F2 is an ordinary key and is returned.
  RemoveHotKey(kcF2);
  RemoveHotKey(kcTab);  // not bound: ignored
  PressKeys({kcF2, 'b'});
  EXPECT_EQ(ReadKeyCode(), 'b');
  RemoveHotKey(kcF2);
  PressKeys({kcF2});
  EXPECT_EQ(ReadKeyCode(), kcF2);
  PressKeys({kcF3});  // the entry behind the removed ones moved down and still works
  EXPECT_EQ(ReadKeyCode(), kcEnter);
  EXPECT_EQ(Ran, (std::vector<std::string>{"second", "first", "push"}));
}

TEST_F(Keyboard, HotKeyProcedureMayReadKeysAndNest) {
  AddHotKey(kcF2, ReadsAKey);
  // F2 runs the procedure, which reads; F2 pressed inside runs it again.
  PressKeys({kcF2, kcF2, 'i', 'o', 'r'});
  // The outer read takes the first F2 and the procedure's own read takes the second. The inner run
  // gets 'i' (105), the first run then gets 'o' (111), and 'r' is left for the outer read.
  EXPECT_EQ(ReadKeyCode(), 'r');
  EXPECT_EQ(Ran, (std::vector<std::string>{"read 105", "read 111"}));
}

TEST_F(Keyboard, AFullHotKeyTableRefusesMore) {
  // Distinct codes from -100 downwards fill the table, so the refusal that follows comes from its
  // size and not from a duplicate.
  for (std::size_t i = 0; i < kHotKeyTableSize; ++i) EXPECT_TRUE(AddHotKey(static_cast<KeyCode>(-100 - int(i)), First));
  EXPECT_FALSE(AddHotKey(kcF2, Second));
  PressKeys({kcF2});
  EXPECT_EQ(ReadKeyCode(), kcF2);  // not bound
  RemoveHotKey(-100);
  EXPECT_TRUE(AddHotKey(kcF2, Second));
  PressKeys({kcF2, 'q'});
  EXPECT_EQ(ReadKeyCode(), 'q');
  EXPECT_EQ(Ran, std::vector<std::string>{"second"});
  InitKeyboard();  // empties the table
  PressKeys({kcF2});
  EXPECT_EQ(ReadKeyCode(), kcF2);
}

TEST(CharacterTests, AsciiLettersAndDigitsOnly) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    const auto ch = static_cast<uint8_t>(c);
    EXPECT_EQ(IsLetter(ch), letter) << c;
    EXPECT_EQ(IsDigit(ch), digit) << c;
    EXPECT_EQ(IsLetterOrDigit(ch), letter || digit) << c;
  }
}

// Leading blanks and one sign are accepted, trailing blanks and tabs are not. Decimal digits may
// reach 2147483647 with either sign, so INT32_MIN can be written only in hexadecimal. Hexadecimal
// fills all 32 bits, which makes $FFFFFFFF -1, and negating $80000000 gives INT32_MIN again.
TEST(ParseIntegerTest, Table) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"42", true, 42},
      {"  42", true, 42},
      {"-17", true, -17},
      {"+17", true, 17},
      {"0", true, 0},
      {"-0", true, 0},
      {"007", true, 7},
      {"2147483647", true, INT32_MAX},
      {"-2147483647", true, -INT32_MAX},
      {"00000000002147483647", true, INT32_MAX},
      {"$FF", true, 255},
      {"$ff", true, 255},
      {"$7FFFFFFF", true, INT32_MAX},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"-$10", true, -16},
      {"-$80000000", true, INT32_MIN},
      {" +$0000000A", true, 10},
      {"42 ", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"12a", false, 0},
      {"2147483648", false, 0},
      {"-2147483648", false, 0},
      {"99999999999999999999999", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"--1", false, 0},
      {"- 1", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"$123456789", false, 0},
      {"$G", false, 0},
      {"$ 1", false, 0},
      {"1$", false, 0},
      {"\t1", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // A marker that no case expects as its result: a refused text must leave the caller's value
    // untouched.
    int32_t value = 12345;
    EXPECT_EQ(ParseInteger(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 12345) << '"' << c.text << '"';
  }
}
