// The settings screen and its checks across fields.
#include "tests/installer/installer_fixture.h"
#include "tests/support/program_end.h"

namespace installer_test {
namespace {

using console::BoundedText;
using dialogs_test::Attr;
using dialogs_test::ColorAttr;
using dialogs_test::Text;
using installer::InstallSettings;

// Only the first character of the path counts, in either case: a or b gives that drive, and
// anything else, the empty path included, gives A. No colon is needed, so "bin/installer" gives
// "B" while "/usr/bin/installer" gives "A".
TEST(SettingsRules, DefaultDiskFromTheProgramsPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"A:\\INSTALL.EXE", "A"},    {"b:\\install.exe", "B"},
      {"B:\\INSTALL", "B"},        {"C:\\INSTALL.EXE", "A"},
      {"/usr/bin/installer", "A"}, {"", "A"},
      {"bin/installer", "B"},      {"c", "A"},
  };
  for (const auto& [path, disk] : cases) EXPECT_EQ(installer::DefaultInstallDisk(path).Str(), disk) << path;
}

// The lists are items joined by backslashes, and a value matches when it begins at the list's
// start or after a backslash and ends before one or at the list's end. Case counts. A value
// spanning two neighbouring items, "epson9\epson9hi", passes too. As only the first occurrence is
// looked at, an item must stand before any longer item that contains it: with "epson9hi" ahead of
// it, "epson9" would be refused.
TEST(SettingsRules, ItemTest) {
  const std::string_view types = installer::kDeviceTypes;
  const std::tuple<const char*, std::string_view, bool> cases[] = {
      {"epson9", types, true},
      {"epson9hi", types, true},
      {"toshiba", types, true},
      {"lasertjet", types, true},
      {"EPSON9", types, false},
      {"epson", types, false},
      {"", types, false},
      {"son9", types, false},
      {"epson9\\epson9hi", types, true},
      {"LPT1", installer::kDevicePorts, true},
      {"LPT", installer::kDevicePorts, false},
      {"PT1", installer::kDevicePorts, false},
      {"COM2", installer::kDevicePorts, true},
      {"WEITEK", installer::kCoprocessors, true},
      {"8087", installer::kCoprocessors, false},
      // Only the first occurrence counts: "ab" first stands inside "xab".
      {"ab", "xab\\ab", false},
      {"ab", "ab\\xab", true},
  };
  for (const auto& [value, list, item] : cases) EXPECT_EQ(installer::IsListItem(value, list), item) << value;
}

// Slashes become backslashes, then trailing backslashes go while the text is longer than three
// characters. That limit is what keeps the root: "C:\\" with two backslashes shrinks to "C:\" and
// stops. It counts characters only, so four bare backslashes shrink to three.
TEST(SettingsRules, CleaningTheDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:/VELTA/", "C:\\VELTA"},
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"C:\\VELTA\\\\\\", "C:\\VELTA"},
      {"C:", "C:"},
      {"\\\\\\\\", "\\\\\\"},
      {"VELTA", "VELTA"},
      {"C:\\A/B", "C:\\A\\B"},
  };
  for (const auto& [typed, stored] : cases) {
    // CleanInstallDir changes its argument in place, so each case works on a copy of its own.
    BoundedText<255> dir = typed;
    installer::CleanInstallDir(dir);
    EXPECT_EQ(dir.Str(), stored) << typed;
  }
}

// FirstFailingCheck gives 0 when all is well, else the number of the first failure in field order:
// 1 drive, 2 directory, 3 device type, 4 port, 5 AUTOEXEC.BAT drive, 6 coprocessor. The yes/no
// field has no check of its own, so checks 1 to 4 belong to form rows 3 to 6, but 5 and 6 to rows
// 8 and 9.
TEST(SettingsRules, ChecksInOrder) {
  struct Case {
    const char* What;
    // Edits settings that hold the defaults, so a case differs from them only in what it sets. A
    // plain function pointer can hold these lambdas because none of them captures anything.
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
         // The same empty drive fails check 5 in the case above; with ModifyAuto off the drive is
         // not needed and the result is 0.
         s.AutoDrive = "";
         s.ModifyAuto = false;
       },
       0},
      {"coprocessor", [](InstallSettings& s) { s.Coprocessor = "8087"; }, 6},
      {"two at once: the first is reported",
       [](InstallSettings& s) {
         // Sets the later field first, to show that the result follows the order of the checks: 4
         // and 2 both fail, and 2 is returned.
         s.DevicePort = "PT1";
         s.InstallDir = "VELTA";
       },
       2},
  };
  for (const Case& c : cases) {
    InstallSettings s;
    c.Change(s);
    EXPECT_EQ(installer::FirstFailingCheck(s), c.Failing) << c.What;
  }
}

// The names are matched in upper case only, and a name not known comes back unchanged, as "weitek"
// does. A caller therefore needs the upper-case value, which is how the form stores it.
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

// The form returns only when it is finished, so its keys are queued beforehand and the screen is
// looked up afterwards by the number of keys still waiting: seven left means that none had been
// taken yet. Window column c is screen column c + 8, and window row r is screen row r + 1.
TEST_F(SettingsFormTest, TheScreenAsItWaitsForTheFirstKey) {
  // Seven Enters finish the form with the defaults.
  for (int i = 0; i < 7; ++i) dialogs_test::Press({console::kcEnter});
  installer::RunSettingsForm();
  const dialogs_test::Screen s = dialogs_test::WhileWaiting(7);
  EXPECT_EQ(Text(s, 8 + 19, 2, 27), "VELTA Installation Facility");
  EXPECT_EQ(Attr(s, 8 + 19, 2), ColorAttr(15, 1));
  // The same line character stands on window rows 2 and 10, just above the first field's row and
  // just below the last one's.
  EXPECT_EQ(dialogs_test::Char(s, 9, 3), 196);
  EXPECT_EQ(dialogs_test::Char(s, 9, 11), 196);
  const std::pair<int, const char*> labels[] = {
      {3, "Install From Diskette Drive:"},  {4, "To Hard Drive and Directory:"}, {5, "Default Hardcopy Device Type:"},
      {6, "Default Hardcopy Device Port:"}, {7, "Modify AUTOEXEC.BAT File?"},    {8, "Disk Containing AUTOEXEC.BAT:"},
      {9, "Type of Coprocessor:"},
  };
  for (const auto& [row, label] : labels) {
    EXPECT_EQ(Text(s, 9, row + 1, static_cast<int>(std::strlen(label))), label);
    EXPECT_EQ(Attr(s, 9, row + 1), ColorAttr(14, 1)) << label;
  }
  // Window column, window row and text. Each hint starts one blank cell after its field: the
  // device type begins at column 31 and is 10 wide, which puts its hint at 31 + 10 + 1 = 42.
  const std::tuple<int, int, const char*> hints[] = {
      {42, 5, "(Press F2 for choices)"},
      {36, 6, "(Press F2 for choices)"},
      {33, 7, "(Y or N)"},
      {38, 9, "(Press F2 for choices)"},
  };
  for (const auto& [column, row, hint] : hints) {
    EXPECT_EQ(Text(s, column + 8, row + 1, static_cast<int>(std::strlen(hint))), hint);
    EXPECT_EQ(Attr(s, column + 8, row + 1), ColorAttr(9, 1)) << hint;
  }
  // Window row, width and default value. The fields all start at window column 31, screen column
  // 39.
  const std::tuple<int, int, const char*> fields[] = {
      {3, 1, "A"}, {4, 20, "C:\\VELTAV"}, {5, 10, "epson9"}, {6, 4, "LPT1"}, {7, 1, "Y"}, {8, 1, "C"}, {9, 6, "80387"},
  };
  for (const auto& [row, width, value] : fields) {
    // Reads the field's full width but compares only the leading characters, since a value can be
    // shorter than its field: "epson9" fills 6 of 10 cells.
    std::string shown = Text(s, 39, row + 1, width);
    EXPECT_EQ(shown.substr(0, std::strlen(value)), value);
    // The field ends with its width: the hint or the interior follows.
    EXPECT_EQ(Attr(s, 39 + width - 1, row + 1), ColorAttr(0, 7)) << value;
    EXPECT_NE(Attr(s, 39 + width, row + 1), ColorAttr(0, 7)) << value;
  }
  EXPECT_EQ(installer::Installation.Settings.InstallDir.Str(), "C:\\VELTAV");
}

TEST_F(SettingsFormTest, AFailedCheckIsShownBesideItsFieldAndTheFormRunsAgainThere) {
  // The directory typed without a drive: check 2 fails, its message stands
  // beside row 4, and the next run starts on that field.
  dialogs_test::Press({console::kcEnter});              // drive
  console_test::PressKeys({console::kcCtrlBackspace});  // clear the directory
  for (char ch : std::string("velta/")) dialogs_test::Press({static_cast<console::KeyCode>(ch)});
  // One Enter for the directory and one for each of the five fields after it. The check across
  // fields comes only when the form is finished, so the message appears after the last of these.
  dialogs_test::Press(
      {console::kcEnter, console::kcEnter, console::kcEnter, console::kcEnter, console::kcEnter, console::kcEnter});
  dialogs_test::Press({console::kcEsc});  // acknowledges the message
  const std::string again = "c:/velta/";
  console_test::PressKeys({console::kcCtrlBackspace});
  for (char ch : again) dialogs_test::Press({static_cast<console::KeyCode>(ch)});
  // Six Enters, not seven: they finish the form only because the second run starts on the
  // directory and not on the drive.
  for (int i = 0; i < 6; ++i) dialogs_test::Press({console::kcEnter});
  installer::RunSettingsForm();

  // The keys left while the message waits: its Esc, the Ctrl-Backspace, the 9 characters of
  // "c:/velta/" and 6 Enters, 17 in all. Any change to the keys queued above changes this sum.
  const dialogs_test::Screen box = dialogs_test::WhileWaiting(1 + 1 + 9 + 6);
  // Searches the screen row by row; y ends at 26 when the message is nowhere, which the first
  // check below catches. The field itself is on screen row 5.
  int y = 1;
  while (y <= 25 && Text(box, 1, y, 80).find("Please specify a drive and directory.") == std::string::npos) ++y;
  EXPECT_LE(y, 25) << "the message is shown";
  EXPECT_GT(y, 5) << "the box stands below the field's row";
  EXPECT_EQ(dialogs_test::Char(box, 38, 5), 16) << "the cell left of the field is marked";
  // The directory was typed as "c:/velta/": the form stores it in upper case, with backslashes and
  // without the trailing one.
  EXPECT_EQ(installer::Installation.Settings.InstallDir.Str(), "C:\\VELTA");
}

// --- Every check through the form ------------------------------------------

// Keys written as text: "\r" Enter (to the next field), "\x7f"
// Ctrl-Backspace (clears the field), "\x03" F3 (finishes the form); any other
// character is typed.
std::vector<console::KeyCode> Keys(const std::string& text) {
  std::vector<console::KeyCode> keys;
  for (char ch : text) {
    // F3 has no character code, so \x03 stands in for it here. The rest go through unsigned char,
    // because a plain char above 0x7f may be negative and would give a wrong key code.
    keys.push_back(ch == '\x03' ? console::kcF3 : static_cast<console::KeyCode>(static_cast<unsigned char>(ch)));
  }
  return keys;
}
// These are joined to the typed text with + and not written into it: a hex escape takes in every
// hex digit that follows, so "\x7f" directly before "C:" in one literal would be read as \x7fC.
// They must also be defined ahead of kFormCases, which uses them while it is being initialised.
const std::string kClear = "\x7f", kF3 = "\x03", kNext = "\r";
// Enters that pass over so many fields from the top, which leads to row 3 + fields: Next(2) stops
// on the device type, row 5.
std::string Next(int fields) { return std::string(static_cast<std::size_t>(fields), '\r'); }

// The value of the field on a row of the main window, as stored.
std::string StoredOnRow(int row) {
  const InstallSettings& s = installer::Installation.Settings;
  switch (row) {
    case 3: return s.InstallDisk.Str();
    case 4: return s.InstallDir.Str();
    case 5: return s.DeviceType.Str();
    case 6: return s.DevicePort.Str();
    case 7: return s.ModifyAuto ? "Y" : "N";
    case 8: return s.AutoDrive.Str();
    // Row 9; any other number would end up here as well.
    default: return s.Coprocessor.Str();
  }
}

// A message comes either from the field itself, at the refused key, or from a check once F3 is
// pressed; Keys ends with F3 only when the form has to get that far. Filling a one-character field
// moves on without Enter: in "N" + kClear, the clearing already applies to the AUTOEXEC.BAT drive.
struct FormCase {
  const char* What;
  std::string Keys;     // from the form's start; a rejection stops here
  int Row;              // the field the case is about
  const char* Message;  // the box beside it, or nullptr: the form is done
  // Starts with kClear where rejected text still stands in the field. It is not used when Message
  // is nullptr.
  std::string Fix;      // typed on the field the user is put back on, then F3
  std::string Stored;   // the field's value at the end
};

// The fields, all at column 31: drive (row 3), directory, device type,
// port, AUTOEXEC.BAT (Y/N), its drive and the coprocessor (row 9). A
// one-character field is left as soon as it is filled.
const FormCase kFormCases[] = {
    // check 1
    {"no drive", kClear + kF3, 3, "Please specify a drive letter.", "B", "B"},
    {"a digit for the drive (the field refuses it)", kClear + "1", 3,
     "Please type only letters of the alphabet in this field.", kClear + "A", "A"},
    {"a drive in lower case is stored upper", kClear + "b" + kF3, 3, nullptr, "", "B"},
    // check 2: the length, then each of its three characters alone
    {"directory without a drive", kNext + kClear + "VELTA" + kF3, 4, "Please specify a drive and directory.",
     kClear + "C:\\VELTA", "C:\\VELTA"},
    {"directory of two characters", kNext + kClear + "C:" + kF3, 4, "Please specify a drive and directory.", kClear + "C:\\",
     "C:\\"},
    {"directory with no backslash third", kNext + kClear + "C:VELTA\\SUB" + kF3, 4, "Please specify a drive and directory.",
     kClear + "C:\\VELTA\\SUB", "C:\\VELTA\\SUB"},
    {"directory with no colon second", kNext + kClear + "C;\\VELTA" + kF3, 4, "Please specify a drive and directory.",
     kClear + "D:\\VELTA", "D:\\VELTA"},
    {"directory on a drive that is no letter", kNext + kClear + "1:\\VELTA" + kF3, 4,
     "Please specify a drive and directory.", kClear + "Z:\\VELTA", "Z:\\VELTA"},
    {"a slash third is cleaned before the check", kNext + kClear + "c:/velta/" + kF3, 4, nullptr, "", "C:\\VELTA"},
    {"the root alone keeps its backslash", kNext + kClear + "C:\\\\" + kF3, 4, nullptr, "", "C:\\"},
    // check 3: the case, and an item's two ends, each alone
    {"device type in upper case", Next(2) + kClear + "EPSON9" + kF3, 5, "This is not a valid device type.",
     kClear + "epson9", "epson9"},
    {"device type that ends inside an item", Next(2) + kClear + "epson" + kF3, 5, "This is not a valid device type.",
     kClear + "epson24", "epson24"},
    {"device type that starts inside an item", Next(2) + kClear + "son9hi" + kF3, 5, "This is not a valid device type.",
     kClear + "epson9hi", "epson9hi"},
    {"device type with a character no letter or digit (the field refuses it)", Next(2) + kClear + "epson-9" + kNext, 5,
     "Please type only letters or digits in this field.", kClear + "toshiba", "toshiba"},
    {"the last device type", Next(2) + kClear + "toshiba" + kF3, 5, nullptr, "", "toshiba"},
    // check 4
    {"port without its number", Next(3) + kClear + "LPT" + kF3, 6, "This is not a valid device port.", kClear + "COM2",
     "COM2"},
    {"port that starts inside an item", Next(3) + kClear + "PT1" + kF3, 6, "This is not a valid device port.",
     kClear + "LPT2", "LPT2"},
    {"port in lower case is stored upper", Next(3) + kClear + "com1" + kF3, 6, nullptr, "", "COM1"},
    // the yes/no field: both answers, and the blank it refuses
    {"AUTOEXEC.BAT answered blank (the field refuses it)", Next(4) + kClear + kNext, 7,
     "Please type either Y or N in this field.", "N", "N"},
    {"AUTOEXEC.BAT answered X (the field refuses it)", Next(4) + kClear + "X", 7, "Please type either Y or N in this field.",
     "y", "Y"},
    {"AUTOEXEC.BAT answered N", Next(4) + kClear + "N" + kF3, 7, nullptr, "", "N"},
    {"AUTOEXEC.BAT answered n", Next(4) + kClear + "n" + kF3, 7, nullptr, "", "N"},
    {"AUTOEXEC.BAT answered Y", Next(4) + kClear + "Y" + kF3, 7, nullptr, "", "Y"},
    // check 5: the drive is needed only when AUTOEXEC.BAT is modified
    {"no AUTOEXEC.BAT drive", Next(5) + kClear + kF3, 8, "Please specify the drive containing the AUTOEXEC.BAT file.", "D",
     "D"},
    {"no AUTOEXEC.BAT drive, and N", Next(4) + kClear + "N" + kClear + kF3, 8, nullptr, "", ""},
    {"a digit for the AUTOEXEC.BAT drive (the field refuses it)", Next(5) + kClear + "9", 8,
     "Please type only letters of the alphabet in this field.", kClear + "E", "E"},
    // check 6
    {"coprocessor unknown", Next(6) + kClear + "8087" + kF3, 9, "This is not a valid coprocessor type.", kClear + "80287",
     "80287"},
    {"coprocessor that starts inside an item", Next(6) + kClear + "387" + kF3, 9, "This is not a valid coprocessor type.",
     kClear + "80387", "80387"},
    {"coprocessor in lower case is stored upper", Next(6) + kClear + "weitek" + kF3, 9, nullptr, "", "WEITEK"},
};

// A screen and the cursor, kept at every wait for a key.
struct Wait {
  // Identifies the wait: the keys are all queued before the form runs, so this number only falls
  // as they are taken.
  std::size_t KeysLeft;
  dialogs_test::Screen Cells;
  int CursorX, CursorY;
};
// Filled by the tick hook of the test below and emptied before each case, so that a count from one
// case cannot be found in the next.
std::vector<Wait> Waits;

// Searches from the end, because the hook can run more than once with the same number of keys
// left; the last entry shows the screen as it stood before the next key was taken. The pointer is
// valid only until Waits changes.
const Wait* WaitWith(std::size_t keysLeft) {
  for (auto it = Waits.rbegin(); it != Waits.rend(); ++it) {
    if (it->KeysLeft == keysLeft) return &*it;
  }
  return nullptr;
}

// Where ShowMessageAt puts a one-line message about the field at window
// column 31 of row: below the field's first cell, centred under two
// columns to its right, between screen columns 3 and 78.
std::pair<int, int> MessageCell(int row, const std::string& message) {
  // 25 is the length of "Press Esc to acknowledge.", the box's other line, so a shorter message
  // does not make the box narrower.
  const int w = std::max<int>(25, static_cast<int>(message.size()));
  // For the 37 characters of "This is not a valid coprocessor type." on row 9 this gives column 41
  // - 18 = 23 and screen row 12. std::clamp needs its lower bound not above the upper one, so a
  // message may have at most 76 characters.
  return {std::clamp(8 + 31 + 2 - w / 2, 3, 79 - w), row + 1 + 2};
}

// Runs the form once for each case with all its keys queued, the correction included, and then
// reads from Waits what stood on the screen before the message was acknowledged and after it.
TEST_F(SettingsFormTest, EveryCheckThroughTheForm) {
  // Turns an end of the program inside the form into the ProgramEnd exception caught below, so
  // that one case fails and not the whole test run.
  test_support::CatchProgramEnd catching;
  rt::SetTickHook([] {
    dialogs_test::KeepScreen();
    Waits.push_back({pc::headless::PendingKeys(), dialogs_test::Now(), pc::WhereX(), pc::WhereY()});
  });
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(c.What);
    Waits.clear();
    forms::InitForms();
    std::vector<console::KeyCode> keys = Keys(c.Keys);
    std::size_t afterMessage = 0;  // the keys after the message's Esc
    if (c.Message != nullptr) {
      const std::vector<console::KeyCode> fix = Keys("\x1b" + c.Fix + kF3);
      keys.insert(keys.end(), fix.begin(), fix.end());
      // Leaves out the Esc itself. For the fix "B" the keys are Esc, B and F3: the box is up with
      // 3 keys left, and the user is back on the field with 2.
      afterMessage = fix.size() - 1;
    }
    console_test::PressKeys(keys);
    try {
      installer::RunSettingsForm();
    } catch (const test_support::ProgramEnd& end) {
      // A failure that does not stop the test; the windows the form left open are closed so that
      // the next case starts from the bare screen.
      ADD_FAILURE() << "the form did not finish: exit " << end.Code;
      while (!dialogs_test::StackAtBase()) console::CloseWindow();
      continue;
    }
    EXPECT_EQ(StoredOnRow(c.Row), c.Stored);
    EXPECT_EQ(installer::FirstFailingCheck(installer::Installation.Settings), 0);
    if (c.Message != nullptr) {
      const std::string message = c.Message;
      const Wait* box = WaitWith(afterMessage + 1);
      // Unlike the EXPECT lines, this leaves the whole test, so the cases after this one do not
      // run.
      ASSERT_NE(box, nullptr) << "no wait for the message's Esc";
      const auto [x, y] = MessageCell(c.Row, message);
      EXPECT_EQ(Text(box->Cells, x, y, static_cast<int>(message.size())), message);
      EXPECT_EQ(Attr(box->Cells, x, y), ColorAttr(15, 4));
      const int w = std::max<int>(25, static_cast<int>(message.size()));
      // Centred under the message: for a message of 37 characters it starts (37 - 25) / 2 = 6
      // cells further right.
      EXPECT_EQ(Text(box->Cells, x + (w - 25) / 2, y + 2, 25), "Press Esc to acknowledge.");
      EXPECT_EQ(dialogs_test::Char(box->Cells, 38, c.Row + 1), 16) << "the marker left of the field";
      // The user is back on that field, whose first key is the fix.
      const Wait* back = WaitWith(afterMessage);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->CursorY, c.Row + 1);
      // Not an exact column, as the cursor may stand behind text still in the field.
      EXPECT_GE(back->CursorX, 39);
      EXPECT_EQ(dialogs_test::Char(back->Cells, 38, c.Row + 1), ' ') << "the marker is gone";
      EXPECT_EQ(Text(back->Cells, 1, y, 80).find(message), std::string::npos) << "the box is gone";
    }
    // Only the main window stays, and no message was shown but this one.
    EXPECT_TRUE(console::TopWindow().Beneath->Beneath == nullptr) << "a box or menu is still open";
    // Looks for the acknowledge line, which every box carries, on all rows of every kept screen,
    // so a message that is not in the table is found too. Several entries may show the box,
    // provided all have the same number of keys left.
    for (const Wait& w : Waits) {
      for (int row = 1; row <= 25; ++row) {
        const std::string line = Text(w.Cells, 1, row, 80);
        if (line.find("Press Esc to acknowledge.") == std::string::npos) continue;
        EXPECT_NE(c.Message, nullptr) << "a box in a case without one";
        EXPECT_EQ(w.KeysLeft, afterMessage + 1) << "a box at another wait";
      }
    }
    // RunSettingsForm leaves its main window open. Without this the next case would open its own
    // on top, and the check above for a single window would fail.
    console::CloseWindow();
  }
}

}  // namespace
}  // namespace installer_test
