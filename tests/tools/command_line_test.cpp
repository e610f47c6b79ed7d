// The command lines of the three programs as a user meets them: installer
// --help and --version without a screen, remover --version and its usage
// naming the host folder it would delete, and mkvolumes' one-line refusals,
// its warnings about names DOS spells otherwise and its notes about empty
// directories. Every program run for real.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TempDir;
using test_support::WriteHostFile;

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(InstallerCommandLine, HelpAndVersionWithoutAScreen) {
  TempDir t;
  // No terminal, no drives, no keys: a start of the screen would end with
  // 230 or 231, and with "Runtime error" on standard error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"bw", "--help"}, {"--help", "--version"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = RunProgram(INSTALLER, args, "", [&] { ::unsetenv("DOS_DRIVE_A"); });
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind("usage: installer [bw | mono] [sh] [nbr] [help]\n", 0), 0u) << r.Out;
    for (const char* part : {"DOS_DRIVE_A", "DOS_DRIVE_C", "printf '\\033OR\\r\\r\\r' | DOS_DRIVE_A=", "--version"})
      EXPECT_NE(r.Out.find(part), std::string::npos) << part << "\n" << r.Out;
  }
  const RunResult v = RunProgram(INSTALLER, {"--version"});
  EXPECT_EQ(v.Exit, 0);
  EXPECT_EQ(v.Out, "installer 1.0\n");
  EXPECT_EQ(v.Err, "");
  // Anything else is the installer's own business: "-h" is ignored as
  // before, and the screen starts (no keys: input ends, 230).
  const RunResult other = RunProgram(INSTALLER, {"-h"}, "", [&] { ::setenv("DOS_DRIVE_A", t.Path.c_str(), 1); });
  EXPECT_EQ(other.Exit, 230) << other.Err;
}

TEST(RemoverCommandLine, VersionAndAUsageThatNamesTheHostFolder) {
  TempDir t;
  const fs::path c = fs::canonical(t.Path);
  WriteHostFile(c / "VELTA" / "X.EXE", "x");
  auto run = [&](const std::vector<std::string>& args) {
    return RunProgram(REMOVER, args, "", [&] {
      if (::chdir(c.c_str()) != 0) std::_Exit(126);
      ::setenv("DOS_DRIVE_C", c.c_str(), 1);
    });
  };
  const RunResult v = run({"--version"});
  EXPECT_EQ(v.Exit, 0);
  EXPECT_EQ(v.Out, "remover 1.0\n");
  EXPECT_EQ(v.Err, "");
  const RunResult u = run({"--help"});
  EXPECT_EQ(u.Exit, 2);
  EXPECT_NE(u.Err.find("Deletes C:\\VELTA, here " + (c / "VELTA").string() + " (the tree \\VELTA"), std::string::npos)
      << u.Err;
  EXPECT_NE(u.Err.find("\\VELTAV"), std::string::npos) << u.Err;
  EXPECT_TRUE(fs::exists(c / "VELTA" / "X.EXE"));
}

RunResult Mkvolumes(const std::vector<std::string>& args) { return RunProgram(MKVOLUMES, args); }

TEST(MkvolumesCommandLine, ABadValueInOneLineAndWhereTheUsageIs) {
  TempDir t;
  const std::string src = (t.Path / "src").string(), out = (t.Path / "out").string();
  WriteHostFile(t.Path / "src" / "A.TXT", "a");
  struct Row {
    std::vector<std::string> Args;
    std::string Line;
  } rows[] = {
      {{"--size", "12X", src, out},
       "mkvolumes: volume size \"12X\" is neither a byte count of at least 1 nor a diskette size"},
      {{"--sise", src, out}, "mkvolumes: unknown option --sise"},
      {{"--base", "A.B", src, out}, "mkvolumes: base name \"A.B\" is not 1 to 8 letters, digits, \"_\" or \"-\""},
      {{src, out, out}, "mkvolumes: too many operands"},
      {{"--list", out, out}, "mkvolumes: too many operands"},
      {{"--verify", src, out, out}, "mkvolumes: too many operands"},
      {{src}, "mkvolumes: SOURCE_DIR and OUTPUT_DIR are needed"},
      {{"--list"}, "mkvolumes: --list takes one directory"},
      {{"--size", "1\x1B]2;X\x07"},
       "mkvolumes: volume size \"1\\x1B]2;X\\x07\" is neither a byte count of at least 1 nor a "
       "diskette size"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Line);
    const RunResult r = Mkvolumes(row.Args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, row.Line + "\nTry 'mkvolumes --help'.\n");
  }
  EXPECT_FALSE(fs::exists(out));
  const RunResult h = Mkvolumes({"--help"});
  EXPECT_EQ(h.Exit, 0);
  EXPECT_GT(Lines(h.Out), 10u);
}

TEST(MkvolumesCommandLine, NamesDosSpellsOtherwiseAndEmptyDirectories) {
  TempDir t;
  const fs::path src = t.Path / "src";
  WriteHostFile(src / "BIN" / "VELTA.EXE", "a");         // a DOS name: nothing said
  WriteHostFile(src / "docs" / "readme.txt", "b");       // lower case
  WriteHostFile(src / "LIB" / "MY FONT.FNT", "c");       // a blank
  WriteHostFile(src / "LIB" / "LONGFILENAME.TXT", "d");  // longer than 8.3
  WriteHostFile(src / "LIB" / "A.B.C", "e");             // two dots
  WriteHostFile(src / "LIB" / "X+Y.DAT", "f");           // a character DOS names do not hold
  WriteHostFile(src / "NAME1234.EXT", "g");              // 8.3 exactly: nothing said
  fs::create_directories(src / "EMPTY");
  fs::create_directories(src / "LIB" / "NONE");
  const RunResult r = Mkvolumes({src.string(), (t.Path / "out").string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err,
            "mkvolumes: warning: LIB\\A.B.C is not a DOS name (a part that is not of the 8.3 form NAME.EXT): the "
            "installer writes it as LIB\\A.B.C, whole (DOS itself would cut each part to 8.3)\n"
            "mkvolumes: warning: LIB\\LONGFILENAME.TXT is not a DOS name (a part that is not of the 8.3 form "
            "NAME.EXT): the installer writes it as LIB\\LONGFILENAME.TXT, whole (DOS itself would cut each part to "
            "8.3)\n"
            "mkvolumes: warning: LIB\\MY FONT.FNT is not a DOS name (a blank): the installer writes it as LIB\\MY "
            "FONT.FNT\n"
            "mkvolumes: warning: LIB\\X+Y.DAT is not a DOS name (a character DOS names do not hold): the installer "
            "writes it as LIB\\X+Y.DAT\n"
            "mkvolumes: warning: docs\\readme.txt is not a DOS name (lower-case letters): the installer writes it as "
            "DOCS\\README.TXT\n"
            "mkvolumes: note: EMPTY is an empty directory: not stored\n"
            "mkvolumes: note: LIB\\NONE is an empty directory: not stored\n");
  EXPECT_NE(r.Out.find("7 files"), std::string::npos) << r.Out;
}

// A set whose archive names hold terminal control bytes: listing and
// verifying it show them escaped.
TEST(MkvolumesOutput, ControlBytesOfArchiveNamesEscaped) {
  TempDir t;
  const std::string name = "\x1B]2;X\x07\x9B.TXT";
  std::string volume(1, static_cast<char>(name.size()));
  volume += name;
  volume += std::string("\x01\0\0\0", 4) + "x";
  volume += '\0';
  WriteHostFile(t.Path / "set" / "VELTA.1", volume);
  fs::create_directories(t.Path / "src");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--list", (t.Path / "set").string()}, {"--verify", (t.Path / "src").string(), (t.Path / "set").string()}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = Mkvolumes(args);
    EXPECT_NE(r.Out.find("\\x1B]2;X\\x07\\x9B.TXT"), std::string::npos) << r.Out;
    for (char c : r.Out + r.Err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.Out << r.Err;
  }
}

}  // namespace
