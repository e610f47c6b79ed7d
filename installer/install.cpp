// The installation sequence: from the settings form to the completion
// prompt, and the two ways of ending early.
#include <new>
#include <string>

#include "console/console.h"
#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/rt/runtime.h"

namespace installer {

InstallationState Installation;

BoundedText<6> CoprocessorCodeOf(std::string_view coprocessor) {
  if (coprocessor == "80387") return "387";
  if (coprocessor == "80287") return "287";
  if (coprocessor == "WEITEK") return "167";
  // A text that is already a code, such as "387", passes through unchanged.
  return coprocessor;
}

void StartUserInterface() {
  console::InitScreen();
  console::InitWindows();
  console::InitKeyboard();
  dialogs::InitHelp();
  dialogs::InitMenus();
  forms::InitForms();
}

void FailInstall(const BoundedText<255>& message) {
  dialogs::ShowMessage(message);
  console::CloseWindow();
  rt::Halt(1);
}

void CancelInstall() { FailInstall("The installation was cancelled by the user."); }

char DriveOfPath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return console::UpperCase(path[0]);
  return dos::CurrentDrive();
}

void ClaimDrive(char drive) {
  drive = console::UpperCase(drive);
  if (drive < 'A' || drive > 'Z') return;
  bool& claimed = Installation.DrivesClaimed[static_cast<std::size_t>(drive - 'A')];
  if (claimed) return;
  const std::error_code ec = dos::LockDrive(drive);
  if (ec == dos::errLockViolation) {
    FailInstall(std::string("Another installation is running on drive ") + drive +
                ".\\Please wait until it has finished, then start this one again.");
  }
  // Any other failure (a drive that is not there) shows at the write itself.
  claimed = !ec;
}

void WritePrinterConfiguration() {
  const std::string path = TargetPath("LIB\\VEPRINT.INI");
  // The archive need not have created LIB, so the directory is made before the file.
  MakeDirectories(path);
  LogProgress("Writing " + path);
  dos::TextFile file;
  if (dos::CreateText(path, file)) FailInstall("The Velta hardcopy configuration file could not be created.");
  rt::Check(dos::WriteLine(file, Installation.Settings.DeviceType), "write", path);
  rt::Check(dos::WriteLine(file, Installation.Settings.DevicePort), "write", path);
  rt::Check(dos::CloseText(file), "close", path);
}

void FlushInstalledFiles() {
  char failed = 0;
  const std::error_code ec = dos::SyncWrites(failed);
  rt::Check(ec, "flush", std::string{failed, ':', '\\'});
}

void RunInstallation(std::string_view baseName) {
  const BoundedText<63> base = baseName;
  RunSettingsForm();
  InstallSettings& settings = Installation.Settings;

  settings.Coprocessor = CoprocessorCodeOf(settings.Coprocessor);
  Installation.CoprocessorCode = settings.Coprocessor;

  BoundedText<63> volumeBase = settings.InstallDisk;
  volumeBase.Append(':');
  volumeBase.Append(base);
  volumeBase.Append('.');
  ResetVolumeReader(volumeBase, settings.InstallDisk.Empty() ? 'A' : settings.InstallDisk[0]);
  ResetProgressLog();

  Installation.CopyBuffer.reset(new (std::nothrow) CopyBlock);
  if (!Installation.CopyBuffer) rt::RunError(rt::reHeapOverflow);
  while (ExtractEntry()) {
  }
  Installation.CopyBuffer.reset();
  CloseVolume();

  if (settings.ModifyAuto) UpdateAutoexec(settings.AutoDrive[0], settings.InstallDir);
  WritePrinterConfiguration();
  FlushInstalledFiles();

  (void)dialogs::AskEnterEsc(6, 3, "The installation was completed.  Please reboot your computer now.");
  console::CloseWindow();
  rt::Halt(0);
}

}  // namespace installer
