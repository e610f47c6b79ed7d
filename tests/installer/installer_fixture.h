// A fresh installer for every test: the headless console with the dialogs
// and the form engine in start-up order, drive A (the diskettes) and drive C
// (the hard disk) mapped onto temporary host directories, the working
// directory at C's root, the main window open and CopyBuffer allocated.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "forms/forms.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "tests/support/dialogs_fixture.h"
#include "tests/support/archive.h"
#include "tests/support/host.h"

namespace installer_test {

namespace fs = std::filesystem;
using test_support::ReadHostFile;
using test_support::WriteHostFile;

class InstallerTest : public dialogs_test::DialogsTest {
 protected:
  test_support::TempDir Host{"velta-installer"};
  fs::path A = Host.Path / "a";
  fs::path C = Host.Path / "c";
  std::string OldCwd;

  void SetUp() override {
    DialogsTest::SetUp();
    forms::InitForms();
    fs::create_directories(A);
    fs::create_directories(C);
    char cwd[PATH_MAX];
    OldCwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    for (char x = 'A'; x <= 'Z'; ++x) unsetenv((std::string("DOS_DRIVE_") + x).c_str());
    setenv("DOS_DRIVE_A", A.c_str(), 1);
    setenv("DOS_DRIVE_C", C.c_str(), 1);
    if (chdir(C.c_str()) != 0) std::abort();
    dos::InitDrives();
    dos::ClearFaults();

    installer::Installation.Settings = installer::InstallSettings{};
    installer::Installation.CoprocessorCode = "387";
    installer::ResetVolumeReader("A:VELTA.", 'A');
    installer::ResetProgressLog();
    installer::Installation.CopyBuffer = std::make_unique<installer::CopyBlock>();
    console::OpenWindow(9, 2, 63, 22, 15, 1);
  }
  void TearDown() override {
    installer::CloseVolume();
    installer::Installation.CopyBuffer.reset();
    if (chdir(OldCwd.c_str()) != 0) std::abort();
    dos::InitDrives();
    DialogsTest::TearDown();
  }

  // Screen row y of the main window's interior row, columns 9 to 71.
  static std::string MainRow(const dialogs_test::Screen& s, int row) { return dialogs_test::Text(s, 9, row + 1, 63); }
  static std::string MainRow(int row) { return MainRow(dialogs_test::Now(), row); }

  // The log as shown: rows 11 to 22 with trailing blanks removed, the
  // empty ones left out.
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (int row = 11; row <= 22; ++row) {
      std::string text = MainRow(row);
      text.erase(text.find_last_not_of(' ') + 1);
      if (!text.empty()) lines.push_back(text);
    }
    return lines;
  }

  void Volumes(const std::string& stream, const std::vector<std::size_t>& cuts) {
    test_support::WriteVolumes(A, stream, cuts);
  }

  std::string InC(const std::string& rel) const { return ReadHostFile(C / rel); }
};

}  // namespace installer_test
