// The directory of the program's creates, kept open between them while the
// program holds the drive (LockDrive).
//
// A new file is otherwise made by a host call on its whole path, since the
// layer keeps no descriptor on a drive between calls, so that the drive's
// file system can be unmounted. The lock is a descriptor on the drive's
// directory, held to the program's end: while it is held, a descriptor on a
// directory of the same mount below it keeps nothing mounted that the lock
// does not keep already. So the directory of the last create is kept, and
// the next new name there is made beneath it, without the walk from the
// host's root.
//
// The kept directory is believed only while the listings say that the way
// to it cannot have changed since it was opened: the way was kept current
// by the change notification all along and no listing was dropped
// (ListingsEpoch), which every rename, removal or replacement of a
// directory on the way, a change of the mount table and a lost event make
// happen. An attribute change of a directory on the way (one that may take
// away the right to pass it) lets go of it too. It is opened beneath the
// lock's own descriptor, with no link followed and no mount crossed, on a
// file system whose every change the notification sees (a local one), and
// let go of with the listings, the locks, and when a create goes elsewhere.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos_internal.h"
#include "dos_listings.h"

namespace dos::detail {
namespace {

// The kept directory, and the last one found unfit for keeping (not tried
// again at every create while no listing was dropped since). Let go of
// with the listings and the locks (InitDrives).
struct KeptState {
  int Fd = -1;
  char Drive = 0;
  std::string Host;  // its host path, as the lookup that opened it gave it
  unsigned long Epoch = 0;
  std::string Refused;
  unsigned long RefusedEpoch = 0;
};
KeptState Kept;

// Host paths longer than this are not kept (the whole-path create refuses
// them too).
constexpr std::size_t kLongest = 3072;

// A file system whose changes all pass through this host's kernel, so that
// the change notification sees every one of them.
bool LocalFileSystem(int fd) {
  struct statfs sf {};
  if (fstatfs(fd, &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC: return true;
    default: return false;
  }
}

void Refuse(const Location& loc, unsigned long epoch) {
  Kept.Refused = loc.Parent;
  Kept.RefusedEpoch = epoch;
}

// Opens loc's parent directory for keeping; false when it may not be kept.
bool Keep(const Location& loc, unsigned long epoch) {
  if (Kept.RefusedEpoch == epoch && Kept.Refused == loc.Parent) return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  if (!ListedRootIdentity(loc.Drive, dev, ino)) return false;
  const int lock = HeldLockFd(static_cast<dev_t>(dev), static_cast<ino_t>(ino));
  if (lock < 0) return false;  // not held: nothing is kept (no host call asked)
  // The way below the drive's directory ("." for the directory itself).
  std::string rel(loc.Dirs.empty() ? "." : "");
  for (std::size_t i = 0; i < loc.Dirs.size(); ++i) {
    if (i > 0) rel.push_back('/');
    rel.append(loc.Dirs[i]);
  }
  if (rel.size() >= kLongest) {
    Refuse(loc, epoch);
    return false;
  }
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  long fd = -1;
  do {
    fd = syscall(SYS_openat2, lock, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0) {
    Refuse(loc, epoch);
    return false;
  }
  if (!LocalFileSystem(static_cast<int>(fd))) {
    close(static_cast<int>(fd));
    Refuse(loc, epoch);
    return false;
  }
  Kept.Fd = static_cast<int>(fd);
  Kept.Drive = loc.Drive;
  Kept.Host = loc.Parent;
  Kept.Epoch = epoch;
  return true;
}

void LetGo() {
  if (Kept.Fd >= 0) close(Kept.Fd);
  Kept.Fd = -1;
  Kept.Drive = 0;
  Kept.Host.clear();
}

}  // namespace

Hosted<int> CreateBeneathKept(const Location& loc, int flags, unsigned mode, bool& tried) {
  tried = false;
  if (!loc.Current || loc.IsRoot()) return {-1, ENOSYS};
  const unsigned long epoch = ListingsEpoch();
  if (Kept.Fd >= 0 && (Kept.Epoch != epoch || Kept.Drive != loc.Drive || Kept.Host != loc.Parent)) LetGo();
  if (Kept.Fd < 0 && !Keep(loc, epoch)) return {-1, ENOSYS};
  tried = true;
  for (;;) {
    const int fd = openat(Kept.Fd, loc.Name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return {fd};
    if (errno != EINTR) return {-1, errno};
  }
}

void ForgetKeptDir(const std::string& host) {
  if (Kept.Fd < 0) return;
  const std::string& k = Kept.Host;
  const bool below = host == "/" || k == host ||
                     (k.size() > host.size() && k.compare(0, host.size(), host) == 0 && k[host.size()] == '/');
  if (below) LetGo();
}

void ForgetKeptDirs() {
  LetGo();
  Kept.Refused.clear();
  Kept.RefusedEpoch = 0;
}

}  // namespace dos::detail
