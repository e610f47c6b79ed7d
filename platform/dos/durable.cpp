// What a safe update of a file needs from the DOS layer: a file handed to
// the disk (Flush), a file put in the place of another in one host step
// (Replace), and one program at a time writing to a drive (LockDrive).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "dos_listings.h"
#include "platform/rt/runtime.h"

namespace dos {

namespace {

char DriveLetterOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return ascii::Upper(path[0]);
  return CurrentDrive();
}

// A descriptor closed at the end of the scope.
struct OwnedFd {
  int Fd = -1;
  explicit OwnedFd(int fd) : Fd(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (Fd >= 0) close(Fd);
  }
};

// The drive directories this program holds locked, by identity: two letters
// mapped onto one directory share its lock.
struct HeldLock {
  int Fd = -1;
  dev_t Dev = 0;
  ino_t Ino = 0;
};
std::vector<HeldLock> HeldLocks;

}  // namespace

namespace detail {

void ReleaseDriveLocks() {
  ForgetKeptDirs();  // kept only while a lock holds the drive
  StopFlushAhead();  // its descriptors are opened beneath the locks
  for (const HeldLock& held : HeldLocks) close(held.Fd);
  HeldLocks.clear();
}

int HeldLockFd(dev_t dev, ino_t ino) {
  for (const HeldLock& held : HeldLocks)
    if (held.Dev == dev && held.Ino == ino) return held.Fd;
  return -1;
}

}  // namespace detail

std::error_code Flush(File& file) {
  rt::PollSignals();
  if (!file.IsOpen()) return MakeError(rt::reFileNotOpen);
  int code = 0;
  std::size_t shortCount = 0;
  if (detail::TakeFault(FaultOp::Flush, code, shortCount) && code != 0) return MakeError(code);
  // A file open for reading has nothing of this program's to hand over.
  if (!file.ForWriting()) return {};
  if (fsync(detail::FileHost::Fd(file)) != 0 && errno != EINVAL && errno != EROFS) return MakeError(errWriteFault);
  return {};
}

std::error_code Replace(std::string_view fromDosPath, std::string_view toDosPath) {
  rt::PollSignals();
  if (DriveLetterOf(fromDosPath) != DriveLetterOf(toDosPath)) return MakeError(errNotSameDevice);
  if (detail::OnImageDrive(fromDosPath)) return MakeError(errWriteProtect);
  int code = 0;
  std::size_t shortCount = 0;
  if (detail::TakeFault(FaultOp::Replace, code, shortCount) && code != 0) return MakeError(code);
  int flushFd = -1;
  std::error_code ec = detail::Retried([&]() -> detail::Try {
    detail::Location from;
    if (auto e = detail::Resolve(fromDosPath, from)) return e;
    if (from.IsRoot() || from.IsDir) return MakeError(errAccessDenied);
    if (!from.Exists) return MakeError(errFileNotFound);
    detail::Location to;
    if (auto e = detail::Resolve(toDosPath, to)) return e;
    if (to.IsRoot() || to.IsDir) return MakeError(errAccessDenied);
    if (to.Exists && to.ParentHost() == from.ParentHost() && to.Name == from.Name) return {};
    const detail::Hosted<int> fromOpened = detail::OpenParent(from);
    OwnedFd fromDir(fromOpened.Value);
    if (fromDir.Fd < 0) return detail::Unreached(from, fromOpened.Error);
    const detail::Hosted<int> toOpened = detail::OpenParent(to);
    OwnedFd toDir(toOpened.Value);
    if (toDir.Fd < 0) return detail::Unreached(to, toOpened.Error);
    struct stat st {};
    if (fstatat(fromDir.Fd, from.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return detail::EntryFailed(from, errno);
    if (S_ISDIR(st.st_mode)) return MakeError(errAccessDenied);
    if (fstatat(toDir.Fd, to.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return MakeError(errAccessDenied);
    } else if (errno != ENOENT) {
      return detail::FromErrno(errno);
    }
    if (renameat(fromDir.Fd, from.Name.c_str(), toDir.Fd, to.Name.c_str()) != 0) {
      if (errno == ENOENT) {
        return detail::HostFailed(from, ENOENT, false, MakeError(errFileNotFound));
      }
      return detail::FromErrno(errno);
    }
    detail::NoteRemoved(from.ParentHost(), fromDir.Fd, from.Name);
    if (!to.Exists) detail::NoteCreated(to.ParentHost(), toDir.Fd, to.Name, false);
    flushFd = detail::OpenDirBeneath(to.ParentHost(), to.RootHost, to.Dirs, O_RDONLY).Value;
    return {};
  });
  if (flushFd >= 0) {
    // The new name on the disk too; a directory that cannot be flushed does
    // not undo the step, which is done.
    (void)fsync(flushFd);
    close(flushFd);
  }
  return ec;
}

std::error_code LockDrive(char drive) {
  rt::PollSignals();
  const std::string root = std::string(1, drive) + ":\\";
  if (detail::OnImageDrive(root)) return {};
  detail::Location loc;
  if (auto ec = detail::Resolve(root, loc, detail::kCheckRoot)) return ec;
  OwnedFd dir(open(loc.RootHost.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.Fd < 0) return MakeError(errInvalidDrive);
  struct stat st {};
  if (fstat(dir.Fd, &st) != 0) return MakeError(errInvalidDrive);
  for (const HeldLock& held : HeldLocks) {
    if (held.Dev == st.st_dev && held.Ino == st.st_ino) {
      detail::NoteHeldDrive(drive, held.Fd, held.Dev);
      return {};
    }
  }
  int r = 0;
  while ((r = flock(dir.Fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    if (errno == EWOULDBLOCK) return MakeError(errLockViolation);
    return {};  // a file system without locks: the program goes on without one
  }
  HeldLocks.push_back(HeldLock{dir.Fd, st.st_dev, st.st_ino});
  detail::NoteHeldDrive(drive, dir.Fd, st.st_dev);
  dir.Fd = -1;
  return {};
}

}  // namespace dos
