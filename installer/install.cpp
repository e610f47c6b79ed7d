// The installation sequence: from the settings form to the completion
// prompt, and the two ways of ending early.
#include <new>
#include <string>

#include "console/console.h"
#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace installer {

InstallSettings Settings;
BoundedText<6> CoprocessorCode;
std::unique_ptr<CopyBlock> CopyBuffer;

BoundedText<6> CoprocessorCodeOf(std::string_view coprocessor) {
  if (coprocessor == "80387") return "387";
  if (coprocessor == "80287") return "287";
  if (coprocessor == "WEITEK") return "167";
  return coprocessor;
}

void FailInstall(const BoundedText<255>& message) {
  dialogs::ShowMessage(message);
  console::CloseWindow();
  rt::Halt(1);
}

void CancelInstall() { FailInstall("The installation was cancelled by the user."); }

void WritePrinterConfiguration() {
  const std::string path = TargetPath("LIB\\VEPRINT.INI");
  MakeDirectories(path);
  LogProgress("Writing " + path);
  dos::TextFile file;
  if (dos::CreateText(path, file)) FailInstall("The Velta hardcopy configuration file could not be created.");
  rt::Check(dos::WriteLine(file, Settings.DeviceType), "write", path);
  rt::Check(dos::WriteLine(file, Settings.DevicePort), "write", path);
  rt::Check(dos::CloseText(file), "close", path);
}

void RunInstallation(std::string_view baseName) {
  const BoundedText<63> base = baseName;
  RunSettingsForm();

  Settings.Coprocessor = CoprocessorCodeOf(Settings.Coprocessor);
  CoprocessorCode = Settings.Coprocessor;

  BoundedText<63> volumeBase = Settings.InstallDisk;
  volumeBase.Append(':');
  volumeBase.Append(base);
  volumeBase.Append('.');
  ResetVolumeReader(volumeBase, Settings.InstallDisk.Empty() ? 'A' : Settings.InstallDisk[0]);
  ResetProgressLog();

  CopyBuffer.reset(new (std::nothrow) CopyBlock);
  if (!CopyBuffer) rt::RunError(rt::reHeapOverflow);
  while (ExtractEntry()) {
  }
  CopyBuffer.reset();
  CloseVolume();

  if (Settings.ModifyAuto) UpdateAutoexec(Settings.AutoDrive[0], Settings.InstallDir);
  WritePrinterConfiguration();

  (void)dialogs::AskEnterEsc(6, 3, "The installation was completed.  Please reboot your computer now.");
  console::CloseWindow();
  rt::Halt(0);
}

}  // namespace installer
