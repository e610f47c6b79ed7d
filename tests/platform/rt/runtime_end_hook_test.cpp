// The test-only end hook: Halt and RunError call it after the exit chain,
// in place of ending the process; a hook that returns lets the process end
// as before.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/rt/runtime.h"
#include "platform/start.h"
#include "tests/support/program_end.h"

namespace {

using test_support::CatchProgramEnd;
using test_support::ProgramEnd;

std::string Events;
rt::ExitProc Kept = nullptr;

void RecordingExit() {
  rt::SetExitProc(Kept);
  Events += "exit chain;";
}

void Start() {
  char arg0[] = "prog";
  char* argv[] = {arg0, nullptr};
  platform::Start(1, argv);
  Events.clear();
  Kept = rt::GetExitProc();
  rt::SetExitProc(RecordingExit);
}

TEST(RuntimeEndHook, EveryWayOutRunsTheChainThenReachesTheHook) {
  struct Case {
    const char* What;
    void (*End)();
    int Code;
    bool RunError;
  };
  const Case cases[] = {
      {"Halt", [] { rt::Halt(7); }, 7, false},
      {"Halt 0", [] { rt::Halt(0); }, 0, false},
      {"RunError", [] { rt::RunError(rt::reInputEnded); }, 230, true},
      {"a failed check", [] { rt::Check(dos::errPathNotFound); }, 3, true},
  };
  CatchProgramEnd catching;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Start();
    testing::internal::CaptureStderr();
    try {
      c.End();
      ADD_FAILURE() << "returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.Code, c.Code);
      EXPECT_EQ(end.RunError, c.RunError);
      EXPECT_EQ(Events, "exit chain;");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no run-time error line while caught";
    // The next run starts afresh: its chain runs again.
    Start();
    EXPECT_THROW(rt::Halt(1), ProgramEnd);
    EXPECT_EQ(Events, "exit chain;");
  }
}

TEST(RuntimeEndHookDeath, WithoutTheHookOrWhenItReturnsTheProcessEndsAsBefore) {
  EXPECT_EXIT(
      {
        Start();
        rt::SetEndHook([](int, bool) {});
        rt::RunError(5);
      },
      testing::ExitedWithCode(5), "Runtime error 5\n$");
  EXPECT_EXIT(
      {
        { CatchProgramEnd catching; }
        Start();
        rt::Halt(4);
      },
      testing::ExitedWithCode(4), "^$");
}

}  // namespace
