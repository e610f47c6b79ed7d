// libFuzzer target: random keys in the installer's settings form
// (RunSettingsForm), with its choice menus and message boxes, on the
// headless console. The input's keys are typed one at a time as the
// program waits for them, then Esc up to three times: that must leave the
// form (or the form is finished before).
//
// Input: a flags byte (bit 0: the monochrome adapter), then one key per
// byte: 0 kcFieldFull; 1 to 127 that character (Ctrl keys, Backspace, Tab,
// Enter, Esc, Ctrl-Backspace among them); 128 to 143 an extended key of
// the table below; 144 to 151 the next byte as a character (128 to 255
// included); 152 to 159 the next byte as a scan code; 160 to 255 that
// character.
//
// Checked at every platform call (every key wait) and at the end: the
// screen outside the open windows is what it was before the form, and
// while a menu or message box is open nothing outside it changes; the
// windows open are the main window and at most one menu or box above it;
// every bound variable within its field's width, and without small
// letters where the field upper-cases. At the end: after a return the
// main window alone is open, no menu, and the settings pass every check;
// after Esc no window is open and the whole screen is as before.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "tests/installer/fuzz/fuzz_support.h"

namespace {

using console::KeyCode;
using installer_fuzz::Broken;
using installer_fuzz::ProgramEnd;

constexpr KeyCode kExtended[16] = {console::kcF2,   console::kcF3,   console::kcShiftTab, console::kcUp,
                                   console::kcDown, console::kcLeft, console::kcRight,    console::kcHome,
                                   console::kcEnd,  console::kcPgUp, console::kcPgDn,     console::kcIns,
                                   console::kcDel,  -59 /* F1 */,    -68 /* F10 */,       -45 /* Alt-X */};

constexpr int kTrailingEscs = 3;

std::vector<KeyCode> ReadKeys(const uint8_t* data, std::size_t size) {
  std::vector<KeyCode> keys;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0) {
      keys.push_back(console::kcFieldFull);
    } else if (b < 128 || b >= 160) {
      keys.push_back(b);
    } else if (b < 144) {
      keys.push_back(kExtended[b - 128]);
    } else if (i + 1 < size) {
      const uint8_t next = data[++i];
      if (next == 0) continue;  // no key
      keys.push_back(b < 152 ? KeyCode{next} : static_cast<KeyCode>(-next));
    }
  }
  return keys;
}

// A window as this target tells one from another.
struct WindowId {
  const console::Window* Address = nullptr;
  int16_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const WindowId&) const = default;
};

struct Run {
  std::vector<KeyCode> Keys;
  std::size_t Next = 0;
  int Escs = 0;
  std::array<uint8_t, pc::kVideoBytes> Before{};
  WindowId Dialog;                                    // the menu or box open above the main window
  std::array<uint8_t, pc::kVideoBytes> WithDialog{};  // the screen when it was first seen
};
Run R;

uint8_t* Video() { return pc::VideoBuffer(pc::MonoActive() ? pc::segMono : pc::segColor); }

// Gives every cell its own character and attribute, so that a cell written
// or given back wrongly shows.
void FillScreen() {
  uint8_t* v = Video();
  for (std::size_t i = 0; i < pc::kVideoBytes; i += 2) {
    v[i] = static_cast<uint8_t>(i * 7 / 2 + 3);
    v[i + 1] = static_cast<uint8_t>(i * 13 / 2 + 1);
  }
}

bool Covered(const console::Window& w, int x, int y) {
  return x >= w.Left - 2 && x <= w.Right + 3 && y >= w.Top - 1 && y <= w.Bottom + 2;
}

void CheckScreenOutsideWindows() {
  const uint8_t* v = Video();
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      bool covered = false;
      for (const console::Window* w = &console::TopWindow(); w->Beneath != nullptr && !covered; w = w->Beneath.get())
        covered = Covered(*w, x, y);
      if (covered) continue;
      const std::size_t at = static_cast<std::size_t>((y - 1) * 160 + (x - 1) * 2);
      if (v[at] != R.Before[at] || v[at + 1] != R.Before[at + 1]) {
        Broken("cell %d,%d outside the open windows changed (%d/%02x, was %d/%02x)", x, y, v[at], v[at + 1], R.Before[at],
               R.Before[at + 1]);
      }
    }
  }
}

// While a menu or message box stays open, nothing outside it changes.
void CheckScreenOutsideDialog() {
  if (installer_fuzz::OpenWindows() < 2) {
    R.Dialog = WindowId{};
    return;
  }
  const console::Window& top = console::TopWindow();
  const WindowId id{&top, top.Left, top.Top, top.Width, top.Height};
  const uint8_t* v = Video();
  if (!(id == R.Dialog)) {
    R.Dialog = id;
    std::memcpy(R.WithDialog.data(), v, R.WithDialog.size());
    return;
  }
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      const std::size_t at = static_cast<std::size_t>((y - 1) * 160 + (x - 1) * 2);
      if (!Covered(top, x, y) && (v[at] != R.WithDialog[at] || v[at + 1] != R.WithDialog[at + 1])) {
        Broken("cell %d,%d outside the open menu or box changed", x, y);
      }
    }
  }
}

bool IsMainWindow(const console::Window& w) { return w.Left == 9 && w.Top == 2 && w.Width == 63 && w.Height == 22; }

void CheckWindows() {
  const int open = installer_fuzz::OpenWindows();
  if (open > 3) Broken("%d windows open", open);
  if (open == 0) return;
  const console::Window* bottom = &console::TopWindow();
  while (bottom->Beneath->Beneath != nullptr) bottom = bottom->Beneath.get();
  if (!IsMainWindow(*bottom)) Broken("the lowest window is not the main window");
}

template <std::size_t N>
void CheckText(const char* what, const console::BoundedText<N>& text, std::size_t width, bool upper) {
  if (text.Length() > width) Broken("%s holds %zu characters, its field %zu", what, text.Length(), width);
  if (!upper) return;
  for (char c : text.View())
    if (c >= 'a' && c <= 'z') Broken("%s holds a small letter", what);
}

void CheckSettings() {
  const installer::InstallSettings& s = installer::Installation.Settings;
  CheckText("InstallDisk", s.InstallDisk, 1, true);
  CheckText("InstallDir", s.InstallDir, 20, true);
  CheckText("DeviceType", s.DeviceType, 10, false);
  CheckText("DevicePort", s.DevicePort, 4, true);
  CheckText("AutoDrive", s.AutoDrive, 1, true);
  CheckText("Coprocessor", s.Coprocessor, 6, true);
  uint8_t flag = 0;
  std::memcpy(&flag, &s.ModifyAuto, 1);
  if (flag > 1) Broken("ModifyAuto holds %d", flag);
}

void Type(KeyCode key) {
  if (key > 0) {
    pc::headless::PushChar(static_cast<uint8_t>(key));
  } else {
    pc::headless::PushScan(static_cast<uint8_t>(-key));
  }
}

// Every platform call polls the run time, which calls this.
void OnPlatformCall() {
  CheckScreenOutsideWindows();
  CheckScreenOutsideDialog();
  CheckWindows();
  CheckSettings();
  if (pc::headless::PendingKeys() != 0) return;
  // kcFieldFull is no key of the keyboard: it goes to the key queue, in
  // front of the keyboard key that comes with it.
  while (R.Next < R.Keys.size() && R.Keys[R.Next] == console::kcFieldFull) {
    console::PushKey(console::kcFieldFull);
    ++R.Next;
  }
  if (R.Next < R.Keys.size()) {
    Type(R.Keys[R.Next++]);
  } else if (R.Escs < kTrailingEscs) {
    ++R.Escs;
    Type(console::kcEsc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const bool mono = size > 0 && (data[0] & 1) != 0;
  R = Run{};
  R.Keys = size > 0 ? ReadKeys(data + 1, size - 1) : std::vector<KeyCode>{};

  if (!installer_fuzz::StartInstaller(mono)) return 0;
  FillScreen();
  std::memcpy(R.Before.data(), Video(), R.Before.size());
  rt::SetTickHook(OnPlatformCall);
  try {
    installer::RunSettingsForm();
  } catch (const ProgramEnd& end) {
    rt::SetTickHook(nullptr);
    if (end.RunError && end.Code == rt::reInputEnded) Broken("%d Escs after the keys did not leave the form", R.Escs);
    if (end.RunError || end.Code != 1) Broken("the form ended the program with %d", end.Code);
    if (installer_fuzz::OpenWindows() != 0) Broken("%d windows open after Esc", installer_fuzz::OpenWindows());
    if (std::memcmp(Video(), R.Before.data(), R.Before.size()) != 0) Broken("the screen differs after Esc");
    CheckSettings();
    return 0;
  }
  rt::SetTickHook(nullptr);
  CheckScreenOutsideWindows();
  CheckSettings();
  if (installer_fuzz::OpenWindows() != 1 || !IsMainWindow(console::TopWindow())) {
    Broken("the form returned with %d windows open", installer_fuzz::OpenWindows());
  }
  if (dialogs::TopMenu() != nullptr) Broken("the form returned with a menu open");
  if (const int failing = installer::FirstFailingCheck(installer::Installation.Settings)) {
    Broken("the form returned with check %d failing", failing);
  }
  return 0;
}
