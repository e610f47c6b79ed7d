// Entry extraction: names, the coprocessor variants, the directories made
// on the way and the data copied through the one buffer.
#include "tests/installer/installer_fixture.h"

namespace installer_test {
namespace {

using test_support::ArchiveBytes;
using test_support::ArchiveEntry;
using test_support::PatternBytes;

// Drives the installer's entry extraction against archives built in memory and checks the files
// and log lines left under a host directory that stands for drive C. A test puts settings into the
// global installer::Installation, lays the archive out as volumes, then calls ExtractEntry until
// it returns false. The settings must be in place before that loop, since the target directory and
// the coprocessor code decide each path while entries are extracted.
class ExtractTest : public InstallerTest {
 protected:
  // Installs the whole archive from one volume.
  void Install(const std::vector<ArchiveEntry>& entries) {
    Volumes(ArchiveBytes(entries), {});
    while (installer::ExtractEntry()) {
    }
  }
};

// One stored name, the coprocessor code in force and the file expected from the pair.
struct VariantCase {
  const char* Stored;
  const char* Code;
  const char* Installed;  // below C:\VELTAV; nullptr: skipped
};

TEST_F(ExtractTest, VariantsOfTheChosenCoprocessorOnly) {
  const VariantCase cases[] = {
      {"BIN\\VELTA387.EXE", "387", "BIN/VELTA.EXE"},
      {"BIN\\VELTA287.EXE", "387", nullptr},
      {"BIN\\VELTA167.EXE", "167", "BIN/VELTA.EXE"},
      {"BIN\\TROV287.EXE", "287", "BIN/TROV.EXE"},
      {"BIN\\TROV387.EXE", "287", nullptr},
      {"BIN\\VELTADIT.EXE", "387", "BIN/VELTADIT.EXE"},  // not a variant
      {"BIN\\VELTA387.ABC", "387", "BIN/VELTA.EXE"},     // the end is not examined
      {"BIN\\TROV167.XYZ", "387", nullptr},
      {"BIN\\VELTA387.EXEX", "287", "BIN/VELTA387.EXEX"},  // 17 characters
      {"BIN\\VELTA38.EXE", "287", "BIN/VELTA38.EXE"},      // 15 characters
      {"BIN\\TROV38.EXE", "387", "BIN/TROV38.EXE"},        // 14 characters
      {"BIN\\TROV387.EXEX", "287", "BIN/TROV387.EXEX"},    // 16 characters
      {"bin\\velta287.exe", "387", "BIN/VELTA287.EXE"},    // case counts (made in upper case)
      {".\\BIN\\TROV287.EXE", "387", nullptr},             // normalised first
      {"./BIN\\VELTA387.EXE", "387", "BIN/VELTA.EXE"},
      // Each rule alone, for both families: the prefix, the case of the
      // code, the end not examined, and "DIT" an ordinary name of the main
      // family only.
      {"LIB\\VELTA387.EXE", "387", "LIB/VELTA387.EXE"},
      {"LIB\\TROV387.EXE", "387", "LIB/TROV387.EXE"},
      {"bin\\trov287.exe", "387", "BIN/TROV287.EXE"},
      {"BIN\\TROV287.ABC", "287", "BIN/TROV.EXE"},
      {"BIN\\TROVDIT.EXE", "387", nullptr},
      {"BIN\\VELTAdit.EXE", "387", nullptr},
      {"BIN\\VELTA167.EXE", "167", "BIN/VELTA.EXE"},
      {"BIN\\TROV167.EXE", "167", "BIN/TROV.EXE"},
      {"BIN\\TROV167.EXE", "387", nullptr},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    test_support::RemoveHostTree(C / "VELTAV");
    fs::create_directories(C);
    installer::ResetVolumeReader("A:VELTA.", 'A');
    installer::Installation.CoprocessorCode = c.Code;
    Install({{c.Stored, "content"}});
    if (c.Installed != nullptr) {
      EXPECT_EQ(InC(std::string("VELTAV/") + c.Installed), "content");
    } else {
      EXPECT_FALSE(fs::exists(C / "VELTAV")) << "a skipped entry creates nothing";
    }
  }
}

TEST_F(ExtractTest, LogOfDirectoriesLoadsAndSkips) {
  Install({{".\\BIN\\VELTA387.EXE", "a"}, {"BIN\\VELTA287.EXE", "b"}, {"BIN\\VELTADIT.EXE", "c"}});
  // A loaded variant is logged under its installed name, but a skipped one under its stored name
  // with the digits kept.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Creating C:\\VELTAV...",
                            "Creating C:\\VELTAV\\BIN...",
                            "Loading C:\\VELTAV\\BIN\\VELTA.EXE",
                            "Skipping C:\\VELTAV\\BIN\\VELTA287.EXE",
                            "Loading C:\\VELTAV\\BIN\\VELTADIT.EXE",
                        }));
}

TEST_F(ExtractTest, OnlyTheFirstDotSlashGoes) {
  // "./LIB/X": the remaining "/" is passed on; LIB is then no directory of
  // the path, so only the target directory is made.
  fs::create_directories(C / "VELTAV" / "LIB");
  // One prefix is removed from each name, so ".\.\Y" becomes ".\Y" and the log still shows the
  // second dot.
  Install({{"./LIB/X", "x"}, {".\\.\\Y", "y"}});
  EXPECT_EQ(InC("VELTAV/LIB/X"), "x");
  EXPECT_EQ(InC("VELTAV/Y"), "y");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Loading C:\\VELTAV\\LIB/X", "Loading C:\\VELTAV\\.\\Y"}));
}

TEST_F(ExtractTest, DataOfEverySizeByteForByte) {
  // One chunk of the buffer's size, one byte more, a size that spans several
  // volumes, and an empty file that replaces a longer one.
  WriteHostFile(C / "VELTAV" / "EMPTY.DAT", "old content");
  const std::vector<ArchiveEntry> entries = {{"ONE.BIN", PatternBytes(32768, 1)},
                                             {"TWO.BIN", PatternBytes(32769, 2)},
                                             {"BIG.BIN", PatternBytes(100000, 3)},
                                             {"EMPTY.DAT", ""}};
  const std::string stream = ArchiveBytes(entries);
  // The three cuts give four volumes: the first falls inside TWO.BIN, the other two inside
  // BIG.BIN.
  Volumes(stream, {40000, 90000, 150000});
  // One Enter for each change of volume, queued beforehand because the extraction loop does not
  // return to the test while it waits for a disk.
  for (int i = 0; i < 3; ++i) dialogs_test::Press({console::kcEnter});
  while (installer::ExtractEntry()) {
  }
  for (const ArchiveEntry& e : entries) EXPECT_EQ(InC("VELTAV/" + e.Name), e.Data) << e.Name;
  // The size is asked of the file system itself, so old content that was not truncated would show.
  EXPECT_TRUE(fs::is_empty(C / "VELTAV" / "EMPTY.DAT"));
}

TEST_F(ExtractTest, DirectoriesQueriedOutermostFirstAndExistingOnesUsed) {
  fs::create_directories(C / "VELTAV" / "LIB");
  WriteHostFile(C / "VELTAV" / "LIB" / "KEEP.TXT", "kept");
  // LIB already exists and gets no "Creating" line; FONTS is made for the first entry and reused
  // silently by the second.
  Install({{"LIB\\FONTS\\A.FNT", "a"}, {"LIB\\FONTS\\DEEP\\B.FNT", "b"}});
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Creating C:\\VELTAV\\LIB\\FONTS...",
                            "Loading C:\\VELTAV\\LIB\\FONTS\\A.FNT",
                            "Creating C:\\VELTAV\\LIB\\FONTS\\DEEP...",
                            "Loading C:\\VELTAV\\LIB\\FONTS\\DEEP\\B.FNT",
                        }));
  EXPECT_EQ(InC("VELTAV/LIB/KEEP.TXT"), "kept");
}

// Where the entry's own directory stands, nothing above it is made; where a
// "." or ".." part leads back up, or something else stands in the way, the
// directories are gone through from the top as ever.
TEST_F(ExtractTest, DirectoriesAboveADotPartOrAFileAreStillGoneThrough) {
  struct Case {
    const char* InstallDir;
    std::vector<std::string> Existing;  // below C:, made before
    std::vector<std::string> Log;
    const char* Installed;  // below C:
  };
  const Case cases[] = {
      {"C:\\VELTAV", {"VELTAV/BIN"}, {"Loading C:\\VELTAV\\BIN\\A"}, "VELTAV/BIN/A"},
      {"C:\\NEW\\..\\VELTAV",
       {"VELTAV/BIN"},
       {"Creating C:\\NEW...", "Loading C:\\NEW\\..\\VELTAV\\BIN\\A"},
       "VELTAV/BIN/A"},
      {"C:\\VELTAV\\.", {"VELTAV/BIN"}, {"Loading C:\\VELTAV\\.\\BIN\\A"}, "VELTAV/BIN/A"},
      {"C:\\NEW\\.", {}, {"Creating C:\\NEW...", "Creating C:\\NEW\\.\\BIN...", "Loading C:\\NEW\\.\\BIN\\A"}, "NEW/BIN/A"},
      {"C:\\VELTAV", {"VELTAV"}, {"Creating C:\\VELTAV\\BIN...", "Loading C:\\VELTAV\\BIN\\A"}, "VELTAV/BIN/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.InstallDir);
    test_support::RemoveHostTree(C / "VELTAV");
    test_support::RemoveHostTree(C / "NEW");
    for (const std::string& dir : c.Existing) fs::create_directories(C / dir);
    installer::ResetVolumeReader("A:VELTA.", 'A');
    installer::Installation.Settings.InstallDir = c.InstallDir;
    Install({{"BIN\\A", "a"}});
    // The case's own lines are the last ones of the log.
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), c.Log.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.Log.size()), lines.end()), c.Log);
    EXPECT_EQ(InC(c.Installed), "a");
  }
}

TEST_F(ExtractTest, TargetAtADrivesRootHasOneSeparator) {
  // This directory already ends in a separator, so adding another before "BIN" would give
  // "C:\\BIN" in the log.
  installer::Installation.Settings.InstallDir = "C:\\";
  Install({{"BIN\\VELTA387.EXE", "v"}});
  EXPECT_EQ(InC("BIN/VELTA.EXE"), "v");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Creating C:\\BIN...", "Loading C:\\BIN\\VELTA.EXE"}));
  // Called after the log has been compared, so its own lines do not disturb that check; the
  // printer file has to follow the same root rule.
  installer::WritePrinterConfiguration();
  EXPECT_EQ(InC("LIB/VEPRINT.INI"), "epson9\r\nLPT1\r\n");
}

// The path is made in the room it already has: a part given as a view of
// that very path, longer or shorter than the result, still joins right.
TEST(JoinPath, IntoAPathThatHoldsOneOfItsParts) {
  std::string path = "C:\\VELTAV";
  installer::JoinPathInto(path, path, "BIN");
  EXPECT_EQ(path, "C:\\VELTAV\\BIN");
  installer::JoinPathInto(path, "D:\\", path);
  EXPECT_EQ(path, "D:\\C:\\VELTAV\\BIN");
  installer::JoinPathInto(path, std::string_view(path).substr(0, 3), std::string_view(path).substr(3, 2));
  EXPECT_EQ(path, "D:\\C:");
  installer::JoinPathInto(path, "", "A");
  EXPECT_EQ(path, "\\A");
}

TEST_F(ExtractTest, LongTargetPathsAreWrittenWholeAndOnlyTheLogLineIsCut) {
  installer::Installation.Settings.InstallDir = "C:\\VELTAPRODUCT";
  const std::string name = "LIB\\" + std::string(20, 'D') + "\\" + std::string(37, 'F');  // 63
  Install({{name, "deep"}});
  EXPECT_EQ(InC("VELTAPRODUCT/LIB/" + std::string(20, 'D') + "/" + std::string(37, 'F')), "deep");
  // The full line has 86 characters, 78 of them the path, so the cut at 63 falls inside the path
  // while the file above keeps its whole name.
  const std::string loading = "Loading C:\\VELTAPRODUCT\\" + name;
  EXPECT_EQ(LogLines().back(), loading.substr(0, 63));
}

TEST_F(ExtractTest, PrinterConfigurationReplacesAnOldOneAndMakesItsDirectories) {
  installer::Installation.Settings.DeviceType = "postscript";
  installer::Installation.Settings.DevicePort = "COM2";
  installer::WritePrinterConfiguration();
  WriteHostFile(C / "VELTAV" / "LIB" / "VEPRINT.INI", "a much longer old configuration\r\n");
  installer::WritePrinterConfiguration();
  EXPECT_EQ(InC("VELTAV/LIB/VEPRINT.INI"), "postscript\r\nCOM2\r\n");
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"Creating C:\\VELTAV...", "Creating C:\\VELTAV\\LIB...",
                                      "Writing C:\\VELTAV\\LIB\\VEPRINT.INI", "Writing C:\\VELTAV\\LIB\\VEPRINT.INI"}));
}

}  // namespace
}  // namespace installer_test
