// The flush ahead: small files closed on a drive this program holds go to
// the disk in the background, every 4 MiB of them (a file counts a page at
// least), through a description of the worker's own. What the host tells
// of a write-back error on the way is still reported by the last flush,
// the lock still lets go of the drive's file system, the program's signals
// stay its main thread's, and a forked child flushes ahead on its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "dos_internal.h"
#include "tests/platform/dos/drive_fixture.h"

namespace {

// Writes count files of size bytes each below dir ("C:\\X"); false at the
// first service that fails.
bool WriteFiles(const std::string& dir, int count, std::size_t size) {
  const std::string bytes(size, 'v');
  for (int i = 0; i < count; ++i) {
    dos::File f;
    std::size_t written = 0;
    const std::string path = dir + "\\F" + std::to_string(i) + ".DAT";
    if (dos::Create(path, f) || dos::Write(f, bytes.data(), bytes.size(), written) || written != size || dos::Close(f)) {
      ADD_FAILURE() << path;
      return false;
    }
  }
  return true;
}

// The flushes ahead that the writes made run, once they are done.
unsigned long FlushesAheadOf(const std::function<void()>& writes) {
  dos::detail::WaitForFlushAhead();
  const unsigned long before = dos::detail::FlushesAhead();
  writes();
  dos::detail::WaitForFlushAhead();
  return dos::detail::FlushesAhead() - before;
}

// Which writes count, on each side of the 4 MiB: only closed files, on a
// held drive (D, unlocked on the same file system, does not count), each at
// least a page; a file that goes to the disk by itself (8 MiB and more)
// does not count. The files are whole and the last flush succeeds.
TEST(FlushAhead, SmallFilesOnHeldDrivesEveryFourMiB) {
  struct Case {
    const char* What;
    bool Lock;
    const char* Dir;
    int Count;
    std::size_t Size;
    unsigned long Flushes;
  };
  const Case cases[] = {
      {"no lock", false, "C:\\X", 1024, 4096, 0},
      {"one page under", true, "C:\\X", 1023, 4096, 0},
      {"4 MiB", true, "C:\\X", 1024, 4096, 1},
      {"each file a page", true, "C:\\X", 1024, 1, 1},
      {"an unlocked drive", true, "D:\\X", 1024, 4096, 0},
      {"a file just under the size that goes by itself", true, "C:\\X", 1, (8u << 20) - 1, 1},
      {"a file that goes to the disk by itself", true, "C:\\X", 1, 8u << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DriveTree t;
    t.Dir("c/X");
    t.Dir("d/X");
    if (c.Lock) {
      ASSERT_EQ(Code(dos::LockDrive('C')), 0);
    }
    EXPECT_EQ(FlushesAheadOf([&] { WriteFiles(c.Dir, c.Count, c.Size); }), c.Flushes);
    char failed = '?';
    EXPECT_EQ(Code(dos::SyncWrites(failed)), 0);
    const std::string last = std::string(c.Dir[0] == 'C' ? "c" : "d") + "/X/F" + std::to_string(c.Count - 1) + ".DAT";
    EXPECT_EQ(t.Read(last), std::string(c.Size, 'v'));
  }
}

// A write-back error that the flush ahead met is the last flush's to report
// still: here a drive on an ext4 image (no journal) whose backing memory
// file system has room for half of what is written, so that the host fails
// the writes of the data it took. The last file's close starts the flush
// ahead, which writes it all out and is told of the failure; the last flush,
// through the lock's descriptor, still gives the write fault on C. Skipped
// where no image can be mounted.
TEST(FlushAhead, AWriteBackErrorMetAheadIsReportedByTheLastFlush) {
  DriveTree t;
  const std::string backing = t.P("outside"), image = backing + "/c.img";
  if (!test_support::OwnMountNamespace() || mount("tmpfs", backing.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a memory file system here";
  }
  struct Unmount {
    std::string C, Backing;
    ~Unmount() {
      dos::InitDrives();
      umount2(C.c_str(), MNT_DETACH);
      umount2(Backing.c_str(), MNT_DETACH);
    }
  } unmount{t.P("c"), backing};
  const std::string make = "truncate -s 64M " + image + " && mkfs.ext4 -q -F -O ^has_journal -E nodiscard " + image +
                           " >/dev/null 2>&1 && mount -o loop,noinit_itable " + image + " " + t.P("c") + " 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop image here";
  dos::InitDrives();
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  // A description opened before the writes, told of every error after it.
  const int witness = open(t.P("c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(witness, 0);
  ASSERT_EQ(Code(dos::MakeDir("C:\\X")), 0);
  EXPECT_EQ(FlushesAheadOf([] { WriteFiles("C:\\X", 1024, 4096); }), 1u);
  char failed = 0;
  EXPECT_EQ(Code(dos::SyncWrites(failed)), dos::errWriteFault);
  EXPECT_EQ(failed, 'C');
  // The host did meet the failure (told to each description once), as an
  // I/O error or as the backing file system's lack of room.
  EXPECT_EQ(syncfs(witness), -1);
  EXPECT_TRUE(errno == EIO || errno == ENOSPC) << std::strerror(errno);
  close(witness);
}

// Once the lock goes (InitDrives), nothing of the flush ahead holds the
// drive's file system: it can be unmounted. Skipped where no memory file
// system can be mounted.
TEST(FlushAhead, TheDriveCanBeUnmountedOnceTheLockGoes) {
  DriveTree t;
  if (!test_support::OwnMountNamespace() || mount("tmpfs", t.P("c").c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "cannot mount a memory file system here";
  }
  dos::InitDrives();
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  EXPECT_EQ(FlushesAheadOf([] { WriteFiles("C:", 1024, 4096); }), 1u);
  EXPECT_EQ(umount2(t.P("c").c_str(), 0), -1);  // the lock holds it
  dos::InitDrives();
  EXPECT_EQ(umount2(t.P("c").c_str(), 0), 0) << std::strerror(errno);
}

// A child forked while the parent has a worker has none of its own until
// it needs one: its waits do not wait for the parent's worker, and its own
// 4 MiB get a flush ahead of their own.
TEST(FlushAhead, AForkedChildFlushesAheadWithAWorkerOfItsOwn) {
  DriveTree t;
  t.Dir("c/X");
  t.Dir("c/Y");
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  ASSERT_EQ(FlushesAheadOf([] { WriteFiles("C:\\X", 1024, 4096); }), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a wait for a worker that is not there ends the child
    const unsigned long flushes = FlushesAheadOf([] { WriteFiles("C:\\Y", 1024, 4096); });
    char failed = '?';
    _exit(flushes == 1 && !dos::SyncWrites(failed) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The parent's worker goes on as before.
  EXPECT_EQ(FlushesAheadOf([] { WriteFiles("C:\\X", 1024, 4096); }), 1u);
}

int Taken = 0;
void Take(int) { ++Taken; }

// A signal sent to the program while its main thread blocks it waits for
// the main thread: the worker of the flush ahead never takes it.
TEST(FlushAhead, SignalsStayTheMainThreads) {
  DriveTree t;
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  EXPECT_EQ(FlushesAheadOf([] { WriteFiles("C:", 1024, 4096); }), 1u);
  struct sigaction take {
  }, old{};
  take.sa_handler = Take;
  sigemptyset(&take.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &take, &old), 0);
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &before), 0);
  Taken = 0;
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  usleep(20000);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(Taken, 0);
  EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(Taken, 1);
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
