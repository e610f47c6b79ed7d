// Making what the services wrote durable: the drives written are recorded,
// and SyncWrites hands each one's host file system to the disk. Small files
// written on a held drive go to the disk in the background as they come
// (the flush ahead), so that the last flush finds little left.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "dos_internal.h"
#include "platform/rt/runtime.h"

namespace dos {
namespace detail {
namespace {

std::array<bool, 26> Written{};

// The descriptor of the drive's directory as the drive stands now, for the
// flush; -1 where the drive or its directory is gone.
int OpenDriveRoot(char letter) {
  Location& loc = ScratchLocation();
  const std::string root{letter, ':', '\\'};
  if (Resolve(root, loc)) return -1;
  return open(loc.RootHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void NoteWritten(char drive) {
  if (drive >= 'A' && drive <= 'Z') Written[static_cast<std::size_t>(drive - 'A')] = true;
}

void ForgetWritten() { Written.fill(false); }

// ------------------------------------------------------- the flush ahead
//
// The host keeps what a program writes in memory, for half a minute and
// more, and hands it to the disk at the flush: then the disk works while
// the installer waits. Every kFlushAhead of small files closed on drives
// this program holds, a worker thread flushes the held file systems
// (syncfs) while the program goes on; the last flush (SyncWrites) then
// finds little left. Its outcome is not the worker's to report: it syncs
// through a description of its own (a second open of the lock's
// directory), so that what the host tells it of a write-back error leaves
// the lock's descriptor to be told too, at the last flush, as before.
// Large files go ahead by themselves (FileHost::Wrote) and are not counted.

namespace {

constexpr long long kFlushAhead = 4ll << 20;
constexpr long long kPage = 4096;  // a small file takes at least a page of memory

struct HeldSystem {
  int LockFd = -1;  // the lock's descriptor: not the worker's to use
  dev_t Dev = 0;
  int Fd = -1;  // the worker's own description of it, once it is due
};

// Shared with the worker under Mutex, but for Held and Bytes (this
// thread's alone). Never destroyed: the worker waits on it to the end.
struct AheadState {
  std::array<bool, 26> Held{};  // drive letters whose directory is locked
  long long Bytes = 0;          // counted since the last flush ahead was asked for
  std::mutex Mutex;
  std::condition_variable Wake;  // the worker: a flush is due
  std::condition_variable Done;  // the program: the worker is idle
  std::vector<HeldSystem> Systems;
  bool Due = false;
  bool Busy = false;
  pid_t Worker = 0;  // the process the worker runs in (none in a forked child)
  unsigned long Runs = 0;
};
AheadState& Ahead = *new AheadState;

void RunWorker() {
  std::unique_lock<std::mutex> hold(Ahead.Mutex);
  std::vector<int> fds;
  for (;;) {
    Ahead.Wake.wait(hold, [] { return Ahead.Due; });
    Ahead.Due = false;
    Ahead.Busy = true;
    fds.clear();
    for (const HeldSystem& s : Ahead.Systems) fds.push_back(s.Fd);
    hold.unlock();
    for (int fd : fds) (void)syncfs(fd);  // a failure is the last flush's to report
    hold.lock();
    Ahead.Busy = false;
    ++Ahead.Runs;
    Ahead.Done.notify_all();
  }
}

// A fork takes the state as it stands between two steps of the worker; the
// child has no worker (its Worker is not the child's process).
void BeforeFork() { Ahead.Mutex.lock(); }
void AfterFork() { Ahead.Mutex.unlock(); }

// Starts the worker in this process, with every signal blocked: they are
// the program's main thread's to take. False where it cannot be had.
bool StartWorker() {
  if (Ahead.Worker == getpid()) return true;
  Ahead.Busy = false;  // a worker of the parent process is not here
  static const bool forks = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;
  if (!forks) return false;
  sigset_t all, old;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return false;
  bool started = true;
  try {
    std::thread(RunWorker).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (started) Ahead.Worker = getpid();
  return started;
}

void FlushAhead() {
  std::lock_guard<std::mutex> hold(Ahead.Mutex);
  if (Ahead.Systems.empty() || !StartWorker()) return;
  for (HeldSystem& s : Ahead.Systems) {
    if (s.Fd < 0) s.Fd = openat(s.LockFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  Ahead.Systems.erase(
      std::remove_if(Ahead.Systems.begin(), Ahead.Systems.end(), [](const HeldSystem& s) { return s.Fd < 0; }),
      Ahead.Systems.end());
  Ahead.Due = true;
  Ahead.Wake.notify_one();
}

}  // namespace

void NoteHeldDrive(char drive, int lockFd, dev_t dev) {
  drive = ascii::Upper(drive);
  if (drive < 'A' || drive > 'Z') return;
  Ahead.Held[static_cast<std::size_t>(drive - 'A')] = true;
  std::lock_guard<std::mutex> hold(Ahead.Mutex);
  for (const HeldSystem& s : Ahead.Systems)
    if (s.Dev == dev) return;
  Ahead.Systems.push_back(HeldSystem{lockFd, dev, -1});
}

void NoteClosedWrite(char drive, long long bytes) {
  if (drive < 'A' || drive > 'Z' || !Ahead.Held[static_cast<std::size_t>(drive - 'A')]) return;
  if (bytes >= FileHost::kWriteBehind) return;
  Ahead.Bytes += std::max(kPage, (bytes + kPage - 1) / kPage * kPage);
  if (Ahead.Bytes < kFlushAhead) return;
  Ahead.Bytes = 0;
  FlushAhead();
}

void WaitForFlushAhead() {
  std::unique_lock<std::mutex> hold(Ahead.Mutex);
  if (Ahead.Worker != getpid()) return;
  Ahead.Done.wait(hold, [] { return !Ahead.Due && !Ahead.Busy; });
}

unsigned long FlushesAhead() {
  std::lock_guard<std::mutex> hold(Ahead.Mutex);
  return Ahead.Runs;
}

void StopFlushAhead() {
  WaitForFlushAhead();
  std::lock_guard<std::mutex> hold(Ahead.Mutex);
  for (const HeldSystem& s : Ahead.Systems)
    if (s.Fd >= 0) close(s.Fd);
  Ahead.Systems.clear();
  Ahead.Held.fill(false);
  Ahead.Bytes = 0;
}

}  // namespace detail

std::string WrittenDrives() {
  std::string letters;
  for (std::size_t i = 0; i < detail::Written.size(); ++i)
    if (detail::Written[i]) letters.push_back(static_cast<char>('A' + i));
  return letters;
}

std::error_code SyncWrites(char& failedDrive) {
  rt::PollSignals();
  failedDrive = 0;
  detail::Ahead.Bytes = 0;     // what was written so far is this flush's
  std::vector<dev_t> flushed;  // the file systems flushed so far
  bool everything = false;     // a sync covered every file system
  for (std::size_t i = 0; i < detail::Written.size(); ++i) {
    if (!detail::Written[i]) continue;
    const char letter = static_cast<char>('A' + i);
    if (everything) {
      detail::Written[i] = false;
      continue;
    }
    const int fd = detail::OpenDriveRoot(letter);
    if (fd < 0) {
      // Its directory moved, or another took its place: what was written
      // there lies on some file system still, or was flushed as it went.
      sync();
      everything = true;
      detail::Written[i] = false;
      continue;
    }
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (known && std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) {
      close(fd);
      detail::Written[i] = false;
      continue;
    }
    int code = 0;
    std::size_t shortCount = 0;
    const bool fault = detail::TakeFault(FaultOp::Sync, code, shortCount);
    // The lock's descriptor where the drive is held (LockDrive): opened
    // before the drive's first write, it is told of every write-back error
    // since; one opened now only of those from now on.
    const int held = known ? detail::HeldLockFd(st.st_dev, st.st_ino) : -1;
    const int r = syncfs(held >= 0 ? held : fd);
    close(fd);
    if (fault || r != 0) {
      failedDrive = letter;
      return MakeError(fault && code != 0 ? code : errWriteFault);
    }
    if (known) flushed.push_back(st.st_dev);
    detail::Written[i] = false;
  }
  return {};
}

}  // namespace dos
