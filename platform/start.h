// The platform start: every program, and every test fixture that runs the
// program's code in-process, starts the platform through one of these two
// routines first, never through the parts one by one.
//
// The order is fixed: the run time (signals, exit chain), the DOS drives and
// the fault settings (DOS_FAULT), then, for a program with a screen, the
// platform console. The layers above start after it (for the installer:
// installer::StartUserInterface). A start in the wrong order stops the
// program at once: the platform console started before the run time, or the
// console layer or a key read before the platform console, aborts with a
// line on standard error that names the missing start.
#pragma once

#include "platform/pc/pc.h"

namespace platform {

// The run time with the program's arguments, then the drives and the fault
// settings; gives the run time the program's DOS path (ParamStr(0)) and the
// full DOS path for its error line. For a program without a screen (the
// remover) and for tests of the DOS layer and the run time. (platform)
void Start(int argc, char** argv);

// Start, then the platform console on backend: Backend::Auto (the terminal)
// for the programs, Backend::Headless for the test fixtures and fuzzers.
// (platform_pc)
void StartWithConsole(int argc, char** argv, pc::Backend backend);

}  // namespace platform
