// The platform start without a screen: run time, drives, fault settings.
#include "platform/start.h"

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/host_causes.h"
#include "platform/rt/runtime.h"

namespace platform {

void Start(int argc, char** argv) {
  rt::InitRuntime(argc, argv);
  dos::InitDrives();
  std::string dosPath;
  if (dos::HostToDosPath(rt::ParamStr(0), dosPath)) rt::SetProgramPath(dosPath);
  rt::SetPathNamer(&dos::FullDosPath);
  rt::SetHostNamer(&dos::HostPathOf);
  dos::InitFaultsFromEnvironment();
}

}  // namespace platform
