// Shared start-up for the tests of the console and the layers above it: the
// run time with chosen program arguments, the headless platform with a
// chosen adapter, and the console layers; plus cell-by-cell access to the
// active screen and key pushing. Its users link the console.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"
#include "platform/start.h"

namespace console_test {

// The run time and the headless platform, before the console starts.
inline void StartPlatform(bool mono, const std::vector<std::string>& args = {}) {
  static std::vector<std::string> storage;
  storage.assign(1, "installer");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  platform::StartWithConsole(static_cast<int>(storage.size()), argv.data(), pc::Backend::Headless);
  pc::SetMonoActive(mono);
}

inline void StartConsole(bool mono = false, const std::vector<std::string>& args = {}) {
  StartPlatform(mono, args);
  console::InitScreen();
  console::InitWindows();
  console::InitKeyboard();
}

inline uint8_t* ScreenBytes() { return pc::VideoBuffer(pc::MonoActive() ? pc::segMono : pc::segColor); }
inline std::size_t Offset(int x, int y) { return static_cast<std::size_t>((y - 1) * 160 + (x - 1) * 2); }
inline uint8_t CharAt(int x, int y) { return ScreenBytes()[Offset(x, y)]; }
inline uint8_t AttrAt(int x, int y) { return ScreenBytes()[Offset(x, y) + 1]; }
inline std::vector<uint8_t> Snapshot() { return std::vector<uint8_t>(ScreenBytes(), ScreenBytes() + 4000); }

// Characters of row y from column x1 to x2.
inline std::string RowText(int y, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s.push_back(static_cast<char>(CharAt(x, y)));
  return s;
}

// Gives every cell its own character and attribute, so that any stray write
// or wrong restore shows.
inline void FillPattern() {
  uint8_t* b = ScreenBytes();
  for (std::size_t i = 0; i < 2000; ++i) {
    b[2 * i] = static_cast<uint8_t>('!' + i % 90);
    b[2 * i + 1] = static_cast<uint8_t>(0x10 + i % 0xE0);
  }
}

// Keys pressed at the keyboard: a character, or an extended key by its
// scan code (read as 0 and then the scan code).
inline void PressKeys(std::initializer_list<console::KeyCode> keys) {
  for (console::KeyCode k : keys) {
    if (k > 0) {
      pc::headless::PushChar(static_cast<uint8_t>(k));
    } else {
      pc::headless::PushScan(static_cast<uint8_t>(-k));
    }
  }
}
inline void PressKeys(const std::vector<console::KeyCode>& keys) {
  for (console::KeyCode k : keys) PressKeys({k});
}

}  // namespace console_test
