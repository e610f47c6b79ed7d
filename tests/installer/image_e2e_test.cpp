// The installer run for real from diskette images: the sample product packed
// by mkvolumes into three 360K volumes, each copied onto a 360K image made by
// mkfs.fat and mcopy, or written as the images VELTA.1.IMG .. VELTA.3.IMG by
// mkvolumes --images; drive A mapped to the list of the three. What it
// installs must be what it installs from the folder of volumes, byte for byte.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/installer/e2e_support.h"
#include "tests/support/host.h"

namespace {

using namespace installer_e2e;
using test_support::RunProgram;

bool ToolsThere() { return std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") == 0; }

const std::string kKeys = "\033OR\r\r\r";  // F3, Enter at prompts #2 and #3, Enter at the completion

// The sample's volumes in dir/vol and their images dir/V1.IMG .. V3.IMG;
// false when a tool failed.
bool MakeImages(const fs::path& dir) {
  const fs::path vol = dir / "vol";
  if (RunProgram(MKVOLUMES, {"--size", "360K", VELTA_SOURCE_DIR "/sample", vol.string()}).Exit != 0) return false;
  for (int v = 1; v <= 3; ++v) {
    const std::string img = (dir / ("V" + std::to_string(v) + ".IMG")).string();
    const std::string cmd =
        "MTOOLS_SKIP_CHECK=1 mkfs.fat -C '" + img + "' 360 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" +
        (vol / ("VELTA." + std::to_string(v))).string() + "' ::VELTA." + std::to_string(v) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  return true;
}

std::string ImageList(const fs::path& dir) {
  return (dir / "V1.IMG").string() + ":" + (dir / "V2.IMG").string() + ":" + (dir / "V3.IMG").string();
}

// The sample's volumes in dir/vol and the images that mkvolumes --images
// makes of it in dir/dist; false when a run failed or did not give three.
bool MakeToolImages(const fs::path& dir) {
  const std::string sample = VELTA_SOURCE_DIR "/sample";
  if (RunProgram(MKVOLUMES, {"--size", "360K", sample, (dir / "vol").string()}).Exit != 0) return false;
  if (RunProgram(MKVOLUMES, {"--images", "--size", "360K", sample, (dir / "dist").string()}).Exit != 0) return false;
  return fs::exists(dir / "dist" / "VELTA.3.IMG") && !fs::exists(dir / "dist" / "VELTA.4.IMG");
}

// The images of MakeToolImages, as below prefix ("dist/" from dir).
std::string ToolImageList(const std::string& prefix) {
  return prefix + "VELTA.1.IMG:" + prefix + "VELTA.2.IMG:" + prefix + "VELTA.3.IMG";
}

// An unattended install from drive A mapped to a; drive C's tree afterwards.
Tree InstallUnattended(const std::string& a, int& exit, std::string& err) {
  Drives drives;
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  const test_support::RunResult run = RunProgram(INSTALLER, {}, kKeys, [&] {
    if (::chdir(drives.Root.Path.c_str()) != 0) std::_Exit(126);
    ::setenv("DOS_DRIVE_A", a.c_str(), 1);
    ::setenv("DOS_DRIVE_C", drives.C.c_str(), 1);
    ::unsetenv("DOS_FAULT");
  });
  exit = run.Exit;
  err = run.Err;
  return ReadTree(drives.C);
}

// Unattended installs from the folder dir/vol and from the images: the same
// files, byte for byte.
void ExpectTheSameInstall(const fs::path& dir, const std::string& images) {
  int exit = -1;
  std::string err;
  const Tree fromFolder = InstallUnattended((dir / "vol").string(), exit, err);
  ASSERT_EQ(exit, 0) << err;
  ASSERT_NE(fromFolder.count("VELTAV/BIN/VELTA.EXE"), 0u);
  const Tree fromImages = InstallUnattended(images, exit, err);
  EXPECT_EQ(exit, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(TreeDifference(fromFolder, fromImages), "");
}

TEST(InstallerFromImages, UnattendedInstallsTheSameFilesAsFromTheFolder) {
  if (!ToolsThere()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
  TempDir dir("velta-images");
  ASSERT_TRUE(MakeImages(dir.Path));
  ExpectTheSameInstall(dir.Path, ImageList(dir.Path));
}

TEST(InstallerFromImages, UnattendedFromTheImagesOfMkvolumes) {
  TempDir dir("velta-images");
  ASSERT_TRUE(MakeToolImages(dir.Path));
  ExpectTheSameInstall(dir.Path, ToolImageList((dir.Path / "dist").string() + "/"));
}

// In a terminal: the prompts for diskettes #2 and #3 come as from the folder;
// the second image missing at first is a wrong diskette (the program's own
// message, then the prompt again) until it is there.
class ImagesInTmux : public InstallerInTmux, public ::testing::WithParamInterface<const char*> {
 protected:
  // From the prompt for diskette #3: Enter there and at the completion; the
  // program ends with 0, having installed what fromFolder holds.
  void FinishFromDiskette3(const Tree& fromFolder) {
    Settled(DisketteText(3));
    Keys("Enter");
    Settled(kCompleted);
    Keys("Enter");
    EXPECT_EQ(ExitCode(), 0) << tmux->Screen();
    EXPECT_EQ(TreeDifference(fromFolder, ReadTree(drives.C)), "");
  }
};

TEST_P(ImagesInTmux, InstallsFromThreeImagesWithThePrompts) {
  if (!ToolsThere()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
  const fs::path dir = drives.Root.Path / "images";
  ASSERT_TRUE(MakeImages(dir));
  int exit = -1;
  std::string err;
  const Tree fromFolder = InstallUnattended((dir / "vol").string(), exit, err);
  ASSERT_EQ(exit, 0) << err;
  fs::rename(dir / "V2.IMG", dir / "V2.AWAY");
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  StartCommand(GetParam(), 25, "'" INSTALLER "'", ImageList(dir));
  Settled("VELTA Installation Facility");
  Keys("F3");
  Settled(DisketteText(2));
  Keys("Enter");
  Settled("This diskette is not a Velta diskette");
  Keys("Escape");
  Without("This diskette is not a Velta diskette");
  Settled(DisketteText(2));
  fs::rename(dir / "V2.AWAY", dir / "V2.IMG");
  Keys("Enter");
  FinishFromDiskette3(fromFolder);
}

// In a terminal, from the images of mkvolumes named relative to the
// current directory, as a user types them.
TEST_P(ImagesInTmux, InstallsFromTheImagesOfMkvolumes) {
  ASSERT_TRUE(MakeToolImages(drives.Root.Path));
  int exit = -1;
  std::string err;
  const Tree fromFolder = InstallUnattended((drives.Root.Path / "vol").string(), exit, err);
  ASSERT_EQ(exit, 0) << err;
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  StartCommand(GetParam(), 25, "'" INSTALLER "'", ToolImageList("dist/"));
  Settled("VELTA Installation Facility");
  Keys("F3");
  Settled(DisketteText(2));
  Keys("Enter");
  FinishFromDiskette3(fromFolder);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ImagesInTmux, ::testing::Values("xterm-256color", "screen"), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

}  // namespace
