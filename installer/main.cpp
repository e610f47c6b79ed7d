/*
 * Answers --help or --version at once; otherwise starts platform, then screen, then installation.
 */
#include "installer/installer.h"
#include "platform/start.h"

int main(int argc, char** argv) {
  if (installer::AnswerUsage(argc, argv)) return 0;
  platform::StartWithConsole(argc, argv, pc::Backend::Auto);
  installer::StartUserInterface();
  installer::RunInstallation("VELTA");
}
