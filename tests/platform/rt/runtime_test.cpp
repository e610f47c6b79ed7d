// The program run time: arguments, the exit chain on every way out,
// checked operations and their "Runtime error" line, signals.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/rt/runtime.h"
#include "platform/start.h"
#include "tests/platform/dos/drive_fixture.h"

namespace {

using ::testing::ExitedWithCode;

// Writable arrays, because argv is made of char* and not of const char*. The count of 3 given to
// platform::Start takes in the program's name but not the closing nullptr.
// ArgumentsAndTheProgramsOwnPath checks for these very words, so a change here has to be made
// there too.
char Arg0[] = "prog";
char Arg1[] = "bw";
char Arg2[] = "two words";
char* Argv[] = {Arg0, Arg1, Arg2, nullptr};

// Called inside the EXPECT_EXIT statements, which run in a child process: the run time starts
// afresh in that child, and what it sets up there is gone when the child ends.
void StartRuntime() { platform::Start(3, Argv); }

// What each procedure found installed when it joined. JoinChain fills both, and the exit
// procedures put them back.
rt::ExitProc SavedFirst = nullptr;
rt::ExitProc SavedSecond = nullptr;

// The former procedure goes back in before anything else is done: the chain goes on with whatever
// is installed when this one returns.
void FirstExit() {
  rt::SetExitProc(SavedFirst);
  std::fprintf(stderr, "first exit procedure\n");
}
void SecondExit() {
  rt::SetExitProc(SavedSecond);
  std::fprintf(stderr, "second exit procedure\n");
}
// SavedSecond is FirstExit here. It has to be installed before the inner Halt, or that Halt would
// find HaltingExit itself still at the head of the chain.
void HaltingExit() {
  rt::SetExitProc(SavedSecond);
  rt::Halt(9);
}

// Needs a started run time. FirstExit joins first, so the second GetExitProc returns FirstExit and
// the procedure given here becomes the head: at the end it runs, then FirstExit, then whatever was
// installed before.
void JoinChain(rt::ExitProc second = SecondExit) {
  SavedFirst = rt::GetExitProc();
  rt::SetExitProc(FirstExit);
  SavedSecond = rt::GetExitProc();
  rt::SetExitProc(second);
}

TEST(RuntimeDeath, HaltRunsTheChainLastJoinedFirst) {
  // The closing $ makes the first procedure's line the last output, so a Halt that added an error
  // line, or ran a procedure again afterwards, would fail the match.
  EXPECT_EXIT(
      {
        StartRuntime();
        JoinChain();
        rt::Halt(7);
      },
      ExitedWithCode(7), "second exit procedure\nfirst exit procedure\n$");
}

// The inner Halt(9) takes over the exit code from Halt(3), and FirstExit still gets its turn
// although HaltingExit never returns.
TEST(RuntimeDeath, HaltInsideAnExitProcedureFinishesTheChain) {
  EXPECT_EXIT(
      {
        StartRuntime();
        JoinChain(HaltingExit);
        rt::Halt(3);
      },
      ExitedWithCode(9), "first exit procedure");
}

// Leaves by std::exit and not by rt::Halt, so the chain must also hang on the ordinary end of a
// process.
TEST(RuntimeDeath, NormalExitRunsTheChain) {
  EXPECT_EXIT(
      {
        StartRuntime();
        JoinChain();
        std::exit(0);
      },
      ExitedWithCode(0), "second exit procedure\nfirst exit procedure");
}

TEST(RuntimeDeath, FailedCheckedOperationReportsAndExitsWithItsCode) {
  // The directory VELTA does not exist in the tree, which makes the code 3 (path not found) and
  // not 2 (file not found). The error line must come after the exit procedures' output.
  DriveTree t;
  EXPECT_EXIT(
      {
        StartRuntime();
        JoinChain();
        rt::Check(dos::Delete("C:\\VELTA\\NOFILE"));
      },
      ExitedWithCode(3), "first exit procedure\nRuntime error 3\n$");
  // No JoinChain in this case, so the error line must be the whole of the output, as ^ and $
  // demand.
  t.File("c/RO");
  t.ReadOnly("c/RO");
  EXPECT_EXIT(
      {
        StartRuntime();
        rt::Check(dos::Delete("C:\\RO"));
      },
      ExitedWithCode(5), "^Runtime error 5\n$");
  // The file was never opened: the write is refused with code 103, and Check ends the program with
  // it.
  EXPECT_EXIT(
      {
        StartRuntime();
        dos::File f;
        std::size_t n = 0;
        rt::Check(dos::Write(f, "x", 1, n));
      },
      ExitedWithCode(103), "Runtime error 103");
  // A clear code goes on.
  EXPECT_EXIT(
      {
        StartRuntime();
        rt::Check({});
        rt::Halt(0);
      },
      ExitedWithCode(0), "^$");
}

// The error line as a regular expression that matches it exactly.
std::string Literal(const std::string& text) {
  std::string r;
  for (char c : text) {
    // DOS paths are full of characters with a meaning in a regular expression: C:\RO (delete)
    // becomes C:\\RO \(delete\). Unescaped, the parentheses would form a group and the dots would
    // match other characters too.
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) r += '\\';
    r += c;
  }
  return r;
}

TEST(RuntimeDeath, ErrorLineNamesTheOperationThePathAndTheMeaning) {
  DriveTree t;
  t.File("c/RO");
  t.ReadOnly("c/RO");
  t.Dir("c/WORK/SUB");
  struct Case {
    const char* What;
    // A plain function pointer, so the lambdas can't capture: they repeat their paths as literals.
    // Line and After are built in the test itself and can therefore use the tree's host paths.
    void (*Fail)();
    int Code;
    std::string Line;
    std::string After;  // the lines after it: the host path, the host causes
  };
  const Case cases[] = {
      {"a path from the root gets the drive", [] { rt::Check(dos::Delete("\\RO"), "delete", "\\RO"); }, 5,
       "Runtime error 5 at C:\\RO: access denied (delete)", "Host path of C:\\RO: " + t.P("c/RO") + "\n"},
      {"a relative path gets the current directory, \"..\" resolved",
       [] {
         // The change of directory happens in the child, so the cases after this one still start
         // from the tree's own directory. InitDrives runs again after it because StartRuntime has
         // already run by then; abort ends the child by a signal, which no expected exit code
         // matches.
         if (chdir("WORK") != 0) std::abort();
         dos::InitDrives();
         rt::Check(dos::Delete("SUB\\..\\NOFILE"), "delete", "SUB\\..\\NOFILE");
       },
       2, "Runtime error 2 at C:\\WORK\\NOFILE: file not found (delete)",
       "Host path of C:\\WORK\\NOFILE: " + t.P("c/WORK/NOFILE") + "\n"},
      {"another drive, \"/\" separators, \"..\" at the root; the missing directories as they would be made",
       [] { rt::Check(dos::RemoveDir("d:/../NOPE/./MISSING"), "remove directory", "d:/../NOPE/./MISSING"); }, 3,
       "Runtime error 3 at D:\\NOPE\\MISSING: path not found (remove directory)",
       "Host path of D:\\NOPE\\MISSING: " + t.P("d/NOPE/MISSING") + "\n"},
      {"an invalid drive: no host path, its cause",
       [] {
         dos::File f;
         rt::Check(dos::OpenRead("Q:X.DAT", f), "open", "Q:X.DAT");
       },
       15, "Runtime error 15 at Q:X.DAT: invalid drive (open)",
       "Drive Q: is not mapped: set DOS_DRIVE_Q to a folder for drive Q: (or choose a drive that is mapped).\n"},
      {"a run-time code", [] { rt::RunError(rt::reDiskWrite, "write", "C:\\OUT.DAT"); }, 101,
       "Runtime error 101 at C:\\OUT.DAT: disk write error (write)", "Host path of C:\\OUT.DAT: " + t.P("c/OUT.DAT") + "\n"},
      {"control bytes and bytes that are not UTF-8 escaped, UTF-8 kept",
       [] { rt::RunError(rt::reDiskWrite, "write", "C:\\\x1B]2;X\x07\xC2\x9B\xFF\xC3\xA9.DAT"); }, 101,
       "Runtime error 101 at C:\\\\x1B]2;X\\x07\\xC2\\x9B\\xFF\xC3\xA9.DAT: disk write error (write)",
       "Host path of C:\\\\x1B]2;X\\x07\\xC2\\x9B\\xFF\xC3\xA9.DAT: " + t.P("c/\\x1B]2;X\\x07\\xC2\\x9B\\xFF\xC3\xA9.DAT") +
           "\n"},
  };
  // The pattern is anchored at both ends and covers the whole output: both exit procedures, the
  // error line, then the lines after it. Anything extra or out of order fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EXIT(
        {
          StartRuntime();
          JoinChain();
          c.Fail();
        },
        ExitedWithCode(c.Code),
        "^second exit procedure\nfirst exit procedure\n" + Literal(c.Line) + "\n" + Literal(c.After) + "$");
  }
  // A clear code goes on.
  EXPECT_EXIT(
      {
        StartRuntime();
        rt::Check({}, "delete", "\\RO");
        rt::Halt(0);
      },
      ExitedWithCode(0), "^$");
}

TEST(RuntimeDeath, FaultsFromTheEnvironmentEndTheProgram) {
  DriveTree t;
  // Set before the child starts, which inherits the environment. The write of "ab" passes, and the
  // second one, "cd", fails with 29.
  setenv("DOS_FAULT", "write:2:29", 1);
  EXPECT_EXIT(
      {
        StartRuntime();
        dos::File f;
        rt::Check(dos::Create("C:\\OUT.DAT", f));
        std::size_t n = 0;
        rt::Check(dos::Write(f, "ab", 2, n));
        rt::Check(dos::Write(f, "cd", 2, n));
        rt::Halt(0);
      },
      ExitedWithCode(29), "Runtime error 29");
  // A fault with code 0 on the first write must still end the program, here with 101, the code of
  // a disk write error.
  setenv("DOS_FAULT", "write:1:0", 1);
  EXPECT_EXIT(
      {
        StartRuntime();
        dos::TextFile text;
        rt::Check(dos::CreateText("C:\\OUT.TXT", text));
        rt::Check(dos::WriteLine(text, "line"));
        rt::Halt(0);
      },
      ExitedWithCode(101), "Runtime error 101");
  // Removed again so that tests run later in this process don't inherit the fault. The first
  // child's file is still in the tree: it holds the write that passed and nothing of the one that
  // failed.
  unsetenv("DOS_FAULT");
  EXPECT_EQ(t.Read("c/OUT.DAT"), "ab");
}

TEST(RuntimeDeath, TerminatingSignalsEndThroughTheChain) {
  DriveTree t;
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The exit code follows the shell's convention: 143 for SIGTERM (15), 129 for SIGHUP (1). One
    // "still running" would break the pattern, so the signal must take effect no later than the
    // first GetAttributes.
    EXPECT_EXIT(
        {
          StartRuntime();
          JoinChain();
          std::raise(sig);
          // Work made of file calls notices the signal at its next call.
          for (int i = 0; i < 3; ++i) {
            uint8_t attr = 0;
            dos::Ignore(dos::GetAttributes("C:\\X", attr));  // only its signal poll counts
            std::fprintf(stderr, "still running\n");
          }
          rt::Halt(0);
        },
        ExitedWithCode(128 + sig), "^second exit procedure\nfirst exit procedure\n$");
  }
}

// A read that the block read ahead holds goes without the tick, yet a
// signal that came before it ends the program at that read all the same.
TEST(RuntimeDeath, ATerminatingSignalEndsTheProgramAtAReadTheBlockHolds) {
  DriveTree t;
  // Long enough that the first read and the three in the loop, one byte each, stay within the
  // file. If the setup fails, the child leaves by _Exit(3), which skips the chain and can't be
  // taken for 143.
  t.File("c/VOL.1", std::string(100, 'v'));
  EXPECT_EXIT(
      {
        StartRuntime();
        JoinChain();
        dos::File f;
        char c = 0;
        std::size_t got = 0;
        if (dos::OpenRead("C:\\VOL.1", f) || dos::Read(f, &c, 1, got)) std::_Exit(3);  // the block read ahead
        std::raise(SIGTERM);
        for (int i = 0; i < 3; ++i) {
          dos::Ignore(dos::Read(f, &c, 1, got));
          std::fprintf(stderr, "still running\n");
        }
        rt::Halt(0);
      },
      ExitedWithCode(128 + SIGTERM), "^second exit procedure\nfirst exit procedure\n$");
}

// The signal sent by another process, as a user's kill is; back once that
// process has sent it.
void SentByAnotherProcess(int sig) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    kill(parent, sig);
    // _exit and not exit: this process is a copy of a started program, and an ordinary exit would
    // run the exit chain and write its lines a second time.
    _exit(0);
  }
  waitpid(child, nullptr, 0);
}

// Every other signal whose default action ends the process ends the program
// through the chain too (the terminal is given back there), and then by the
// signal itself, as its parent sees it: SIGXFSZ from another process too.
TEST(RuntimeDeath, OtherEndingSignalsEndByThemselvesAfterTheChain) {
  DriveTree t;
  for (int sig : {SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR,
                  SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(sig);
    // KilledBySignal looks at the wait status, so an exit with 128 + sig would not pass. The core
    // limit of 0 is there because the default action of some of these signals, such as SIGQUIT,
    // writes a core file.
    EXPECT_EXIT(
        {
          const struct rlimit noCore {};
          setrlimit(RLIMIT_CORE, &noCore);
          StartRuntime();
          JoinChain();
          SentByAnotherProcess(sig);
          for (int i = 0; i < 3; ++i) {
            uint8_t attr = 0;
            dos::Ignore(dos::GetAttributes("C:\\X", attr));  // only its signal poll counts
            std::fprintf(stderr, "still running\n");
          }
          rt::Halt(0);
        },
        ::testing::KilledBySignal(sig), "^second exit procedure\nfirst exit procedure\n$");
  }
}

// One that the program was started with ignored (nohup, a shell's
// background job) stays ignored.
TEST(RuntimeDeath, AnEndingSignalInheritedAsIgnoredStaysIgnored) {
  DriveTree t;
  // The signals are ignored before StartRuntime, as for a program that inherits them so; done
  // afterwards, it would merely replace whatever the run time had installed. "still running" must
  // appear this time, and the chain runs at the normal end.
  EXPECT_EXIT(
      {
        std::signal(SIGUSR1, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        StartRuntime();
        JoinChain();
        SentByAnotherProcess(SIGUSR1);
        std::raise(SIGPIPE);
        uint8_t attr = 0;
        dos::Ignore(dos::GetAttributes("C:\\X", attr));
        std::fprintf(stderr, "still running\n");
        rt::Halt(0);
      },
      ExitedWithCode(0), "^still running\nsecond exit procedure\nfirst exit procedure\n$");
}

TEST(RuntimeDeath, FailedAllocationIsHeapOverflow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports a failed allocation itself";
#else
  // 2 to the power 62 bytes is a valid array length but more than a process can be given, so the
  // request reaches the allocator and fails there. The volatile pointer and the store through it
  // keep the compiler from dropping the unused allocation.
  EXPECT_EXIT(
      {
        StartRuntime();
        JoinChain();
        std::size_t huge = static_cast<std::size_t>(1) << 62;
        char* volatile p = new char[huge];
        p[0] = 1;
        rt::Halt(0);
      },
      ExitedWithCode(203), "first exit procedure\nRuntime error 203");
#endif
}

TEST(RuntimeDeath, ArgumentsAndTheProgramsOwnPath) {
  DriveTree t;
  fs::path exe = fs::canonical("/proc/self/exe");
  // Inside a mapped drive: a DOS path.
  setenv("DOS_DRIVE_C", exe.parent_path().parent_path().c_str(), 1);
  // Drive C is mapped two levels above the program, so /a/b/prog is expected as C:\B\PROG, in
  // capitals.
  std::string expected = "C:\\" + exe.parent_path().filename().string() + "\\" + exe.filename().string();
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The child compares and gives its verdict as the exit code. ParamCount leaves out the program's
  // name, numbers outside the arguments (3 and -1) give an empty string, and ParamStr(0) is the
  // real path of the executable, not the "prog" in Argv.
  EXPECT_EXIT(
      {
        StartRuntime();
        bool argsOk = rt::ParamCount() == 2 && rt::ParamStr(1) == "bw" && rt::ParamStr(2) == "two words" &&
                      rt::ParamStr(3).empty() && rt::ParamStr(-1).empty();
        std::fprintf(stderr, "[%s]\n", rt::ParamStr(0).c_str());
        rt::Halt(argsOk && rt::ParamStr(0) == expected ? 0 : 1);
      },
      ExitedWithCode(0), "");
  // Outside every drive: the host path.
  setenv("DOS_DRIVE_C", t.P("c").c_str(), 1);
  // With drive C back on the tree no drive holds the executable, so its path is expected
  // unchanged: host separators, and no capitals put in.
  std::string host = exe.string();
  EXPECT_EXIT(
      {
        StartRuntime();
        std::fprintf(stderr, "[%s]\n", rt::ParamStr(0).c_str());
        rt::Halt(rt::ParamStr(0) == host ? 0 : 1);
      },
      ExitedWithCode(0), "");
}

}  // namespace
