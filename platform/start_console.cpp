// The platform start of a program with a screen.
#include "platform/pc/pc.h"
#include "platform/start.h"

namespace platform {

void StartWithConsole(int argc, char** argv, pc::Backend backend) {
  Start(argc, argv);
  pc::InitPc(backend);
}

}  // namespace platform
