// The settings screen and its checks across fields.
#include "tests/installer/installer_fixture.h"

namespace installer_test {
namespace {

using dialogs_test::Attr;
using dialogs_test::ColorAttr;
using dialogs_test::Text;
using installer::InstallSettings;
using console::BoundedText;

// The first character alone decides, whatever its case: B or b gives drive B, anything else or an
// empty path gives A. So "bin/installer" gives B although it names no drive, and "C:\INSTALL.EXE"
// falls back to A.
TEST(SettingsRules, DefaultDiskFromTheProgramsPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"A:\\INSTALL.EXE", "A"}, {"b:\\install.exe", "B"}, {"B:\\INSTALL", "B"}, {"C:\\INSTALL.EXE", "A"},
      {"/usr/bin/installer", "A"}, {"", "A"}, {"bin/installer", "B"}, {"c", "A"},
  };
  for (const auto& [path, disk] : cases) EXPECT_EQ(installer::DefaultInstallDisk(path).Str(), disk) << path;
}

// An item is found as a substring that must begin and end at a list boundary, with case
// significant. "son9" starts inside an item and "epson" ends inside one, so both fail. A value
// that itself holds the separator can span two neighbours: "epson9\epson9hi" passes.
TEST(SettingsRules, ItemTest) {
  const std::string_view types = installer::kDeviceTypes;
  const std::tuple<const char*, std::string_view, bool> cases[] = {
      {"epson9", types, true},       {"epson9hi", types, true},  {"toshiba", types, true},
      {"lasertjet", types, true},    {"EPSON9", types, false},   {"epson", types, false},
      {"", types, false},            {"son9", types, false},     {"epson9\\epson9hi", types, true},
      {"LPT1", installer::kDevicePorts, true},  {"LPT", installer::kDevicePorts, false},
      {"PT1", installer::kDevicePorts, false},  {"COM2", installer::kDevicePorts, true},
      {"WEITEK", installer::kCoprocessors, true}, {"8087", installer::kCoprocessors, false},
      // Only the first occurrence counts: "ab" first stands inside "xab".
      {"ab", "xab\\ab", false},      {"ab", "ab\\xab", true},
  };
  for (const auto& [value, list, item] : cases) EXPECT_EQ(installer::IsListItem(value, list), item) << value;
}

// Slashes become backslashes first, then trailing backslashes go while the text is longer than
// three characters. That limit keeps the root "C:\" whole, and it is why four backslashes shrink
// to three and not to none.
TEST(SettingsRules, CleaningTheDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:/VELTA/", "C:\\VELTA"}, {"C:\\", "C:\\"},     {"C:\\\\", "C:\\"},  {"C:\\VELTA\\\\\\", "C:\\VELTA"},
      {"C:", "C:"},               {"\\\\\\\\", "\\\\\\"}, {"VELTA", "VELTA"}, {"C:\\A/B", "C:\\A\\B"},
  };
  for (const auto& [typed, stored] : cases) {
    // Cleaning works in place, so each case needs its own modifiable copy of the typed text.
    BoundedText<255> dir = typed;
    installer::CleanInstallDir(dir);
    EXPECT_EQ(dir.Str(), stored) << typed;
  }
}

// FirstFailingCheck gives the number of the lowest check that fails, or 0 when the settings pass.
// The drive cases try both ends of A to Z and the characters next to them, "@" and "[".
TEST(SettingsRules, ChecksInOrder) {
  struct Case {
    const char* What;
    // A plain function pointer is enough because the lambdas capture nothing; what they change
    // comes in as the argument.
    void (*Change)(InstallSettings&);
    int Failing;
  };
  const Case cases[] = {
      {"defaults", [](InstallSettings&) {}, 0},
      {"no drive", [](InstallSettings& s) { s.InstallDisk = ""; }, 1},
      {"Z drive", [](InstallSettings& s) { s.InstallDisk = "Z"; }, 0},
      {"A drive", [](InstallSettings& s) { s.InstallDisk = "A"; }, 0},
      {"the character before A", [](InstallSettings& s) { s.InstallDisk = "@"; }, 1},
      {"the character after Z", [](InstallSettings& s) { s.InstallDisk = "["; }, 1},
      {"a lower-case drive", [](InstallSettings& s) { s.InstallDisk = "a"; }, 1},
      {"directory without a drive", [](InstallSettings& s) { s.InstallDir = "VELTA"; }, 2},
      {"drive and colon only", [](InstallSettings& s) { s.InstallDir = "C:"; }, 2},
      {"root", [](InstallSettings& s) { s.InstallDir = "C:\\"; }, 0},
      {"drive not a letter", [](InstallSettings& s) { s.InstallDir = "1:\\VELTA"; }, 2},
      {"directory on drive A", [](InstallSettings& s) { s.InstallDir = "A:\\VELTA"; }, 0},
      {"directory on drive Z", [](InstallSettings& s) { s.InstallDir = "Z:\\VELTA"; }, 0},
      {"directory on the drive before A", [](InstallSettings& s) { s.InstallDir = "@:\\VELTA"; }, 2},
      {"directory on the drive after Z", [](InstallSettings& s) { s.InstallDir = "[:\\VELTA"; }, 2},
      {"upper-case device", [](InstallSettings& s) { s.DeviceType = "EPSON9"; }, 3},
      {"port", [](InstallSettings& s) { s.DevicePort = "LPT"; }, 4},
      {"no AUTOEXEC drive", [](InstallSettings& s) { s.AutoDrive = ""; }, 5},
      {"no AUTOEXEC drive, not modified",
       [](InstallSettings& s) {
         s.AutoDrive = "";
         // Check 5 applies only while AUTOEXEC.BAT is to be modified; with this off, the same
         // empty drive passes.
         s.ModifyAuto = false;
       },
       0},
      {"coprocessor", [](InstallSettings& s) { s.Coprocessor = "8087"; }, 6},
      {"two at once: the first is reported",
       [](InstallSettings& s) {
         // The port breaks check 4 and the directory check 2. The later check's field is set
         // first, so the expected 2 comes from the order of the checks and not from the order of
         // the changes.
         s.DevicePort = "PT1";
         s.InstallDir = "VELTA";
       },
       2},
  };
  for (const Case& c : cases) {
    // Fresh defaults for each case, which pass by themselves as the first case shows, so a failure
    // comes from that case's change alone.
    InstallSettings s;
    c.Change(s);
    EXPECT_EQ(installer::FirstFailingCheck(s), c.Failing) << c.What;
  }
}

// Names are matched with their case: "WEITEK" becomes 167, while "weitek" is not recognised and
// comes back unchanged.
TEST(SettingsRules, CoprocessorCodes) {
  EXPECT_EQ(installer::CoprocessorCodeOf("80387").Str(), "387");
  EXPECT_EQ(installer::CoprocessorCodeOf("80287").Str(), "287");
  EXPECT_EQ(installer::CoprocessorCodeOf("WEITEK").Str(), "167");
  EXPECT_EQ(installer::CoprocessorCodeOf("weitek").Str(), "weitek");
}

class SettingsFormTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    console::CloseWindow();  // the form opens its own
  }
};

// Keys are queued before the form runs, since the call returns only when the form is finished. The
// screen is then looked up by the number of keys still waiting: 7 of 7 means that none has been
// taken yet.
TEST_F(SettingsFormTest, TheScreenAsItWaitsForTheFirstKey) {
  // Seven Enters finish the form with the defaults.
  for (int i = 0; i < 7; ++i) dialogs_test::Press({console::kcEnter});
  installer::RunSettingsForm();
  const dialogs_test::Screen s = dialogs_test::WhileWaiting(7);
  // Window column 1 is screen column 9 and window row 1 is screen row 2, hence the + 8 and + 1
  // here and below. The 27-character title is centred in 63 columns: (63 - 27) / 2 = 18 cells
  // before it, so it starts at column 19.
  EXPECT_EQ(Text(s, 8 + 19, 2, 27), "VELTA Installation Facility");
  EXPECT_EQ(Attr(s, 8 + 19, 2), ColorAttr(15, 1));
  // Screen rows 3 and 11 enclose the seven field rows, which are screen rows 4 to 10.
  EXPECT_EQ(dialogs_test::Char(s, 9, 3), 196);
  EXPECT_EQ(dialogs_test::Char(s, 9, 11), 196);
  const std::pair<int, const char*> labels[] = {
      {3, "Install From Diskette Drive:"}, {4, "To Hard Drive and Directory:"},
      {5, "Default Hardcopy Device Type:"}, {6, "Default Hardcopy Device Port:"},
      {7, "Modify AUTOEXEC.BAT File?"},    {8, "Disk Containing AUTOEXEC.BAT:"},
      {9, "Type of Coprocessor:"},
  };
  for (const auto& [row, label] : labels) {
    EXPECT_EQ(Text(s, 9, row + 1, static_cast<int>(std::strlen(label))), label);
    EXPECT_EQ(Attr(s, 9, row + 1), ColorAttr(14, 1)) << label;
  }
  // Each hint leaves one blank after its field. Fields start at window column 31, so the 10-wide
  // device type ends at 40 and its hint starts at 42.
  const std::tuple<int, int, const char*> hints[] = {
      {42, 5, "(Press F2 for choices)"}, {36, 6, "(Press F2 for choices)"},
      {33, 7, "(Y or N)"},               {38, 9, "(Press F2 for choices)"},
  };
  for (const auto& [column, row, hint] : hints) {
    EXPECT_EQ(Text(s, column + 8, row + 1, static_cast<int>(std::strlen(hint))), hint);
    EXPECT_EQ(Attr(s, column + 8, row + 1), ColorAttr(9, 1)) << hint;
  }
  // Window row, field width and default value. A value may be shorter than its field, as
  // "C:\VELTAV" is with 9 of 20 cells, so only the beginning of the text is compared.
  const std::tuple<int, int, const char*> fields[] = {
      {3, 1, "A"},     {4, 20, "C:\\VELTAV"}, {5, 10, "epson9"}, {6, 4, "LPT1"},
      {7, 1, "Y"},     {8, 1, "C"},           {9, 6, "80387"},
  };
  for (const auto& [row, width, value] : fields) {
    std::string shown = Text(s, 39, row + 1, width);
    EXPECT_EQ(shown.substr(0, std::strlen(value)), value);
    // The field ends with its width: the hint or the interior follows.
    EXPECT_EQ(Attr(s, 39 + width - 1, row + 1), ColorAttr(0, 7)) << value;
    EXPECT_NE(Attr(s, 39 + width, row + 1), ColorAttr(0, 7)) << value;
  }
  EXPECT_EQ(installer::Installation.Settings.InstallDir.Str(), "C:\\VELTAV");
}

// The checks run after the last field is left, so the first run needs all seven Enters: one for
// the drive, then six from the directory on.
TEST_F(SettingsFormTest, AFailedCheckIsShownBesideItsFieldAndTheFormRunsAgainThere) {
  // The directory typed without a drive: check 2 fails, its message stands
  // beside row 4, and the next run starts on that field.
  dialogs_test::Press({console::kcEnter});                  // drive
  console_test::PressKeys({console::kcCtrlBackspace});      // clear the directory
  for (char ch : std::string("velta/")) dialogs_test::Press({static_cast<console::KeyCode>(ch)});
  dialogs_test::Press({console::kcEnter, console::kcEnter, console::kcEnter, console::kcEnter, console::kcEnter,
                       console::kcEnter});
  dialogs_test::Press({console::kcEsc});                    // acknowledges the message
  const std::string again = "c:/velta/";
  console_test::PressKeys({console::kcCtrlBackspace});
  for (char ch : again) dialogs_test::Press({static_cast<console::KeyCode>(ch)});
  // Six Enters and not seven: the second run starts on the directory, with five fields after it.
  // Had it started on the drive, these keys would not finish the form.
  for (int i = 0; i < 6; ++i) dialogs_test::Press({console::kcEnter});
  installer::RunSettingsForm();

  // The message box is the moment when 17 keys are still queued: the Esc, the Ctrl-Backspace, the
  // 9 characters of the new directory and 6 Enters.
  const dialogs_test::Screen box = dialogs_test::WhileWaiting(1 + 1 + 9 + 6);
  // The box's row is searched for, not assumed; y ends at 26 when the text is on none of the 25
  // rows.
  int y = 1;
  while (y <= 25 && Text(box, 1, y, 80).find("Please specify a drive and directory.") == std::string::npos) ++y;
  EXPECT_LE(y, 25) << "the message is shown";
  EXPECT_GT(y, 5) << "the box stands below the field's row";
  EXPECT_EQ(dialogs_test::Char(box, 38, 5), 16) << "the cell left of the field is marked";
  // The typed "c:/velta/" has been put in upper case and cleaned by the time it is stored.
  EXPECT_EQ(installer::Installation.Settings.InstallDir.Str(), "C:\\VELTA");
}

}  // namespace
}  // namespace installer_test
