#include "console/console.h"
#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "installer/installer.h"
#include "platform/pc.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  rt::InitRuntime(argc, argv);
  pc::InitPc();
  console::InitScreen();
  console::InitWindows();
  console::InitKeyboard();
  dialogs::InitHelp();
  dialogs::InitMenus();
  forms::InitForms();
  installer::RunInstallation("VELTA");
}
