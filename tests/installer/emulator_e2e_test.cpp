// The installer's install in real terminal emulators, not only in tmux
// (which reads the escape sequences itself and shows its own idea of them):
// xterm and rxvt-unicode under Xvfb, with their own terminal types and
// colours, keys typed through X, and the cells that matter read from the
// window's pixels; afterwards the terminal is as it was before.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installer/e2e_support.h"
#include "tests/support/archive.h"
#include "tests/support/host.h"
#include "tests/support/xdisplay.h"

namespace {

using namespace installer_e2e;
using test_support::ArchiveBytes;
using test_support::CellLook;
using test_support::Family;
using test_support::PatternBytes;
using test_support::ReadHostFile;
using test_support::Rgb;
using test_support::Shot;
using test_support::WriteHostFile;
using test_support::WriteVolumes;

const std::vector<test_support::ArchiveEntry> kProduct = {
    {"BIN\\VELTA387.EXE", PatternBytes(3000, 1)},
    {"BIN\\VELTA287.EXE", PatternBytes(3000, 2)},
    {"BIN\\TROV387.EXE", PatternBytes(2000, 3)},
    {"LIB\\FONTS.DAT", PatternBytes(500, 4)},
    {"README.TXT", "VELTA\r\n"},
};
// The last 12 lines of its progress log, on rows 12 to 23 from column 9.
const std::vector<std::string> kLogShown = {
    "Loading C:\\VELTAV\\BIN\\VELTA.EXE",
    "Skipping C:\\VELTAV\\BIN\\VELTA287.EXE",
    "Loading C:\\VELTAV\\BIN\\TROV.EXE",
    "Creating C:\\VELTAV\\LIB...",
    "Loading C:\\VELTAV\\LIB\\FONTS.DAT",
    "Loading C:\\VELTAV\\README.TXT",
    "Renaming AUTOEXEC.BAT to AUTOEXEC.OLD",
    "Creating new AUTOEXEC.BAT",
    "Scanning old AUTOEXEC.BAT",
    "Adding Velta BIN directory to PATH",
    "Adding SET VELTALIB statement to AUTOEXEC.BAT",
    "Writing C:\\VELTAV\\LIB\\VEPRINT.INI",
};

std::string Describe(const CellLook& c) {
  return Family(c.Background) + (c.InkPixels > 0 ? " with " + std::to_string(c.InkPixels) + " " + Family(c.Ink) : "");
}

// Text from (column, row): each character shows ink of family ink on the
// background bg, each blank none.
void ExpectText(const Shot& shot, int column, int row, const std::string& text, const std::string& ink,
                const std::string& bg) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int col = column + static_cast<int>(i);
    const CellLook c = shot.Cell(col, row);
    const std::string want = bg + (text[i] == ' ' ? "" : " with " + ink);
    std::string got = Family(c.Background) + (c.InkPixels > 0 ? " with " + Family(c.Ink) : "");
    EXPECT_EQ(got, want) << "column " << col << ", row " << row << " ('" << text[i] << "' of \"" << text << "\")";
  }
}

// An emulator, with the terminal type it sets itself (empty) or another.
struct Emulator {
  std::string Emulator, TermType;
};

void PrintTo(const Emulator& e, std::ostream* os) { *os << e.Emulator << (e.TermType.empty() ? "" : " -tn " + e.TermType); }

class InstallerInEmulator : public ::testing::TestWithParam<Emulator> {
 protected:
  std::string Name() const { return GetParam().Emulator + (GetParam().TermType.empty() ? "" : "-" + GetParam().TermType); }
  Drives drives;
  std::unique_ptr<test_support::XDisplay> x;

  void SetUp() override {
    const std::string missing = test_support::InstallXTools(VELTA_SOURCE_DIR);
    if (!missing.empty()) GTEST_SKIP() << "not installed, and tools/deps could not install them: " << missing;
    x = std::make_unique<test_support::XDisplay>(drives.Root.Path);
    ASSERT_TRUE(x->Ok()) << "Xvfb did not start:\n" << ReadHostFile(drives.Root.Path / "xvfb.log");
  }
  fs::path File(const std::string& name) const { return drives.Root.Path / name; }
  // The cursor in the cell (column, row) over a second and a half: shown
  // throughout (steady), now and then (blinking), or never.
  std::string CursorIn(int column, int row, const Rgb& background) const {
    int shown = 0;
    for (int i = 0; i < 15; ++i) {
      const CellLook c = x->Screenshot().Cell(column, row);
      shown += c.InkPixels > 0 || !(c.Background == background) ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return shown == 15 ? "steady" : shown > 0 ? "blinking" : "never";
  }
  // The pictures taken go to VELTA_SHOTS_DIR as well, where it is set.
  void TearDown() override {
    const char* keep = std::getenv("VELTA_SHOTS_DIR");
    if (keep == nullptr || keep[0] == 0) return;
    for (const auto& entry : fs::directory_iterator(drives.Root.Path)) {
      if (entry.path().extension() == ".png")
        fs::copy_file(entry.path(), fs::path(keep) / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
};

// The default install from two diskettes: the settings screen, the prompt
// for the second diskette and the log at the completion prompt as they
// show, the files, and the terminal after.
TEST_P(InstallerInEmulator, DefaultInstall) {
  const std::string emulator = GetParam().Emulator;
  // Two diskettes, cut in the middle of the first file's data.
  ASSERT_EQ(WriteVolumes(drives.A, ArchiveBytes(kProduct), {1 + kProduct[0].Name.size() + 4 + 1500}), 2);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  const std::string script = File("run.sh").string();
  std::ofstream(script) << "#!/bin/sh\nunset DOS_FAULT DOS_SCREEN_DUMP\ncd '" << drives.Root.Path.string()
                        << "'\nexport DOS_DRIVE_A='" << drives.A.string() << "' DOS_DRIVE_C='" << drives.C.string()
                        << "'\necho \"$TERM\" > term\nstty -a > modes-before\ni=1\nwhile [ $i -le 24 ]; do printf "
                           "'shell%02d:%073d\\n' $i 0; i=$((i+1)); done\nprintf 'ready'\nread answer\n'" INSTALLER
                        << "'\ncode=$?\nstty -a > modes-after\necho $code > exit\nprintf 'exit=%s' $code\nexec sleep 600\n";
  ASSERT_TRUE(x->StartTerminal(emulator, script, GetParam().TermType)) << emulator << " opened no window";

  // The terminal full of the shell's text, its own colours from the
  // "ready" on row 25.
  const Shot before = x->Settled([](const Shot& s) { return s.Ok() && s.Cell(1, 25).InkPixels > 0; });
  ASSERT_TRUE(before.Ok()) << before.Width << " x " << before.Height;
  const Rgb ownBackground = before.Cell(20, 25).Background;
  const Rgb ownInk = before.Cell(1, 25).Ink;
  const std::string term = ReadHostFile(File("term"));
  SCOPED_TRACE(emulator + " with TERM=" + term);
  const std::string cursorBefore = CursorIn(6, 25, ownBackground);
  EXPECT_NE(cursorBefore, "never");
  x->Keys("Return");

  // The settings screen: the main window's blue, its frame of white blocks,
  // a label in yellow, the rest of the screen black.
  const Shot settings = x->Settled([](const Shot& s) { return Family(s.Cell(9, 4).Ink) == "yellow"; });
  EXPECT_EQ(Describe(settings.Cell(40, 15)), "blue");
  for (int row = 2; row <= 23; ++row) {
    EXPECT_EQ(Describe(settings.Cell(7, row)), "white") << "left frame, row " << row;
    EXPECT_EQ(Describe(settings.Cell(73, row)), "white") << "right frame, row " << row;
  }
  // Outside the window, where the shell's text was: black, every cell.
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (row == 25 || col <= 6 || col >= 75) {
        EXPECT_EQ(Describe(settings.Cell(col, row)), "black") << "column " << col << ", row " << row;
      }
    }
  }
  ExpectText(settings, 9, 4, "Install From Diskette Drive:", "yellow", "blue");
  ExpectText(settings, 9, 10, "Type of Coprocessor:", "yellow", "blue");
  x->SavePng(File(Name() + "-settings.png"));

  x->Keys("F3");
  // The prompt for diskette #2 in its box on rows 3 to 5, its text on row 4
  // (from column 11) on the box's colour, the settings label beside it hidden.
  const std::string asked = DisketteText(2);
  const int at = static_cast<int>((82 - asked.size()) / 2);
  const Shot prompt = x->Settled([at](const Shot& s) {
    return Family(s.Cell(at + 8, 4).Background) != "blue" && s.Cell(at, 4).InkPixels > 0 &&
           Family(s.Cell(9, 4).Ink) != "yellow";
  });
  const std::string boxColour = Family(prompt.Cell(at - 1, 4).Background);
  EXPECT_NE(boxColour, "blue");
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const CellLook c = prompt.Cell(at + static_cast<int>(i), 4);
    EXPECT_EQ(c.InkPixels > 0, asked[i] != ' ') << "column " << at + i << " ('" << asked[i] << "')";
    // "Enter" marked in black on light grey, the key to press.
    const bool marked = i + 6 >= asked.size() && i + 1 < asked.size();
    EXPECT_EQ(Family(c.Background), marked ? "light grey" : boxColour) << "column " << at + i << " ('" << asked[i] << "')";
  }
  x->Keys("Return");
  const Shot done = x->Settled([](const Shot& s) {
    return s.Cell(9, 23).InkPixels > 0 && s.Cell(8, 4).InkPixels > 0 && Family(s.Cell(9, 4).Ink) != "yellow";
  });
  for (std::size_t i = 0; i < kLogShown.size(); ++i) {
    std::string line = kLogShown[i];
    line.resize(63, ' ');
    ExpectText(done, 9, 12 + static_cast<int>(i), line, "light grey", "blue");
  }
  x->SavePng(File(Name() + "-progress.png"));
  x->Keys("Return");

  for (int i = 0; i < 400 && ReadHostFile(File("exit")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(ReadHostFile(File("exit")), "0\n");
  EXPECT_EQ(ReadHostFile(drives.C / "VELTAV" / "BIN" / "VELTA.EXE"), kProduct[0].Data);
  EXPECT_EQ(ReadHostFile(drives.C / "VELTAV" / "LIB" / "VEPRINT.INI"), kPrinterFile);

  // As before: the same modes, and the shell's line below the last screen
  // in the terminal's own colours, the cursor shown after it.
  EXPECT_EQ(ReadHostFile(File("modes-after")), ReadHostFile(File("modes-before")));
  const Shot after = x->Settled([](const Shot& s) { return s.Cell(1, 25).InkPixels > 0; });
  x->SavePng(File(Name() + "-after.png"));
  for (int col = 1; col <= 80; ++col) {
    const CellLook c = after.Cell(col, 25);
    EXPECT_TRUE(c.Background == ownBackground || col == 7) << "column " << col << ": " << Describe(c);
    if (col <= 6) {
      EXPECT_TRUE(c.InkPixels > 0 && c.Ink == ownInk) << "column " << col << ": " << Describe(c);
    } else if (col > 7) {
      EXPECT_EQ(c.InkPixels, 0) << "column " << col << ": " << Describe(c);
    }
  }
  EXPECT_EQ(CursorIn(7, 25, ownBackground), cursorBefore);
}

// A signal from outside that ends the program by itself (SIGQUIT; the
// tmux table has the others): the emulator's terminal is as before, the
// same modes, the cursor shown after the last screen as it was shown
// before the start.
TEST_P(InstallerInEmulator, AnEndingSignalGivesTheTerminalBack) {
  ASSERT_EQ(WriteVolumes(drives.A, ArchiveBytes(kProduct), {}), 1);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  const std::string script = File("run.sh").string();
  std::ofstream(script) << "#!/bin/sh\nunset DOS_FAULT DOS_SCREEN_DUMP\nulimit -c 0\ncd '" << drives.Root.Path.string()
                        << "'\nexport DOS_DRIVE_A='" << drives.A.string() << "' DOS_DRIVE_C='" << drives.C.string()
                        << "'\nstty -a > modes-before\nprintf 'ready'\nread answer\nsh -c 'echo $$ > pid; exec \"$0\"' "
                           "'" INSTALLER
                        << "'\ncode=$?\nstty -a > modes-after\necho $code > exit\nprintf 'exit=%s' $code\nexec sleep 600\n";
  ASSERT_TRUE(x->StartTerminal(GetParam().Emulator, script, GetParam().TermType)) << "no window";
  const Shot before = x->Settled([](const Shot& s) { return s.Ok() && s.Cell(1, 1).InkPixels > 0; });
  ASSERT_TRUE(before.Ok());
  const Rgb ownBackground = before.Cell(20, 1).Background;
  const std::string cursorBefore = CursorIn(6, 1, ownBackground);
  EXPECT_NE(cursorBefore, "never");
  x->Keys("Return");
  x->Settled([](const Shot& s) { return Family(s.Cell(9, 4).Ink) == "yellow"; });
  const pid_t pid = std::atoi(ReadHostFile(File("pid")).c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGQUIT), 0);

  for (int i = 0; i < 400 && ReadHostFile(File("exit")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(ReadHostFile(File("exit")), std::to_string(128 + SIGQUIT) + "\n");
  EXPECT_EQ(ReadHostFile(File("modes-after")), ReadHostFile(File("modes-before")));
  const Shot after = x->Settled([](const Shot& s) { return s.Cell(1, 25).InkPixels > 0; });
  x->SavePng(File(Name() + "-quit.png"));
  // "exit=131" on the line below the last screen, the cursor after it.
  EXPECT_EQ(CursorIn(9, 25, ownBackground), cursorBefore);
}

INSTANTIATE_TEST_SUITE_P(Emulators, InstallerInEmulator,
                         ::testing::Values(Emulator{"xterm", ""}, Emulator{"xterm", "xterm-256color"},
                                           Emulator{"urxvt", ""}),
                         [](const auto& info) {
                           std::string name = info.param.Emulator +
                                              (info.param.TermType.empty() ? "" : "_" + info.param.TermType);
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
