// Shared start-up for the form tests: the headless platform, the console,
// the dialogs and the form engine, with the form in a window like the
// installer's main window; keys pushed as the keyboard delivers them, and a
// hot key (F10) that looks at the screen while the program waits for a key.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"
#include "tests/support/console_fixture.h"

namespace forms_test {

using console::KeyCode;

// F10: never used by the form; bound to Peek for the whole test.
inline constexpr KeyCode kcPeek = -68;

// The form window: interior from screen column 9, row 2, so window cell
// (x, y) is screen cell (x + 8, y + 1).
inline constexpr int kWindowLeft = 9;
inline constexpr int kWindowTop = 2;
inline int ScreenX(int x) { return x + kWindowLeft - 1; }
inline int ScreenY(int y) { return y + kWindowTop - 1; }

// What Peek saw: the screen's 2000 cells (character, attribute) and the cursor.
struct Seen {
  std::vector<uint8_t> Cells;
  int CursorX = 0;
  int CursorY = 0;

  uint8_t CharAt(int x, int y) const { return Cells[static_cast<std::size_t>((y - 1) * 160 + (x - 1) * 2)]; }
  // Characters of screen row y from column x1 to x2.
  std::string Text(int y, int x1, int x2) const {
    std::string s;
    for (int x = x1; x <= x2; ++x) s.push_back(static_cast<char>(CharAt(x, y)));
    return s;
  }
  // The screen cell where text first appears, or false.
  bool Find(const std::string& text, int& x, int& y) const {
    for (y = 1; y <= 25; ++y) {
      std::size_t at = Text(y, 1, 80).find(text);
      if (at != std::string::npos) {
        x = static_cast<int>(at) + 1;
        return true;
      }
    }
    return false;
  }
};

inline std::vector<Seen>& Peeks() {
  static std::vector<Seen> peeks;
  return peeks;
}

inline void Peek() {
  const uint8_t* screen = pc::VideoBuffer(pc::MonoActive() ? pc::segMono : pc::segColor);
  Peeks().push_back({std::vector<uint8_t>(screen, screen + 4000), pc::WhereX(), pc::WhereY()});
}

// Keys as the keyboard delivers them: a character, or an extended key by its
// scan code (read as 0 and then the scan code).
inline void Press(const std::vector<KeyCode>& keys) { console_test::PressKeys(keys); }

// A parameterised test's name from its case's description ("what"):
// letters and digits kept, everything else "_".
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

// The keys that type text.
inline std::vector<KeyCode> Typed(const std::string& text) {
  std::vector<KeyCode> keys;
  for (char ch : text) keys.push_back(static_cast<KeyCode>(static_cast<uint8_t>(ch)));
  return keys;
}

inline std::vector<KeyCode> operator+(std::vector<KeyCode> a, const std::vector<KeyCode>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The lines of the message box that a peek saw, and where its first line
// starts; empty when no box was shown. The box is found by its
// acknowledgement line; its lines stand on the rows above the rule.
struct SeenMessage {
  std::vector<std::string> Lines;
  int X = 0;
  int Y = 0;
};
inline SeenMessage MessageOn(const Seen& seen) {
  SeenMessage m;
  int ax = 0;
  int ay = 0;
  if (!seen.Find("Press Esc to acknowledge.", ax, ay)) return m;
  // The rule runs across the interior and the blank margin on each side.
  const uint8_t rule = seen.CharAt(ax, ay - 1);
  int left = ax;
  while (left > 1 && seen.CharAt(left - 1, ay - 1) == rule) --left;
  int right = ax;
  while (right < 80 && seen.CharAt(right + 1, ay - 1) == rule) ++right;
  left += 1;
  right -= 1;
  // Line rows have a blank margin left of the interior; the top frame row
  // has a frame character there.
  int top = ay - 1;
  while (top > 1 && seen.CharAt(left - 1, top - 1) == ' ') --top;
  for (int y = top; y <= ay - 2; ++y) {
    std::string line = seen.Text(y, left, right);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    m.Lines.push_back(line);
  }
  m.X = left;
  m.Y = top;
  return m;
}

// A message as the box shows it: its lines.
inline std::vector<std::string> Lines(const std::string& message) {
  std::vector<std::string> lines(1);
  for (char ch : message) {
    if (ch == '\\') {
      lines.emplace_back();
    } else {
      lines.back().push_back(ch);
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// One variable of each kind a field can be bound to.
struct Variables {
  forms::BoundedText<63> Text;
  bool YesNo = true;
  int8_t Short = 7;
  int16_t Integer = 7;
  int32_t Long = 7;
  forms::Real48 Real{};
  double Double = 7;
  float Single = 7;
  uint16_t Month = 5;
};

inline forms::FieldVariable Bind(forms::FieldType type, Variables& v) {
  switch (type) {
    case forms::ftYesNo: return &v.YesNo;
    case forms::ftShortInt: return &v.Short;
    case forms::ftInteger: return &v.Integer;
    case forms::ftLongInt: return &v.Long;
    case forms::ftReal: return &v.Real;
    case forms::ftDouble: return &v.Double;
    case forms::ftSingle: return &v.Single;
    case forms::ftMonth: return &v.Month;
    default: return forms::TextVariable(v.Text);
  }
}

// The bound value as a text: texts themselves, Y or N, numbers in decimal
// (reals with four decimals).
inline std::string Stored(const forms::Field& field, const Variables& v) {
  switch (field.Type) {
    case forms::ftYesNo: return v.YesNo ? "Y" : "N";
    case forms::ftShortInt: return std::to_string(v.Short);
    case forms::ftInteger: return std::to_string(v.Integer);
    case forms::ftLongInt: return std::to_string(v.Long);
    case forms::ftReal:
    case forms::ftDouble:
    case forms::ftSingle: return forms::FormatReal(forms::FieldRealValue(field), 4).Str();
    case forms::ftMonth: return std::to_string(v.Month);
    default: return v.Text.Str();
  }
}

class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    console_test::StartConsole();
    dialogs::InitHelp();
    dialogs::InitMenus();
    forms::InitForms();
    console::OpenWindow(kWindowLeft, kWindowTop, 63, 22, 15, 1);
    console::AddHotKey(kcPeek, Peek);
    Peeks().clear();
  }
  void TearDown() override {
    // Every key a test pushes is meant to be read.
    EXPECT_EQ(pc::headless::PendingKeys(), 0u);
  }
};

}  // namespace forms_test
