// The installer run for real in tmux, with drive A mapped to a folder of
// volumes and drive C to a folder that plays the hard disk: reading the
// screen and typing as a user does, on several terminal types.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installer/e2e_product.h"
#include "tests/installer/e2e_support.h"
#include "tests/support/archive.h"
#include "tests/support/host.h"

namespace {

using namespace installer_e2e;
using test_support::ArchiveBytes;
using test_support::ReadHostFile;
using test_support::WriteHostFile;
using test_support::WriteVolumes;

// Rows 11 to 22 of the main window, screen rows 12 to 23 from column 9, show
// the last 12 of the lines logged so far, the newest at the bottom, each
// across the window's 63 columns; the rows above the first line stay blank.
void ExpectLog(const Cells& screen, const std::vector<std::string>& log, std::size_t logged) {
  for (std::size_t i = 0; i < 12; ++i) {
    const std::size_t shownBack = 11 - i;  // lines logged after the one on this row
    const std::string want = logged > shownBack ? log[logged - 1 - shownBack] : "";
    EXPECT_EQ(screen.At(9, static_cast<int>(12 + i), 63), Padded(want, 63))
        << "screen row " << 12 + i << " after " << logged << " lines\n"
        << screen.Text;
  }
}

class DefaultInstallInTmux : public InstallerInTmux, public ::testing::WithParamInterface<const char*> {};

// Accepts the form with F3, answers every diskette prompt and the completion
// prompt with Enter; on the way the prompts stand where they belong and the
// log shows what was done so far.
TEST_P(DefaultInstallInTmux, OverFiveVolumes) {
  WriteProductVolumes(drives.A);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  Start(GetParam());
  Settled("VELTA Installation Facility");
  Keys("F3");
  for (const DiskettePrompt& prompt : kProductPrompts) {
    SCOPED_TRACE("diskette #" + std::to_string(prompt.Volume));
    const std::string text = DisketteText(prompt.Volume);
    const Cells screen = Settled(text);
    // The box's left frame edge at column (82 - length) div 2 - 2, its top
    // frame edge on row 3: the text two columns and one row inside.
    EXPECT_EQ(screen.At(static_cast<int>((82 - text.size()) / 2 - 2 + 2), 4, text.size()), text) << screen.Text;
    ExpectLog(screen, kDefaultLog, prompt.Logged);
    Keys("Enter");
  }
  const Cells done = Settled(kCompleted);
  EXPECT_EQ(done.At(8, 4, kCompleted.size()), kCompleted) << done.Text;  // the box's corner at column 6, row 3
  ExpectLog(done, kDefaultLog, kDefaultLog.size());
  Keys("Enter");
  EXPECT_EQ(ExitCode(), 0) << tmux->Screen();
  EXPECT_EQ(TreeDifference(Installed("387"), ReadTree(drives.C)), "");
}

INSTANTIATE_TEST_SUITE_P(Terminals, DefaultInstallInTmux, ::testing::Values("tmux-256color", "xterm-256color", "screen"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST_F(InstallerInTmux, CoprocessorChosenWithF2InstallsItsVariants) {
  ASSERT_EQ(WriteVolumes(drives.A, ArchiveBytes(kProduct), {}), 1);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  Start("xterm-256color");
  Settled("VELTA Installation Facility");
  Keys("Enter Enter Enter Enter Enter Enter F2");  // to the coprocessor, and its list
  // The list opens below the field's first cell (screen column 39, row 10):
  // its items from column 41 of row 12.
  const Cells menu = Settled("WEITEK");
  EXPECT_EQ(menu.At(41, 12, 6), "80287 ") << menu.Text;
  EXPECT_EQ(menu.At(41, 14, 6), "WEITEK") << menu.Text;
  Keys("W");  // its hot letter chooses it
  const Cells chosen = Without("80287");
  EXPECT_EQ(chosen.At(39, 10, 6), "WEITEK") << chosen.Text;
  Keys("Enter");
  Settled(kCompleted);
  Keys("Enter");
  EXPECT_EQ(ExitCode(), 0) << tmux->Screen();
  EXPECT_EQ(TreeDifference(Installed("167"), ReadTree(drives.C)), "");
}

// Two values wrong at once: the first in the order of the checks is shown
// beside its field, and the user is put back there; the second shows only
// once the first is right.
TEST_F(InstallerInTmux, CrossFieldChecksOneAtATime) {
  ASSERT_EQ(WriteVolumes(drives.A, ArchiveBytes(kProduct), {}), 1);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  Start("screen");
  Settled("VELTA Installation Facility");
  Keys("Enter Enter C-h");  // to the device type, cleared
  Type("EPSON9");
  Keys("Enter C-h");  // to the port, cleared
  Type("LPT");
  Keys("F3");

  const std::string typeMessage = "This is not a valid device type.";
  const std::string portMessage = "This is not a valid device port.";
  Cells screen = Settled(typeMessage);
  // The field at screen column 39, row 6: the marker to its left, the box's
  // text from row 8, centred under column 41.
  EXPECT_EQ(screen.At(38, 6, 1), "►") << screen.Text;
  EXPECT_EQ(screen.At(25, 8, typeMessage.size()), typeMessage) << screen.Text;
  EXPECT_EQ(screen.Text.find(portMessage), std::string::npos) << screen.Text;
  Keys("Escape");
  screen = Without(typeMessage);
  EXPECT_EQ(Cursor(), "39,6 shown");
  EXPECT_EQ(screen.At(38, 6, 11), " EPSON9    ") << screen.Text;

  Keys("C-h");
  Type("epson9");
  Keys("F3");
  screen = Settled(portMessage);
  EXPECT_EQ(screen.At(38, 7, 1), "►") << screen.Text;
  EXPECT_EQ(screen.At(25, 9, portMessage.size()), portMessage) << screen.Text;
  Keys("Escape");
  Without(portMessage);
  EXPECT_EQ(Cursor(), "39,7 shown");

  Keys("C-h");
  Type("LPT1");
  Keys("F3");
  Settled(kCompleted);
  Keys("Enter");
  EXPECT_EQ(ExitCode(), 0) << tmux->Screen();
  EXPECT_EQ(ReadHostFile(drives.C / "VELTAV" / "LIB" / "VEPRINT.INI"), kPrinterFile);
}

TEST_F(InstallerInTmux, EscAtADiskettePromptCancels) {
  WriteProductVolumes(drives.A);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  Start("tmux-256color");
  Settled("VELTA Installation Facility");
  Keys("F3");
  Settled(DisketteText(2));
  Keys("Escape");
  const Cells screen = Settled("The installation was cancelled by the user.");
  EXPECT_NE(screen.Text.find("Press Esc to acknowledge."), std::string::npos) << screen.Text;
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 1) << tmux->Screen();
  // The first file was created; its first block, which reaches into the
  // second volume, was never written.
  EXPECT_EQ(TreeDifference(Join({kUserDisk, {{"VELTAV/", ""}, {"VELTAV/BIN/", ""}, {"VELTAV/BIN/VELTA.EXE", ""}}}),
                           ReadTree(drives.C)),
            "");
}

// On a terminal of 24 lines the whole form is there (row 25 holds only the
// main window's shadow); Esc in the form ends the program without a trace on
// the disk.
TEST_F(InstallerInTmux, EscInTheFormWritesNothing) {
  WriteProductVolumes(drives.A);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  Start("tmux-256color", 24);
  Settled("VELTA Installation Facility");
  EXPECT_NE(tmux->Screen().find("Type of Coprocessor:"), std::string::npos) << tmux->Screen();
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 1) << tmux->Screen();
  EXPECT_EQ(TreeDifference(kUserDisk, ReadTree(drives.C)), "");
}

// Without the first diskette the wrong-diskette box comes again after every
// Esc (it rings each time it opens); once the volume is there the
// installation goes on, and Esc at the completion prompt still ends it well.
TEST_F(InstallerInTmux, FirstVolumeMissingUntilItAppears) {
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  Start("xterm-256color");
  Settled("VELTA Installation Facility");
  Keys("F3");
  const std::string line1 = "This diskette is not a Velta diskette, or is out of sequence, incorrectly";
  const std::string line2 = "inserted, or defective.  Please correct the problem before proceeding.";
  const Cells screen = Settled(line1);
  EXPECT_NE(screen.Text.find(line2), std::string::npos) << screen.Text;
  const int first = Bells(1);
  ASSERT_GE(first, 1);
  for (int again = 1; again <= 2; ++again) {
    Keys("Escape");
    EXPECT_EQ(Bells(first + again), first + again);
    Settled(line1);
  }
  ASSERT_EQ(WriteVolumes(drives.A, ArchiveBytes(kProduct), {}), 1);
  Keys("Escape");
  Settled(kCompleted);
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0) << tmux->Screen();
  EXPECT_EQ(TreeDifference(Installed("387"), ReadTree(drives.C)), "");
}

}  // namespace
