// The AUTOEXEC.BAT update: the old file kept as AUTOEXEC.OLD, the new one
// its copy with the BIN directory on the first PATH line (or a PATH line of
// its own) and VELTALIB set right behind it.
#include "tests/installer/installer_fixture.h"

namespace installer_test {
namespace {

// One run of the updater. Old is what AUTOEXEC.BAT holds before the call and also what
// AUTOEXEC.OLD must hold after it; New is the AUTOEXEC.BAT expected. The two must differ in each
// case, since a file that is up to date is left alone and AUTOEXEC.OLD would not be replaced.
struct AutoexecCase {
  const char* What;
  std::string Old;
  std::string New;
};

// These two lines are expected in this order, the SET right behind the PATH line. kPath stands at
// the end of the copy and only when the old file has no line that counts as a PATH line.
const std::string kSet = "SET VELTALIB=C:\\VELTAV\\LIB\r\n";
const std::string kPath = "PATH C:\\VELTAV\\BIN\r\n";

TEST_F(InstallerTest, AutoexecOldAndNew) {
  // 304 characters, so longer than 255. It stands on both sides of the PATH line to show that such
  // a line is copied whole and the lines after it are still recognised.
  const std::string longLine = "REM " + std::string(300, 'x');
  // PATH counts only with a blank or "=" behind it, and with nothing but blanks, or SET and
  // blanks, before it. The directory is added with its own ";" even after one, so "C:\DOS;"
  // becomes "C:\DOS;;C:\VELTAV\BIN". Ctrl-Z cuts the copy off: the PATH behind it is neither seen
  // nor copied, so kPath and kSet follow "ECHO", while AUTOEXEC.OLD keeps all the bytes. Lone LFs
  // come out as CR LF.
  const AutoexecCase cases[] = {
      {"the example", "ECHO OFF\r\npath c:\\dos\r\nPROMPT $P$G\r\n",
       "ECHO OFF\r\npath c:\\dos;C:\\VELTAV\\BIN\r\n" + kSet + "PROMPT $P$G\r\n"},
      {"PATH=", "PATH=C:\\DOS\r\n", "PATH=C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet},
      {"blanks, lower case, SET", "   set   path=c:\\dos\r\nREM\r\n",
       "   set   path=c:\\dos;C:\\VELTAV\\BIN\r\n" + kSet + "REM\r\n"},
      {"SET PATH with a blank", "SET PATH C:\\DOS\r\n", "SET PATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet},
      {"SET and a tab before PATH (only blanks count)", "SET\tPATH=C:\\DOS\r\n", "SET\tPATH=C:\\DOS\r\n" + kPath + kSet},
      {"PATH after SET and a character that is no blank", "SETXPATH=C:\\DOS\r\n", "SETXPATH=C:\\DOS\r\n" + kPath + kSet},
      {"no PATH lines", "PATH\r\nPATH;C:\\DOS\r\n@PATH C:\\DOS\r\n\tPATH C:\\DOS\r\nPATHS=X\r\nSETPATH=X\r\n",
       "PATH\r\nPATH;C:\\DOS\r\n@PATH C:\\DOS\r\n\tPATH C:\\DOS\r\nPATHS=X\r\nSETPATH=X\r\n" + kPath + kSet},
      {"empty file", "", kPath + kSet},
      {"PATH line last, no line end", "ECHO\r\nPATH C:\\DOS", "ECHO\r\nPATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet},
      {"PATH ending with ;", "PATH C:\\DOS;\r\n", "PATH C:\\DOS;;C:\\VELTAV\\BIN\r\n" + kSet},
      {"only the first PATH line", "PATH A\r\nPATH B\r\n", "PATH A;C:\\VELTAV\\BIN\r\n" + kSet + "PATH B\r\n"},
      {"Ctrl-Z ends the file", "ECHO\r\n\x1aPATH C:\\DOS\r\n", "ECHO\r\n" + kPath + kSet},
      {"lone LF ends a line", "ECHO\nPATH C:\\DOS\nCLS\n", "ECHO\r\nPATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet + "CLS\r\n"},
      {"a line of 300 characters", longLine + "\r\nPATH X\r\n" + longLine + "\r\n",
       longLine + "\r\nPATH X;C:\\VELTAV\\BIN\r\n" + kSet + longLine + "\r\n"},
      {"a line of 255 characters", std::string(255, 'y') + "\r\n", std::string(255, 'y') + "\r\n" + kPath + kSet},
  };
  for (const AutoexecCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteHostFile(C / "AUTOEXEC.BAT", c.Old);
    // An AUTOEXEC.OLD is there already, so each case also shows that it is replaced and does not
    // stop the rename.
    WriteHostFile(C / "AUTOEXEC.OLD", "an older copy");
    installer::UpdateAutoexec('C', "C:\\VELTAV");
    EXPECT_EQ(InC("AUTOEXEC.BAT"), c.New);
    EXPECT_EQ(InC("AUTOEXEC.OLD"), c.Old);
  }
}

TEST_F(InstallerTest, AutoexecLogWithAndWithoutAPathLine) {
  WriteHostFile(C / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Renaming AUTOEXEC.BAT to AUTOEXEC.OLD", "Creating new AUTOEXEC.BAT",
                                                  "Scanning old AUTOEXEC.BAT", "Adding Velta BIN directory to PATH",
                                                  "Adding SET VELTALIB statement to AUTOEXEC.BAT"}));
  installer::ResetProgressLog();
  // Put back without the installer's lines; the file left by the first run would be up to date and
  // log no added statement.
  WriteHostFile(C / "AUTOEXEC.BAT", "ECHO\r\n");
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  const std::vector<std::string> log = LogLines();
  // The SET VELTALIB message comes last, so the PATH message is the one before it.
  EXPECT_EQ(log[log.size() - 2], "Adding PATH statement to AUTOEXEC.BAT");
}

// With no AUTOEXEC.BAT there is nothing to rename or scan, so an AUTOEXEC.OLD already there must
// survive and neither step may show in the log.
TEST_F(InstallerTest, DriveWithoutAutoexecGetsOneAndKeepsItsOldCopy) {
  WriteHostFile(C / "AUTOEXEC.OLD", "the user's own, from before");
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  EXPECT_EQ(InC("AUTOEXEC.BAT"), kPath + kSet);
  EXPECT_EQ(InC("AUTOEXEC.OLD"), "the user's own, from before");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Creating new AUTOEXEC.BAT", "Adding PATH statement to AUTOEXEC.BAT",
                                                  "Adding SET VELTALIB statement to AUTOEXEC.BAT"}));
}

TEST_F(InstallerTest, AutoexecOnAnotherDriveAndARootTarget) {
  fs::create_directories(Host.Path / "d");
  // Must be set before InitDrives, so that drive D stands for this folder when the update runs.
  setenv("DOS_DRIVE_D", (Host.Path / "d").c_str(), 1);
  dos::InitDrives();
  WriteHostFile(Host.Path / "d" / "AUTOEXEC.BAT", "path d:\\bin\r\n");
  installer::UpdateAutoexec('D', "C:\\");
  // The target "C:\" ends in a backslash already, so BIN and LIB are joined to it without a second
  // one: "C:\BIN", not "C:\\BIN".
  EXPECT_EQ(ReadHostFile(Host.Path / "d" / "AUTOEXEC.BAT"), "path d:\\bin;C:\\BIN\r\nSET VELTALIB=C:\\LIB\r\n");
  // The drive letter alone chooses whose AUTOEXEC.BAT is updated; a target on C does not create
  // one there.
  EXPECT_FALSE(fs::exists(C / "AUTOEXEC.BAT"));
}

// Installed again: a PATH line that holds Dir\BIN already is copied as it
// is (names compared as DOS does, a trailing "\" ignored), and every line
// that sets VELTALIB gives way to the new one.
TEST_F(InstallerTest, AutoexecInstalledAgain) {
  // Entries of the path are compared whole: neither BINX nor VELTAV alone stands for VELTAV\BIN.
  // The new SET goes behind the PATH line, not where an old one stood. VELTALIBS is another name,
  // and "SET VELTALIB" with nothing behind it sets nothing, so both lines stay.
  const AutoexecCase cases[] = {
      {"BIN on the path in another spelling", "PATH c:\\dos;c:\\veltav\\bin\\\r\nREM\r\n",
       "PATH c:\\dos;c:\\veltav\\bin\\\r\n" + kSet + "REM\r\n"},
      {"BIN among others, blanks around it", "SET PATH=C:\\VELTAV\\BIN ;C:\\DOS\r\n",
       "SET PATH=C:\\VELTAV\\BIN ;C:\\DOS\r\n" + kSet},
      {"a longer name is another directory", "PATH C:\\VELTAV\\BINX;C:\\VELTAV\r\n",
       "PATH C:\\VELTAV\\BINX;C:\\VELTAV;C:\\VELTAV\\BIN\r\n" + kSet},
      {"VELTALIB lines before and after the PATH line",
       "set   veltalib=c:\\old\\lib\r\nPATH C:\\DOS\r\n  SET VELTALIB C:\\X\r\nSET VELTALIBS=1\r\nSET VELTALIB\r\n",
       "PATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet + "SET VELTALIBS=1\r\nSET VELTALIB\r\n"},
      {"VELTALIB lines without a PATH line", "SET VELTALIB=C:\\A\r\nECHO\r\n", "ECHO\r\n" + kPath + kSet},
  };
  for (const AutoexecCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteHostFile(C / "AUTOEXEC.BAT", c.Old);
    WriteHostFile(C / "AUTOEXEC.OLD", "an older copy");
    installer::UpdateAutoexec('C', "C:\\VELTAV");
    EXPECT_EQ(InC("AUTOEXEC.BAT"), c.New);
    // The VELTALIB lines dropped from the new file are still in the old copy.
    EXPECT_EQ(InC("AUTOEXEC.OLD"), c.Old);
  }
}

TEST_F(InstallerTest, AutoexecUpToDateIsLeftAloneAndSaysSo) {
  const std::string upToDate = "ECHO\r\nPATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet + "CLS\r\n";
  WriteHostFile(C / "AUTOEXEC.BAT", upToDate);
  // Must stay as it is: a rename here would put the installer's own result over the user's
  // original.
  WriteHostFile(C / "AUTOEXEC.OLD", "the user's own, from before");
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  EXPECT_EQ(InC("AUTOEXEC.BAT"), upToDate);
  EXPECT_EQ(InC("AUTOEXEC.OLD"), "the user's own, from before");
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"Scanning old AUTOEXEC.BAT", "Skipping AUTOEXEC.BAT, already up to date"}));

  // The same lines with another line end are another file: it is written.
  installer::ResetProgressLog();
  WriteHostFile(C / "AUTOEXEC.BAT", "ECHO\nPATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet);
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  // Only the line end after ECHO changes; the PATH line is copied as it is, and the SET line is
  // still there just once.
  EXPECT_EQ(InC("AUTOEXEC.BAT"), "ECHO\r\nPATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet);
  // The old SET line, equal to the new one, is replaced without a "Removing" message.
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"Renaming AUTOEXEC.BAT to AUTOEXEC.OLD", "Creating new AUTOEXEC.BAT",
                                      "Scanning old AUTOEXEC.BAT", "Skipping Velta BIN directory, already in PATH",
                                      "Adding SET VELTALIB statement to AUTOEXEC.BAT"}));

  installer::ResetProgressLog();
  WriteHostFile(C / "AUTOEXEC.BAT", "PATH C:\\DOS\r\nSET VELTALIB=C:\\OTHER\\LIB\r\n");
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  // The old SET line has another value and stands after the PATH line, so its removal is logged
  // after the new statement was added.
  EXPECT_EQ(LogLines().back(), "Removing old SET VELTALIB statement");
}

// The temporary files of a run that was killed go at the next run's start.
TEST_F(InstallerTest, AutoexecLeftoversOfAKilledRunAreRemoved) {
  WriteHostFile(C / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  // Both leftovers hold cut-off text that differs from the real file, so any reuse of them would
  // show in the two comparisons below.
  WriteHostFile(C / "AUTOEXEC.NE$", "PATH C:\\D");
  WriteHostFile(C / "AUTOEXEC.OL$", "PAT");
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  EXPECT_EQ(InC("AUTOEXEC.BAT"), "PATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet);
  EXPECT_EQ(InC("AUTOEXEC.OLD"), "PATH C:\\DOS\r\n");
  EXPECT_FALSE(fs::exists(C / "AUTOEXEC.NE$"));
  EXPECT_FALSE(fs::exists(C / "AUTOEXEC.OL$"));
}

// A read-only AUTOEXEC.BAT is updated as any other (the rename that kept it
// as AUTOEXEC.OLD never looked at the attribute).
TEST_F(InstallerTest, AutoexecReadOnlyIsUpdatedAsBefore) {
  WriteHostFile(C / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  // Taken away only after the file is written, for the test itself needs write access to fill it.
  fs::permissions(C / "AUTOEXEC.BAT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  installer::UpdateAutoexec('C', "C:\\VELTAV");
  EXPECT_EQ(InC("AUTOEXEC.BAT"), "PATH C:\\DOS;C:\\VELTAV\\BIN\r\n" + kSet);
  EXPECT_EQ(InC("AUTOEXEC.OLD"), "PATH C:\\DOS\r\n");
}

// The two line tests on their own, without files or drives. Both take a line without its line end.
TEST(AutoexecLines, PathLineHoldsAndVeltaLibLines) {
  EXPECT_TRUE(installer::PathLineHolds("PATH=C:\\A;c:\\velta\\bin", "C:\\VELTA\\BIN"));
  // One trailing backslash is ignored, and the empty entry after the last ";" does no harm.
  EXPECT_TRUE(installer::PathLineHolds("  set  path C:\\VELTA\\BIN\\;", "C:\\VELTA\\BIN"));
  // The trailing backslash is ignored on the directory asked for as well.
  EXPECT_TRUE(installer::PathLineHolds("PATH C:\\BIN", "C:\\BIN\\"));
  EXPECT_FALSE(installer::PathLineHolds("PATH C:\\VELTA", "C:\\VELTA\\BIN"));
  EXPECT_FALSE(installer::PathLineHolds("REM PATH C:\\VELTA\\BIN", "C:\\VELTA\\BIN"));
  // Two backslashes end this entry; only one is ignored, so the names still differ.
  EXPECT_FALSE(installer::PathLineHolds("PATH C:\\VELTA\\BIN\\\\", "C:\\VELTA\\BIN"));
  EXPECT_TRUE(installer::IsVeltaLibLine("   set   veltalib=x"));
  EXPECT_TRUE(installer::IsVeltaLibLine("SET VELTALIB x"));
  // A blank or "=" must follow the name.
  EXPECT_FALSE(installer::IsVeltaLibLine("SET VELTALIB"));
  EXPECT_FALSE(installer::IsVeltaLibLine("SETVELTALIB=x"));
  // As with PATH lines, a tab is no blank, so the line is not recognised.
  EXPECT_FALSE(installer::IsVeltaLibLine("\tSET VELTALIB=x"));
}

}  // namespace
}  // namespace installer_test
