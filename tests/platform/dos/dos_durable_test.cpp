// The services of a safe file update: a file put in another's place in one
// step, a file handed to the disk, one program at a time on a drive, and
// the fault items that stop or kill the program at a chosen call.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/dos/drive_fixture.h"

namespace {

TEST(DosReplace, PutsTheFileInTheOtherOnesPlace) {
  DriveTree t;
  t.File("c/NEW.TMP", "new");
  t.File("c/target.txt", "old");
  ASSERT_EQ(Code(dos::Replace("C:\\NEW.TMP", "C:\\TARGET.TXT")), 0);
  // The existing entry keeps its spelling; the source is gone.
  EXPECT_EQ(t.Read("c/target.txt"), "new");
  EXPECT_FALSE(t.Exists("c/NEW.TMP"));
  uint8_t a = 0;
  EXPECT_EQ(dos::GetAttributes("C:\\NEW.TMP", a), dos::errFileNotFound);
  dos::TextFile text;
  ASSERT_EQ(Code(dos::OpenTextRead("C:\\TARGET.TXT", text)), 0);
  std::string line;
  ASSERT_EQ(Code(dos::ReadLine(text, line)), 0);
  EXPECT_EQ(line, "new");
  EXPECT_EQ(Code(dos::CloseText(text)), 0);

  // A new name, and a file onto itself.
  t.File("c/B.TMP", "b");
  ASSERT_EQ(Code(dos::Replace("C:\\B.TMP", "C:\\sub.txt")), 0);
  EXPECT_EQ(t.Read("c/SUB.TXT"), "b");
  EXPECT_EQ(Code(dos::Replace("C:\\SUB.TXT", "c:\\sub.txt")), 0);
  EXPECT_EQ(t.Read("c/SUB.TXT"), "b");

  // A read-only target is replaced too.
  t.File("c/RO", "ro");
  t.ReadOnly("c/RO");
  ASSERT_EQ(Code(dos::Replace("C:\\SUB.TXT", "C:\\RO")), 0);
  EXPECT_EQ(t.Read("c/RO"), "b");
}

// A link of the target's name is replaced itself; what it points to is
// never reached.
TEST(DosReplace, ALinkIsReplacedNotFollowed) {
  DriveTree t;
  t.File("outside/T", "outside");
  t.Link(t.P("outside/T"), "c/L");
  t.File("c/N", "new");
  ASSERT_EQ(Code(dos::Replace("C:\\N", "C:\\L")), 0);
  EXPECT_FALSE(fs::is_symlink(t.P("c/L")));
  EXPECT_EQ(t.Read("c/L"), "new");
  EXPECT_EQ(t.Read("outside/T"), "outside");
}

TEST(DosFlush, WrittenFilesAndTextFiles) {
  DriveTree t;
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\F.DAT", f)), 0);
  std::size_t n = 0;
  ASSERT_EQ(Code(dos::Write(f, "abc", 3, n)), 0);
  EXPECT_EQ(Code(dos::Flush(f)), 0);
  EXPECT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(t.Read("c/F.DAT"), "abc");

  // What a text file buffers is on the host after FlushText.
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\T.TXT", text)), 0);
  ASSERT_EQ(Code(dos::WriteLine(text, "one")), 0);
  EXPECT_EQ(Code(dos::FlushText(text)), 0);
  EXPECT_EQ(t.Read("c/T.TXT"), "one\r\n");
  dos::InjectFault(dos::FaultOp::Flush, 1, 29);
  EXPECT_EQ(dos::FlushText(text), dos::errWriteFault);
  EXPECT_EQ(Code(dos::CloseText(text)), 0);

  dos::InjectFault(dos::FaultOp::Replace, 1, 5);
  EXPECT_EQ(dos::Replace("C:\\T.TXT", "C:\\F.DAT"), dos::errAccessDenied);
  EXPECT_EQ(t.Read("c/F.DAT"), "abc");
}

// In a child process: the code it ends with, or 128 + its signal.
template <class Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DosLock, OneProgramAtATimeOnADrive) {
  DriveTree t;
  setenv("DOS_DRIVE_E", t.P("c").c_str(), 1);  // a second letter on C's directory
  dos::InitDrives();
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  EXPECT_EQ(Code(dos::LockDrive('c')), 0);  // held already
  // Another program: refused on C, free on D.
  EXPECT_EQ(InChild([] {
              dos::InitDrives();
              return dos::LockDrive('C') == dos::errLockViolation && !dos::LockDrive('D') ? 0 : 1;
            }),
            0);
  // The second letter shares C's lock.
  EXPECT_EQ(Code(dos::LockDrive('E')), 0);
  // Let go of by InitDrives (and by the program's end).
  dos::InitDrives();
  EXPECT_EQ(InChild([] {
              dos::InitDrives();
              return dos::LockDrive('C').value();
            }),
            0);
  unsetenv("DOS_DRIVE_E");
}

TEST(DosFaults, KillAndStopAtAChosenCall) {
  DriveTree t;
  EXPECT_EQ(InChild([] {
              setenv("DOS_FAULT", "write:2:kill", 1);
              dos::InitFaultsFromEnvironment();
              dos::File f;
              std::size_t n = 0;
              dos::Ignore(dos::Create("C:\\K.DAT", f));
              dos::Ignore(dos::Write(f, "a", 1, n));
              dos::Ignore(dos::Write(f, "b", 1, n));
              return 0;
            }),
            128 + SIGKILL);
  EXPECT_EQ(t.Read("c/K.DAT"), "a");

  // Stopped at the call; continued, it makes the call as if nothing were set.
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own: a stopped child in the test's group would be sent
    // SIGHUP and SIGCONT when another process's exit leaves that group
    // orphaned (the test runner's groups often are).
    setpgid(0, 0);
    setenv("DOS_FAULT", "replace:1:stop", 1);
    dos::InitFaultsFromEnvironment();
    _exit(dos::Replace("C:\\K.DAT", "C:\\L.DAT").value());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(t.Exists("c/K.DAT"));
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(t.Read("c/L.DAT"), "a");

  for (const char* item : {"write:1:kill:3", "write:1:kil", "rename:1:kill"}) {
    SCOPED_TRACE(item);
    setenv("DOS_FAULT", item, 1);
    testing::internal::CaptureStderr();
    dos::InitFaultsFromEnvironment();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DOS_FAULT: ignoring"), std::string::npos);
    unsetenv("DOS_FAULT");
  }
}

}  // namespace
