// Cases the installer's fuzz targets found, kept as ordinary tests. The
// program's end is caught (tests/support/program_end.h), so that a run that
// ends through FailInstall can be looked at afterwards.
#include "tests/installer/installer_fixture.h"
#include "tests/support/program_end.h"

namespace installer_test {
namespace {

using test_support::ProgramEnd;

class FuzzRegressionTest : public InstallerTest {
 protected:
  test_support::CatchProgramEnd Catching;

  // Extracts until the archive ends or the program does; the end, if any.
  static std::optional<ProgramEnd> ExtractAll() {
    try {
      while (installer::ExtractEntry()) {
      }
    } catch (const ProgramEnd& end) {
      return end;
    }
    return std::nullopt;
  }
};

TEST_F(FuzzRegressionTest, AnEntryLeavingTheTargetStopsTheInstallationAndIsNamedWhole) {
  // The message box breaks lines at "\": the name is shown with "/".
  const std::pair<const char*, const char*> cases[] = {
      {"..\\AUTOEXEC.BAT", "../AUTOEXEC.BAT"},
      {"A\\..\\..\\VELTA\\KEEP.TXT", "A/../../VELTA/KEEP.TXT"},
      {"./../X", "../X"},
      {"LIB/../../X", "LIB/../../X"},
  };
  WriteHostFile(C / "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
  WriteHostFile(C / "VELTA" / "KEEP.TXT", "kept");
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored);
    installer::ResetVolumeReader("A:VELTA.", 'A');
    if (dialogs_test::StackAtBase()) console::OpenWindow(9, 2, 63, 22, 15, 1);
    Volumes(test_support::ArchiveBytes({{"FIRST.TXT", "first"}, {stored, "outside"}, {"LAST.TXT", "last"}}), {});
    dialogs_test::Press({console::kcEsc});
    const std::optional<ProgramEnd> end = ExtractAll();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->Code, 1);
    EXPECT_FALSE(end->RunError);
    const auto& lines = dialogs::MessageLines();
    EXPECT_EQ(lines[0].Str(), "The archive holds an entry that would be written outside");
    EXPECT_EQ(lines[1].Str(), "the target directory:");
    EXPECT_EQ(lines[2].Str(), shown);
    EXPECT_TRUE(dialogs_test::StackAtBase()) << "the main window is closed";
    EXPECT_EQ(InC("VELTAV/FIRST.TXT"), "first");
    EXPECT_FALSE(fs::exists(C / "VELTAV" / "LAST.TXT"));
    EXPECT_FALSE(fs::exists(C / "X"));
    EXPECT_EQ(InC("AUTOEXEC.BAT"), "PATH=C:\\DOS\r\n");
    EXPECT_EQ(InC("VELTA/KEEP.TXT"), "kept");
  }
}

}  // namespace
}  // namespace installer_test
