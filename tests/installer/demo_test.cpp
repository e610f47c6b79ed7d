// The README's unattended example, run as the README writes it: its command
// block goes to sh in a stand-in for the repository's root (build/ is this
// build, tools/ and sample/ the source tree's), and what it prints and leaves on drive C
// must be what the README says, byte for byte.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadHostFile;
using test_support::RunProgram;
using test_support::TempDir;

const fs::path kSource = VELTA_SOURCE_DIR;

// The indented blocks of the README's section "### Unattended", in order,
// each as its lines without the indent.
std::vector<std::string> UnattendedBlocks() {
  std::istringstream readme(ReadHostFile(kSource / "README.md"));
  std::vector<std::string> blocks;
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("#", 0) == 0) {
      if (inSection) break;
      inSection = line == "### Unattended";
      continue;
    }
    if (!inSection) continue;
    const bool indented = line.rfind("    ", 0) == 0;
    if (indented && !inBlock) blocks.emplace_back();
    if (indented) blocks.back() += line.substr(4) + "\n";
    inBlock = indented;
  }
  return blocks;
}

std::string WithCrLf(const std::string& lines) {
  std::string out;
  for (char ch : lines) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// Every regular file below root, by its path relative to root.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadHostFile(entry.path());
  }
  return files;
}

TEST(ReadmeUnattendedExample, InstallsTheSampleOverThreeVolumesAndEndsWithZero) {
  const std::vector<std::string> blocks = UnattendedBlocks();
  // The commands, what they print, the new AUTOEXEC.BAT.
  ASSERT_EQ(blocks.size(), 3u) << "README.md: the section \"### Unattended\" has changed its shape";
  const std::string& script = blocks[0];
  ASSERT_NE(script.find("build/installer/installer"), std::string::npos) << script;

  TempDir root("velta-readme-root");
  TempDir tmp("velta-readme-tmp");
  fs::create_directory_symlink(VELTA_BINARY_DIR, root.Path / "build");
  fs::create_directory_symlink(kSource / "tools", root.Path / "tools");
  fs::create_directory_symlink(kSource / "sample", root.Path / "sample");
  const test_support::RunResult run = RunProgram("/bin/sh", {"-c", script}, "", [&] {
    if (::chdir(root.Path.c_str()) != 0) ::_exit(126);
    ::setenv("TMPDIR", tmp.Path.c_str(), 1);
  });

  // mktemp -d made the one folder below TMPDIR.
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(tmp.Path)) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u) << run.Out << run.Err;
  const fs::path d = made[0];

  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  // The README shows its own mktemp folder; the run prints this one.
  const std::string printed = std::regex_replace(blocks[1], std::regex("/tmp/tmp\\.[A-Za-z0-9]+"), d.string());
  EXPECT_EQ(run.Out, printed);

  // Three volumes, so that both Enters of the key script answer a diskette
  // prompt and the last one the completion prompt.
  std::vector<std::string> volumes;
  for (const auto& entry : fs::directory_iterator(d / "a")) volumes.push_back(entry.path().filename().string());
  std::sort(volumes.begin(), volumes.end());
  EXPECT_EQ(volumes, (std::vector<std::string>{"VELTA.1", "VELTA.2", "VELTA.3"}));

  const fs::path sample = kSource / "sample";
  const auto fromSample = [&](const char* name) { return ReadHostFile(sample / name); };
  const std::map<std::string, std::string> expected = {
      {"AUTOEXEC.BAT", WithCrLf(blocks[2])},
      {"AUTOEXEC.OLD", "@ECHO OFF\r\nPATH C:\\DOS\r\n"},
      {"VELTAV/BIN/TROV.EXE", fromSample("BIN/TROV387.EXE")},
      {"VELTAV/BIN/VELTA.EXE", fromSample("BIN/VELTA387.EXE")},
      {"VELTAV/BIN/VELTADIT.EXE", fromSample("BIN/VELTADIT.EXE")},
      {"VELTAV/DOC/EXAMPLES/DEMO1.VEL", fromSample("DOC/EXAMPLES/DEMO1.VEL")},
      {"VELTAV/DOC/EXAMPLES/DEMO2.VEL", fromSample("DOC/EXAMPLES/DEMO2.VEL")},
      {"VELTAV/DOC/INSTALL.TXT", fromSample("DOC/INSTALL.TXT")},
      {"VELTAV/DOC/README.TXT", fromSample("DOC/README.TXT")},
      {"VELTAV/LIB/DRIVERS/EPSONFX.DRV", fromSample("LIB/DRIVERS/EPSONFX.DRV")},
      {"VELTAV/LIB/DRIVERS/HPLJ.DRV", fromSample("LIB/DRIVERS/HPLJ.DRV")},
      {"VELTAV/LIB/DRIVERS/POSTSCR.DRV", fromSample("LIB/DRIVERS/POSTSCR.DRV")},
      {"VELTAV/LIB/EMPTY.DAT", ""},
      {"VELTAV/LIB/FONTS/BOLD.FNT", fromSample("LIB/FONTS/BOLD.FNT")},
      {"VELTAV/LIB/FONTS/STANDARD.FNT", fromSample("LIB/FONTS/STANDARD.FNT")},
      {"VELTAV/LIB/VELTA.HLP", fromSample("LIB/VELTA.HLP")},
      {"VELTAV/LIB/VEPRINT.INI", "epson9\r\nLPT1\r\n"},
  };
  const std::map<std::string, std::string> installed = FilesBelow(d / "c");
  // Names first, so that a missing or extra file shows by name.
  std::vector<std::string> expectedNames, installedNames;
  for (const auto& [name, bytes] : expected) expectedNames.push_back(name);
  for (const auto& [name, bytes] : installed) installedNames.push_back(name);
  ASSERT_EQ(installedNames, expectedNames);
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(installed.at(name) == bytes)
        << name << ": " << installed.at(name).size() << " bytes, expected " << bytes.size();
  }
}

}  // namespace
