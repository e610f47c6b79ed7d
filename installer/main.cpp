#include "installer/installer.h"
#include "platform/pc.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  rt::InitRuntime(argc, argv);
  pc::InitPc();
  installer::StartUserInterface();
  installer::RunInstallation("VELTA");
}
