// The settings form: the main window with its title, labels, hints and the
// seven fields, and the checks across fields that run after the form.
#include <array>

#include "console/console.h"
#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "installer/installer.h"
#include "platform/rt/runtime.h"

namespace installer {

namespace {

// Registration, the error message and the focus call all place a field by this column and its row,
// so they must change together.
constexpr int16_t kFieldColumn = 31;
constexpr uint8_t kFieldForeground = 0;
constexpr uint8_t kFieldBackground = 7;

struct ScreenText {
  int16_t Column;
  int16_t Row;
  std::string_view Text;
};

constexpr std::string_view kTitle = "VELTA Installation Facility";

constexpr std::array<ScreenText, 7> kLabels = {{
    {1, 3, "Install From Diskette Drive:"},
    {1, 4, "To Hard Drive and Directory:"},
    {1, 5, "Default Hardcopy Device Type:"},
    {1, 6, "Default Hardcopy Device Port:"},
    {1, 7, "Modify AUTOEXEC.BAT File?"},
    {1, 8, "Disk Containing AUTOEXEC.BAT:"},
    {1, 9, "Type of Coprocessor:"},
}};

// Each hint leaves one blank column behind its field: field column plus width plus 1, so 31 + 10 +
// 1 = 42 for the device type and 31 + 4 + 1 = 36 for the port.
constexpr std::array<ScreenText, 4> kHints = {{
    {42, 5, "(Press F2 for choices)"},
    {36, 6, "(Press F2 for choices)"},
    {33, 7, "(Y or N)"},
    {38, 9, "(Press F2 for choices)"},
}};

// The checks in the order they are made: the message and the row of the
// field it is about.
struct Check {
  std::string_view Message;
  int16_t Row;
};
// Entry n - 1 belongs to result n of FirstFailingCheck, so both must keep the same order. Row 7,
// the yes/no field, has no check.
constexpr std::array<Check, 6> kChecks = {{
    {"Please specify a drive letter.", 3},
    {"Please specify a drive and directory.", 4},
    {"This is not a valid device type.", 5},
    {"This is not a valid device port.", 6},
    {"Please specify the drive containing the AUTOEXEC.BAT file.", 8},
    {"This is not a valid coprocessor type.", 9},
}};

void DrawSettingsScreen() {
  console::OpenWindow(9, 2, 63, 22, 15, 1);
  // Centres the title in 63 columns: its 27 characters give (63 - 27) / 2 + 1 = 19, with 18
  // columns free on either side.
  console::WriteAt(static_cast<int16_t>((63 - static_cast<int16_t>(kTitle.size())) / 2 + 1), 1, kTitle);
  console::DrawRule(2, '-');
  console::DrawRule(10, '-');
  console::SetColors(14, 1);
  for (const ScreenText& label : kLabels) console::WriteAt(label.Column, label.Row, label.Text);
  console::SetColors(9, 1);
  for (const ScreenText& hint : kHints) console::WriteAt(hint.Column, hint.Row, hint.Text);
}

// The rows must agree with those in kLabels, kHints and kChecks. Widths equal the capacities of
// the settings, except for the directory: 20 columns for up to 255 characters.
void RegisterFields() {
  InstallSettings& s = Installation.Settings;
  forms::AddLettersField(kFieldColumn, 3, 1, s.InstallDisk, true, "InstallDisk", "", kFieldForeground, kFieldBackground);
  forms::AddTextField(kFieldColumn, 4, 20, s.InstallDir, true, "InstallDir", "", kFieldForeground, kFieldBackground);
  forms::AddAlnumField(kFieldColumn, 5, 10, s.DeviceType, false, "DeviceType", kDeviceTypes, kFieldForeground,
                       kFieldBackground);
  forms::AddAlnumField(kFieldColumn, 6, 4, s.DevicePort, true, "DevicePort", kDevicePorts, kFieldForeground,
                       kFieldBackground);
  forms::AddYesNoField(kFieldColumn, 7, s.ModifyAuto, false, "ModifyAuto", "", kFieldForeground, kFieldBackground);
  forms::AddLettersField(kFieldColumn, 8, 1, s.AutoDrive, true, "AutoDrive", "", kFieldForeground, kFieldBackground);
  forms::AddAlnumField(kFieldColumn, 9, 6, s.Coprocessor, true, "COPROCESSOR", kCoprocessors, kFieldForeground,
                       kFieldBackground);
}

}  // namespace

// Only B needs a test, since A is also the answer for an empty path and for other letters:
// b:\SETUP gives B, C:\SETUP gives A.
BoundedText<1> DefaultInstallDisk(std::string_view programPath) {
  const BoundedText<127> path = programPath;
  if (path.Empty()) return "A";
  return console::UpperCase(path[0]) == 'B' ? "B" : "A";
}

// Only the first occurrence is examined, so an item must stand ahead of any longer item that
// contains it, as epson9 does before epson9hi. "jet" is refused because a "t" precedes it in
// lasertjet.
bool IsListItem(std::string_view value, std::string_view list) {
  if (value.empty()) return false;
  const std::size_t at = list.find(value);
  if (at == std::string_view::npos) return false;
  const std::size_t behind = at + value.size();
  return (at == 0 || list[at - 1] == '\\') && (behind == list.size() || list[behind] == '\\');
}

void CleanInstallDir(BoundedText<255>& dir) {
  for (std::size_t i = 0; i < dir.Length(); ++i) {
    if (dir[i] == '/') dir[i] = '\\';
  }
  while (dir.Length() > 3 && dir[dir.Length() - 1] == '\\') dir.Cut(dir.Length() - 1);
}

int FirstFailingCheck(const InstallSettings& s) {
  const std::string_view disk = s.InstallDisk;
  const std::string_view dir = s.InstallDir;
  // Compared as text: an empty value sorts before "A" and a lower-case letter after "Z", so both
  // fail.
  if (disk < "A" || disk > "Z") return 1;
  // The length test must come first, because the three index reads rely on it.
  if (dir.size() < 3 || dir[0] < 'A' || dir[0] > 'Z' || dir[1] != ':' || dir[2] != '\\') return 2;
  if (!IsListItem(s.DeviceType, kDeviceTypes)) return 3;
  if (!IsListItem(s.DevicePort, kDevicePorts)) return 4;
  if (s.ModifyAuto && s.AutoDrive.Empty()) return 5;
  if (!IsListItem(s.Coprocessor, kCoprocessors)) return 6;
  return 0;
}

void RunSettingsForm() {
  DrawSettingsScreen();
  Installation.Settings = InstallSettings{};
  Installation.Settings.InstallDisk = DefaultInstallDisk(rt::ParamStr(0));
  RegisterFields();

  for (;;) {
    if (!forms::RunForm()) {
      console::CloseWindow();
      rt::Halt(1);
    }
    // Has to precede the checks: check 2 wants a backslash at index 2, so C:/VELTAV passes only
    // once converted.
    CleanInstallDir(Installation.Settings.InstallDir);
    const int failing = FirstFailingCheck(Installation.Settings);
    if (failing == 0) return;
    // Result 5 picks entry 4, the message for row 8. The loop does not reset the settings, so the
    // next round starts from the values already entered.
    const Check& check = kChecks[static_cast<std::size_t>(failing - 1)];
    dialogs::ShowMessageAt(kFieldColumn, check.Row, check.Message);
    forms::SetFormFocus(kFieldColumn, check.Row);
  }
}

}  // namespace installer
