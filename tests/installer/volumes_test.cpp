// The volume reader: exact byte counts across volume ends, a volume given
// back as soon as its last byte is taken, a diskette prompt for every volume
// after the first and only when a byte of it is needed.
#include "tests/installer/installer_fixture.h"

namespace installer_test {
namespace {

using console::kcEnter;
using installer::ReadArchive;
using installer::VolumeNumber;
using installer::VolumeOpen;

std::string Got(std::size_t n) {
  return std::string(reinterpret_cast<const char*>(installer::Installation.CopyBuffer->data()), n);
}

TEST_F(InstallerTest, RequestAcrossAVolumeEndPromptsAndComesWhole) {
  Volumes("abcdefgh", {5});
  dialogs_test::Press({kcEnter});
  ReadArchive(8);
  EXPECT_EQ(Got(8), "abcdefgh");
  // The prompt for diskette 2, at column (82 - 59) div 2 - 2 = 9, row 3.
  const dialogs_test::Screen prompt = dialogs_test::WhileWaiting(1);
  const std::string text = "Please insert VELTA diskette #2 in drive A and press Enter.";
  EXPECT_NE(dialogs_test::Text(prompt, 1, 4, 80).find(text), std::string::npos);
  EXPECT_EQ(dialogs_test::Char(prompt, 9, 3), 219) << "top left frame corner at column 9, row 3";
  // The last volume was used up by the request: given back at once.
  EXPECT_FALSE(VolumeOpen());
  EXPECT_FALSE(dialogs_test::StackAtBase());  // the main window stays
}

TEST_F(InstallerTest, RequestEndingAtAVolumeEndPromptsOnlyForTheNextRequest) {
  Volumes("abcdefgh", {4});
  ReadArchive(4);
  EXPECT_EQ(Got(4), "abcd");
  EXPECT_FALSE(VolumeOpen());
  EXPECT_EQ(VolumeNumber(), 1);
  dialogs_test::Press({kcEnter});
  ReadArchive(2);
  EXPECT_EQ(Got(2), "ef");
  EXPECT_EQ(VolumeNumber(), 2);
  EXPECT_TRUE(VolumeOpen());
}

TEST_F(InstallerTest, EmptyVolumesAreOpenedAndPassed) {
  Volumes("abcd", {2, 2, 2});  // volumes 2 and 3 are empty
  dialogs_test::Press({kcEnter, kcEnter, kcEnter});
  ReadArchive(4);
  EXPECT_EQ(Got(4), "abcd");
  EXPECT_EQ(VolumeNumber(), 4);
}

TEST_F(InstallerTest, EndMarkerAloneInTheLastVolumeIsAskedFor) {
  const std::string stream = test_support::ArchiveBytes({{"A.TXT", "data"}});
  Volumes(stream, {stream.size() - 1});
  installer::Installation.Settings.InstallDir = "C:\\VELTAV";
  EXPECT_TRUE(installer::ExtractEntry());
  EXPECT_FALSE(VolumeOpen());
  dialogs_test::Press({kcEnter});
  EXPECT_FALSE(installer::ExtractEntry());
  EXPECT_EQ(VolumeNumber(), 2);
  EXPECT_EQ(InC("VELTAV/A.TXT"), "data");
}

TEST_F(InstallerTest, VolumeNumbersOfTwoDigitsAndOtherDrives) {
  fs::create_directories(Host.Path / "b");
  setenv("DOS_DRIVE_B", (Host.Path / "b").c_str(), 1);
  dos::InitDrives();
  installer::ResetVolumeReader("B:VELTA.", 'B');
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < 11; ++i) cuts.push_back(i);
  test_support::WriteVolumes(Host.Path / "b", "0123456789X", cuts);
  for (int i = 0; i < 10; ++i) dialogs_test::Press({kcEnter});
  ReadArchive(11);
  EXPECT_EQ(Got(11), "0123456789X");
  EXPECT_EQ(VolumeNumber(), 11);
  const std::string shown = dialogs_test::Text(dialogs_test::WhileWaiting(1), 1, 4, 80);
  EXPECT_NE(shown.find("Please insert VELTA diskette #11 in drive B and press Enter."), std::string::npos);
  EXPECT_EQ(installer::DiskettePrompt(10).Str(), "Please insert VELTA diskette #10 in drive B and press Enter.");
}

TEST_F(InstallerTest, FirstVolumeMissingShowsTheMessageUntilItIsThere) {
  // The volume appears while the second message box waits; each box is
  // acknowledged with Esc, and there is no way to cancel.
  static fs::path volume;
  volume = A / "VELTA.1";
  rt::SetTickHook([] {
    dialogs_test::KeepScreen();
    const bool boxShown = pc::ScreenText().find("not a Velta diskette") != std::string::npos;
    if (boxShown && pc::headless::PendingKeys() == 1 && !fs::exists(volume)) WriteHostFile(volume, "xyz");
  });
  dialogs_test::Press({console::kcEsc, console::kcEsc});
  ReadArchive(3);
  EXPECT_EQ(Got(3), "xyz");
  for (std::size_t keysLeft : {2u, 1u}) {
    const dialogs_test::Screen box = dialogs_test::WhileWaiting(keysLeft);
    EXPECT_NE(dialogs_test::Text(box, 1, 4, 80)
                  .find("This diskette is not a Velta diskette, or is out of sequence, "
                        "incorrectly"),
              std::string::npos)
        << keysLeft;
    EXPECT_NE(dialogs_test::Text(box, 1, 5, 80)
                  .find("inserted, or defective.  Please correct the problem before "
                        "proceeding."),
              std::string::npos)
        << keysLeft;
  }
}

}  // namespace
}  // namespace installer_test
