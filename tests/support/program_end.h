// The program's end made catchable for tests and fuzzers: while a
// CatchProgramEnd lives, rt::Halt and rt::RunError (FailInstall,
// CancelInstall, Esc in the settings form, a failed checked operation, the
// keys running out) run the exit chain and then throw ProgramEnd instead of
// ending the process, so that one run's end is not the end of the test.
#pragma once

#include "platform/rt/runtime.h"

namespace test_support {

struct ProgramEnd {
  int Code = 0;
  bool RunError = false;  // rt::RunError: the program would write "Runtime error N"
};

struct CatchProgramEnd {
  CatchProgramEnd() {
    rt::SetEndHook([](int code, bool runError) { throw ProgramEnd{code, runError}; });
  }
  ~CatchProgramEnd() { rt::SetEndHook(nullptr); }
  CatchProgramEnd(const CatchProgramEnd&) = delete;
  CatchProgramEnd& operator=(const CatchProgramEnd&) = delete;
};

}  // namespace test_support
