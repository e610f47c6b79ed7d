// A fresh installer console on the headless platform for every test of the
// dialogs and the installer (its users link the dialogs): the
// run time with the given arguments, the screen, the window stack, the
// keyboard, the help context and the menu stack, in start-up order.
//
// Keys are pushed at the keyboard (not the key queue, which the menus use
// themselves). Every time the program waits for a key the screen is kept,
// so a test can look at a box while it is shown.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "dialogs/dialogs.h"
#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"
#include "tests/support/console_fixture.h"

namespace dialogs_test {

using Screen = std::array<uint8_t, pc::kVideoBytes>;

inline uint8_t* Video() { return pc::VideoBuffer(pc::MonoActive() ? pc::segMono : pc::segColor); }

inline Screen Now() {
  Screen s{};
  std::memcpy(s.data(), Video(), s.size());
  return s;
}

inline std::size_t Cell(int x, int y) {
  if (!console::OnScreen(x, y)) {
    ADD_FAILURE() << "cell " << x << "," << y << " is off the screen";
    return 0;
  }
  return static_cast<std::size_t>((y - 1) * 160 + (x - 1) * 2);
}
inline uint8_t Char(const Screen& s, int x, int y) { return s[Cell(x, y)]; }
inline uint8_t Attr(const Screen& s, int x, int y) { return s[Cell(x, y) + 1]; }
inline std::string Text(const Screen& s, int x, int y, int length) {
  std::string t;
  for (int i = 0; i < length; ++i) t.push_back(static_cast<char>(Char(s, x + i, y)));
  return t;
}
inline uint8_t ColorAttr(int fg, int bg) { return static_cast<uint8_t>(fg + 16 * bg); }

// The two screens are equal outside the rectangle x1..x2, y1..y2 (pass an
// empty rectangle to compare every cell); the first differences are named.
inline ::testing::AssertionResult SameOutside(const Screen& a, const Screen& b, int x1 = 1, int y1 = 1, int x2 = 0,
                                              int y2 = 0) {
  std::ostringstream out;
  int differences = 0;
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      if (x >= x1 && x <= x2 && y >= y1 && y <= y2) continue;
      if (Char(a, x, y) == Char(b, x, y) && Attr(a, x, y) == Attr(b, x, y)) continue;
      if (++differences <= 5) {
        out << " (" << x << "," << y << "): " << int(Char(a, x, y)) << "/" << std::hex << int(Attr(a, x, y)) << " vs "
            << std::dec << int(Char(b, x, y)) << "/" << std::hex << int(Attr(b, x, y)) << std::dec;
      }
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differences << " cells differ:" << out.str();
}

// A screen kept while the program waited for a key, with the number of keys
// still unread at the keyboard at that moment.
struct Shot {
  std::size_t KeysLeft = 0;
  Screen Cells{};
};

inline std::vector<Shot>& Shots() {
  static std::vector<Shot> shots;
  return shots;
}

inline void KeepScreen() {
  if (pc::VideoBuffer(pc::segColor) == nullptr) return;
  Shots().push_back({pc::headless::PendingKeys(), Now()});
}

// The screen as it was when the program last waited with keysLeft keys
// still unread (1: while it waited for the last key pushed).
inline Screen WhileWaiting(std::size_t keysLeft = 1) {
  for (auto it = Shots().rbegin(); it != Shots().rend(); ++it) {
    if (it->KeysLeft == keysLeft) return it->Cells;
  }
  ADD_FAILURE() << "the program never waited with " << keysLeft << " keys left";
  return Screen{};
}

inline void Press(std::initializer_list<console::KeyCode> keys) { console_test::PressKeys(keys); }

inline bool StackAtBase() { return console::TopWindow().Beneath == nullptr; }

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void TearDown() override {
    rt::SetTickHook(nullptr);
    EXPECT_EQ(pc::headless::PendingKeys(), 0u) << "keys pushed but not read";
  }

  static void Start(const std::vector<std::string>& args) {
    console_test::StartConsole(false, args);
    dialogs::InitHelp();
    dialogs::InitMenus();
    Shots().clear();
    rt::SetTickHook(&KeepScreen);
  }

  // Fills every cell with its own character and attribute, so that a cell
  // restored from the wrong place shows.
  static void FillScreen() {
    uint8_t* v = Video();
    for (std::size_t i = 0; i < pc::kVideoBytes; i += 2) {
      v[i] = static_cast<uint8_t>(i * 7 / 2 + 3);
      v[i + 1] = static_cast<uint8_t>(i * 13 / 2 + 1);
    }
  }
};

}  // namespace dialogs_test
