// The directory listings of the DOS layer: per directory, its names keyed
// by their upper case, so that lookups are case-insensitive without a rescan
// per call.
//
// A listing is kept current by the change notification (inotify). It is
// believed without a host call only while nothing on the way to it can have
// been replaced unnoticed: its directory and every one above it up to the
// drive's root are watched, the directory that holds the drive's root is
// watched for the root's own name, and the mount table is watched. Where one
// of these is missing, the directory's status is looked up instead: a
// watched listing needs only its identity (device and inode) to match, an
// unwatched one its whole status, and where that status could not tell a
// later change from an earlier one, the directory is read again.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/dos/dos.h"
#include "dos_internal.h"
#include "dos_listings.h"
#include "dos_ring.h"

namespace dos {
namespace detail {

// What the status of a directory tells about its content.
struct DirStatus {
  timespec Mtime{};
  timespec Ctime{};
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  nlink_t Nlink = 0;
  mode_t Mode = 0;
};

// A directory's names, keyed by their upper case. Kept current by the change
// notification when Wd >= 0. Otherwise it matches the directory while the
// directory's status is St, provided that a change after KnownAt would give
// the directory another status: the change time stamps of St lie before
// KnownAt by more than the file system's time granularity (a change within
// the same tick could carry the same stamps), or Distinct says that the
// directory's file system gives a change a time stamp other than the last
// one whenever that one was looked at (as it was at KnownAt).
// A listing looked up before, remembered for the next lookup of the same
// directory: good while no listing was dropped since (Epoch tells).
struct ListingLink {
  Listing* To = nullptr;
  unsigned long Epoch = 0;
};

// The host spellings of one name in upper case: nearly always one, which is
// kept in place (no further allocation for it); First is set while the name
// is listed at all.
struct Spellings {
  ListedEntry First;
  std::vector<ListedEntry> More;
};

struct Listing {
  std::unordered_map<std::string, Spellings> ByKey;
  int Wd = -1;
  DirStatus St;
  timespec KnownAt{};
  bool Distinct = false;
  bool Multigrain = false;  // unwatched: its file system has multigrain time stamps
  bool Stale = false;       // unwatched: a change by this process could not be accounted for
  bool Reread = false;      // watched: a rename was reported, the directory must be read again
  bool ModeKnown = false;   // watched: St.Mode holds until an attribute change is reported
  // watched: whether the directory has a default ACL (which gives new
  // entries their mode bits instead of the umask): 0 not known, 1 none, 2 one;
  // holds until an attribute change is reported
  int DefaultAcl = 0;
  // The listings of subdirectories looked up through this one, by host name.
  std::unordered_map<std::string, ListingLink> Subs;
  unsigned long Version = 0;  // counts the changes of its names
  unsigned long Used = 0;     // when a lookup last went through it (UseClock)
};

// A watch serves the listing of its directory, or the drives whose roots

namespace {

// What the listings know of a drive: the directory its root listing was
// read from, and the watch on the directory that holds its root.
struct DriveRecord {
  std::string Root;  // the drive's directory, as the last lookup on it gave it
  bool Known = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  int ParentWd = -1;  // watch on the directory that holds Root, for Root's own name
  ListingLink RootListing;
};

// its directory holds, or both.
struct Watch {
  std::string Path;
  bool ForListing = false;
  uint32_t RootParentOf = 0;  // bit i: drive 'A' + i
};

// Listings of at most this many directories are kept; beyond it all are
// dropped (a tree walk reads them again as it goes).
constexpr std::size_t kMaxListings = 512;
// The listings of directories that the lookups have left are dropped, the
// least recently used first, while all listings together hold more names
// than this (looked at after every kTrimEvery names listed): the memory
// they take stays flat however many files a program makes or walks through.
// A directory gone back to is read again.
constexpr std::size_t kNameBudget = 4096;
constexpr std::size_t kTrimEvery = 1024;

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;

std::unordered_map<std::string, Listing> Listings;  // by host path
std::unordered_map<int, Watch> Watches;             // by watch descriptor
int NotifyFd = -1;
int MountFd = -1;    // the mount table, readable for a change when one was mounted or unmounted
int PollSetFd = -1;  // an epoll set of both: one cheap look at whether either has news
bool RingWanted = true;
bool NotifyWanted = true;
int WatchLimit = -1;
bool OwnEventsPending = false;  // this process changed a watched directory since the queue was read
bool MountsLooked = false;      // the lookup under way looked at the mount table
std::array<DriveRecord, 26> DriveRecords;
// Counts the times listings were dropped (a ListingLink older than that may
// lead nowhere), and apart the times all went at once.
unsigned long Epoch = 1;
unsigned long Drops = 0;
mode_t Umask = 0;  // the process's, as it was at InitDrives
unsigned long UseClock = 0;
std::size_t NamesListed = 0;  // names added to listings since the last trim
std::string LastWay;          // the directory the last lookup went down to

std::string ParentOfRoot(const std::string& root) {
  std::size_t cut = root.rfind('/');
  return cut == 0 ? std::string("/") : root.substr(0, cut);
}

std::string LastName(const std::string& root) { return root.substr(root.rfind('/') + 1); }

DirStatus StatusOf(const struct stat& st) {
  DirStatus s;
  s.Mtime = st.st_mtim;
  s.Ctime = st.st_ctim;
  s.Dev = st.st_dev;
  s.Ino = st.st_ino;
  s.Size = st.st_size;
  s.Nlink = st.st_nlink;
  s.Mode = st.st_mode;
  return s;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool SameIdentity(const DirStatus& a, const DirStatus& b) { return a.Dev == b.Dev && a.Ino == b.Ino; }
bool SameStatus(const DirStatus& a, const DirStatus& b) {
  return SameIdentity(a, b) && SameTime(a.Mtime, b.Mtime) && SameTime(a.Ctime, b.Ctime) && a.Size == b.Size &&
         a.Nlink == b.Nlink && a.Mode == b.Mode;
}

int64_t Nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// True when no change after the moment at (a time of the coarse clock) can
// carry the time stamp stamp. The file system's granularity shows in the
// stamp: whole seconds (FAT keeps two), a multiple of 10 ms (exFAT), or
// finer, where the clock tick of at is the granularity.
bool Settled(const timespec& stamp, const timespec& at) {
  int64_t grain = 0;
  if (stamp.tv_nsec == 0) {
    grain = 2000000000;
  } else if (stamp.tv_nsec % 10000000 == 0) {
    grain = 10000000;
  }
  return grain == 0 ? Nanos(stamp) < Nanos(at) : Nanos(stamp) + grain <= Nanos(at);
}

bool StillValid(const Listing& l, const DirStatus& st) {
  return !l.Stale && SameStatus(l.St, st) &&
         (l.Distinct || (Settled(l.St.Mtime, l.KnownAt) && Settled(l.St.Ctime, l.KnownAt)));
}

// Whether the file system of device dev gives a directory's change a time
// stamp other than the last one whenever that one was looked at: the
// multigrain time stamps that Linux 6.13 and later give ext4, XFS, Btrfs and
// tmpfs. Told by the kernel's version and the file system's type in the
// mount table, kept per device until something is mounted or unmounted.
struct FsKind {
  dev_t Dev = 0;
  bool Multigrain = false;
};
std::vector<FsKind> FsKinds;
int KindsMountFd = -1;  // the mount table, to notice when FsKinds may be wrong

bool KernelStampsMultigrain() {
  static int known = -1;
  if (known < 0) {
    utsname u{};
    int major = 0, minor = 0;
    known = uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
            (major > 6 || (major == 6 && minor >= 13));
  }
  return known == 1;
}

bool MultigrainFs(dev_t dev) {
  if (!KernelStampsMultigrain()) return false;
  if (KindsMountFd < 0) KindsMountFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (KindsMountFd < 0) return false;
  pollfd changed{KindsMountFd, POLLPRI, 0};
  if (poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0) FsKinds.clear();
  for (const FsKind& k : FsKinds)
    if (k.Dev == dev) return k.Multigrain;
  std::string table;
  if (lseek(KindsMountFd, 0, SEEK_SET) == 0) {
    char buf[8192];
    for (ssize_t n; (n = read(KindsMountFd, buf, sizeof buf)) > 0;) table.append(buf, static_cast<std::size_t>(n));
  }
  // A line: id parent major:minor root mount-point options ... - type source ...
  bool multigrain = false;
  for (std::size_t at = 0; at < table.size();) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(at, end - at);
    at = end + 1;
    unsigned major = 0, minor = 0;
    std::size_t dash = line.find(" - ");
    if (std::sscanf(line.c_str(), "%*s %*s %u:%u", &major, &minor) != 2 || dash == std::string::npos) continue;
    if (makedev(major, minor) != dev) continue;
    std::string type = line.substr(dash + 3, line.find(' ', dash + 3) - (dash + 3));
    multigrain = type == "ext4" || type == "xfs" || type == "btrfs" || type == "tmpfs";
    break;
  }
  FsKinds.push_back(FsKind{dev, multigrain});
  return multigrain;
}

// ------------------------------------------------------------ watches

int AddWatch(const std::string& target, const std::string& path, bool forListing, uint32_t drives) {
  if (NotifyFd < 0) return -1;
  if (WatchLimit >= 0 && static_cast<int>(Watches.size()) >= WatchLimit) return -1;
  int wd = inotify_add_watch(NotifyFd, target.c_str(), kWatchMask);
  if (wd < 0) return -1;
  auto [it, fresh] = Watches.try_emplace(wd);
  Watch& w = it->second;
  if (fresh) {
    w.Path = path;
  } else if (w.Path != path || (forListing && w.ForListing)) {
    return -1;  // the same directory under another path: that one keeps the watch
  }
  if (forListing) w.ForListing = true;
  w.RootParentOf |= drives;
  return wd;
}

void ReleaseWatch(int wd, bool forListing, uint32_t drives) {
  auto it = Watches.find(wd);
  if (it == Watches.end()) return;
  if (forListing) it->second.ForListing = false;
  it->second.RootParentOf &= ~drives;
  if (!it->second.ForListing && it->second.RootParentOf == 0) {
    inotify_rm_watch(NotifyFd, wd);
    Watches.erase(it);
  }
}

void EraseListing(std::unordered_map<std::string, Listing>::iterator it) {
  if (it->second.Wd >= 0) ReleaseWatch(it->second.Wd, true, 0);
  Listings.erase(it);
  ++Epoch;
}

}  // namespace

void DropAllListings() {
  for (auto& [wd, w] : Watches) {
    (void)w;
    inotify_rm_watch(NotifyFd, wd);
  }
  Watches.clear();
  Listings.clear();
  ++Epoch;
  ++Drops;
  for (DriveRecord& d : DriveRecords) d.ParentWd = -1;
}

namespace {

void ForgetDrivesOf(uint32_t drives) {
  for (std::size_t i = 0; i < DriveRecords.size(); ++i)
    if ((drives & (1u << i)) != 0 && !DriveRecords[i].Root.empty()) ForgetTree(DriveRecords[i].Root);
}

void EnsureParentWatch(std::size_t drive) {
  DriveRecord& d = DriveRecords[drive];
  if (NotifyFd < 0 || d.ParentWd >= 0 || d.Root == "/") return;
  std::string parent = ParentOfRoot(d.Root);
  d.ParentWd = AddWatch(parent, parent, false, 1u << drive);
}

// ------------------------------------------------------------ names

void AddName(Listing& l, const std::string& name, bool isDir) {
  ++l.Version;
  ++NamesListed;
  Spellings& s = l.ByKey[UpperAscii(name)];
  if (s.First.Host.empty()) s.First.Host = name;
  if (s.First.Host == name) {
    s.First.IsDir = isDir;
    return;
  }
  for (auto& e : s.More) {
    if (e.Host == name) {
      e.IsDir = isDir;
      return;
    }
  }
  s.More.push_back(ListedEntry{name, isDir});
}

void RemoveName(Listing& l, const std::string& name) {
  ++l.Version;
  auto it = l.ByKey.find(UpperAscii(name));
  if (it == l.ByKey.end()) return;
  Spellings& s = it->second;
  if (s.First.Host == name) {
    if (s.More.empty()) {
      l.ByKey.erase(it);
      return;
    }
    s.First = std::move(s.More.back());
    s.More.pop_back();
    return;
  }
  for (std::size_t i = 0; i < s.More.size(); ++i) {
    if (s.More[i].Host == name) {
      s.More.erase(s.More.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

// ------------------------------------------------------------ change queue

// One event. Each states the present of its name, in the order the host
// made the changes, except a rename: an exchange of two names (and a rename
// over an existing name followed by another) gives the same events as other
// sequences with another outcome, so a rename makes the directory be read
// again. A directory that goes away from its name takes the listings below
// it along, also where the kernel holds back that directory's own notice
// (while another program holds it).
constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Applies a change of entry name to the listing of directory path.
void ApplyToListing(const std::string& path, uint32_t mask, const char* name, bool isDir) {
  auto l = Listings.find(path);
  if (l == Listings.end()) return;
  if ((mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
    l->second.Reread = true;
    ++l->second.Version;
  } else if ((mask & IN_CREATE) != 0) {
    AddName(l->second, name, isDir);
  } else if ((mask & IN_DELETE) != 0) {
    RemoveName(l->second, name);
  }
}

void HandleEvent(const inotify_event& ev) {
  if ((ev.mask & IN_Q_OVERFLOW) != 0) {
    DropAllListings();
    return;
  }
  auto w = Watches.find(ev.wd);
  if (w == Watches.end()) return;
  const uint32_t parentOf = w->second.RootParentOf;
  const bool forListing = w->second.ForListing;
  const bool named = ev.len > 0 && ev.name[0] != '\0';
  const bool isDir = (ev.mask & IN_ISDIR) != 0;
  if (named && parentOf == 0 && !isDir) {
    // A plain entry of a listed directory, the common case: nothing else
    // goes with it.
    if (forListing && (ev.mask & kNameChanges) != 0) ApplyToListing(w->second.Path, ev.mask, ev.name, false);
    return;
  }
  const std::string path = w->second.Path;  // the watch itself may go below
  if (!named) {
    if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
      if (forListing) ForgetTree(path);
      ForgetDrivesOf(parentOf);
      for (DriveRecord& d : DriveRecords)
        if (d.ParentWd == ev.wd) d.ParentWd = -1;
      ++Epoch;  // a drive's root may be watched no more
      auto again = Watches.find(ev.wd);
      if (again != Watches.end()) {
        if ((ev.mask & IN_IGNORED) == 0) inotify_rm_watch(NotifyFd, ev.wd);
        Watches.erase(again);
      }
    } else if ((ev.mask & IN_ATTRIB) != 0 && forListing) {
      auto l = Listings.find(path);
      if (l != Listings.end()) {
        l->second.ModeKnown = false;
        l->second.DefaultAcl = 0;
      }
    }
    return;
  }
  if ((ev.mask & kNameChanges) == 0) return;
  const std::string name(ev.name);
  if (parentOf != 0) {
    uint32_t hit = 0;
    for (std::size_t i = 0; i < DriveRecords.size(); ++i)
      if ((parentOf & (1u << i)) != 0 && LastName(DriveRecords[i].Root) == name) hit |= 1u << i;
    ForgetDrivesOf(hit);
  }
  if (!forListing) return;
  if (isDir) ForgetTree(JoinHost(path, name));
  ApplyToListing(path, ev.mask, ev.name, isDir);
}

void DrainEvents() {
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(NotifyFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      HandleEvent(*ev);
    }
    // A read takes every queued event that fits: room left over means the
    // queue was empty.
    if (static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
  }
}

// ------------------------------------------------------------ looking at the queue

// Sets up the epoll set of the change queue and the mount table, where no
// completion ring (ring.cpp) watches them.
void StartPollSet() {
  // Level-triggered: the change queue is ready while it holds events; the
  // mount table once per change, as poll reports it.
  PollSetFd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event queue{};
  queue.events = EPOLLIN;
  queue.data.fd = NotifyFd;
  epoll_event mounts{};
  mounts.events = EPOLLPRI;
  mounts.data.fd = MountFd;
  if (PollSetFd >= 0 && (epoll_ctl(PollSetFd, EPOLL_CTL_ADD, NotifyFd, &queue) != 0 ||
                         epoll_ctl(PollSetFd, EPOLL_CTL_ADD, MountFd, &mounts) != 0)) {
    close(PollSetFd);
    PollSetFd = -1;
  }
}

// Applies what the change queue holds: the mount table's change, then the
// directories' events, in one host call when nothing changed. Without the
// epoll set, where this process's own last change left events for sure,
// they are read straight away and the mount table is left for later
// (false).
bool PollChanges() {
  if (NotifyFd < 0) return true;
  if (RingOn()) {
    OwnEventsPending = false;  // the ring shows them too
    bool events = false;
    bool mounts = false;
    if (!TakeRing(events, mounts)) StartPollSet();
    if (mounts) DropAllListings();
    if (events) DrainEvents();
    return true;
  }
  if (OwnEventsPending) {
    OwnEventsPending = false;
    if (PollSetFd < 0) {
      DrainEvents();
      return false;
    }
  }
  if (PollSetFd >= 0) {
    epoll_event ready[2];
    int r = 0;
    do {
      r = epoll_wait(PollSetFd, ready, 2, 0);
    } while (r < 0 && errno == EINTR);
    if (r >= 0) {
      bool events = false;
      bool mounts = false;
      for (int i = 0; i < r; ++i) {
        if (ready[i].data.fd == MountFd) {
          mounts = mounts || (ready[i].events & (EPOLLPRI | EPOLLERR)) != 0;
        } else {
          events = events || (ready[i].events & EPOLLIN) != 0;
        }
      }
      if (mounts) DropAllListings();
      if (events) DrainEvents();
      return true;
    }
  }
  pollfd fds[2] = {{NotifyFd, POLLIN, 0}, {MountFd, POLLPRI, 0}};
  const nfds_t count = MountFd >= 0 ? 2 : 1;
  int r = 0;
  do {
    r = poll(fds, count, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return true;
  if (count == 2 && (fds[1].revents & (POLLPRI | POLLERR)) != 0) DropAllListings();
  if ((fds[0].revents & POLLIN) != 0) DrainEvents();
  return true;
}

// True when something was mounted or unmounted since the last look.
bool MountsChanged() {
  if (MountFd < 0) return false;
  pollfd fd{MountFd, POLLPRI, 0};
  int r = 0;
  do {
    r = poll(&fd, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (fd.revents & (POLLPRI | POLLERR)) != 0;
}

// The status of directory dirs[0..count) of the drive at root, host path
// host. False with errno set when it is not reachable or no directory.
bool StatDir(const std::string& host, const std::string& root, const std::vector<std::string>& dirs, std::size_t count,
             DirStatus& out) {
  struct stat st {};
  if (host.size() < PATH_MAX) {
    if (fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  } else {
    int fd = OpenDirBeneath(root, dirs, count, O_PATH);
    if (fd < 0) return false;
    int r = fstat(fd, &st);
    int e = errno;
    close(fd);
    errno = e;
    if (r != 0) return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  out = StatusOf(st);
  return true;
}

// Reads the entries of the open directory fd into l; closes fd.
bool ReadEntries(int fd, Listing& l) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    close(fd);
    errno = e;
    return false;
  }
  while (dirent* de = readdir(d)) {
    std::string name(de->d_name);
    if (name == "." || name == "..") continue;
    bool isDir = de->d_type == DT_DIR;
    if (de->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    AddName(l, name, isDir);
  }
  struct stat st {};
  bool ok = fstat(dirfd(d), &st) == 0;
  int e = errno;
  closedir(d);
  errno = e;
  if (ok) l.St = StatusOf(st);
  return ok;
}

}  // namespace

namespace {

// GetListing without the link: the listing from the table of listings, or
// read from the directory.
Listing* FindOrRead(std::size_t drive, const std::string& root, const std::vector<std::string>& dirs, std::size_t count,
                    const std::string& host, bool& trusted) {
  DriveRecord& d = DriveRecords[drive];
  d.Root = root;
  auto it = Listings.find(host);
  if (it != Listings.end() && it->second.Reread) {
    EraseListing(it);
    it = Listings.end();
  }
  if (it != Listings.end()) {
    Listing& l = it->second;
    if (l.Wd >= 0 && trusted) return &l;
    DirStatus st;
    if (StatDir(host, d.Root, dirs, count, st) && SameIdentity(st, l.St) && (l.Wd >= 0 || StillValid(l, st))) {
      trusted = l.Wd >= 0;
      return &l;
    }
    if (SameIdentity(st, l.St)) {
      EraseListing(it);  // the same directory, changed: read it again
    } else {
      ForgetTree(host);  // another directory, or none: what was below it is gone too
    }
  }
  if (Listings.size() >= kMaxListings) DropAllListings();
  if (count == 0) EnsureParentWatch(drive);

  Listing l;
  clock_gettime(CLOCK_REALTIME_COARSE, &l.KnownAt);
  int fd = OpenDirBeneath(d.Root, dirs, count, O_RDONLY);
  if (fd < 0) return nullptr;
  // Watch the very directory opened, before reading it, so that no change
  // between the reading and the watch is lost.
  l.Wd = AddWatch("/proc/self/fd/" + std::to_string(fd), host, true, 0);
  if (!ReadEntries(fd, l)) {
    int e = errno;
    if (l.Wd >= 0) ReleaseWatch(l.Wd, true, 0);
    errno = e;
    return nullptr;
  }
  l.ModeKnown = l.Wd >= 0;
  if (l.Wd < 0) l.Multigrain = MultigrainFs(l.St.Dev);
  if (count == 0) {
    // Listings read from another directory than this one belong to a
    // medium that is gone.
    if (d.Known && (d.Dev != l.St.Dev || d.Ino != l.St.Ino)) ForgetTree(d.Root);
    d.Known = true;
    d.Dev = l.St.Dev;
    d.Ino = l.St.Ino;
  }
  trusted = l.Wd >= 0;
  auto [pos, inserted] = Listings.insert_or_assign(host, std::move(l));
  (void)inserted;
  return &pos->second;
}

}  // namespace

Listing* GetListing(std::size_t drive, const std::string& root, const std::vector<std::string>& dirs, std::size_t count,
                    const std::string& host, Listing* parent, bool& trusted) {
  // The way the last lookup went, where nothing changed since: no search
  // of the table by the whole host path.
  ListingLink& link = parent == nullptr || count == 0 ? DriveRecords[drive].RootListing : parent->Subs[dirs[count - 1]];
  Listing* l = link.To;
  LastWay.assign(host);
  if (trusted && l != nullptr && link.Epoch == Epoch && l->Wd >= 0 && !l->Reread) {
    l->Used = ++UseClock;
    return l;
  }
  const unsigned long drops = Drops;
  l = FindOrRead(drive, root, dirs, count, host, trusted);
  // The parent went where all listings were dropped on the way.
  if (l != nullptr && (parent == nullptr || Drops == drops)) link = ListingLink{l, Epoch};
  if (l != nullptr) l->Used = ++UseClock;
  return l;
}

namespace {

// True when directory host is way or lies above it.
bool OnTheWay(const std::string& host, const std::string& way) {
  if (host == "/" || host == way) return true;
  return way.size() > host.size() && way.compare(0, host.size(), host) == 0 && way[host.size()] == '/';
}

// Drops the listings of directories the lookups have left (see
// kNameBudget): never one on the way of the last lookup.
void TrimListings() {
  if (NamesListed < kTrimEvery) return;
  NamesListed = 0;
  for (;;) {
    std::size_t names = 0;
    const std::string* oldest = nullptr;
    unsigned long oldestUse = 0;
    for (const auto& [host, l] : Listings) {
      names += l.ByKey.size();
      if (OnTheWay(host, LastWay) || (oldest != nullptr && l.Used >= oldestUse)) continue;
      oldest = &host;
      oldestUse = l.Used;
    }
    if (names <= kNameBudget || oldest == nullptr) return;
    ForgetTree(std::string(*oldest));
  }
}

}  // namespace

const ListedEntry* FindName(const Listing& l, std::string_view name) {
  auto it = l.ByKey.find(UpperAscii(name));
  if (it == l.ByKey.end()) return nullptr;
  const Spellings& s = it->second;
  if (s.First.Host == name) return &s.First;
  const ListedEntry* best = &s.First;
  for (const auto& e : s.More) {
    if (e.Host == name) return &e;
    if (e.Host < best->Host) best = &e;
  }
  return best;
}

namespace {

// After this process changed the directory of listing l (open as dirFd):
// an unwatched listing takes the directory's new status where that shows no
// more than this change could have made.
void AccountForOwnChange(Listing& l, int dirFd) {
  if (l.Wd >= 0) return;
  struct stat st {};
  if (dirFd < 0 || fstat(dirFd, &st) != 0) {
    l.Stale = true;
    return;
  }
  DirStatus now = StatusOf(st);
  if (!SameIdentity(now, l.St)) {
    l.Stale = true;
    return;
  }
  timespec clock{};
  clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  l.St = now;
  l.KnownAt = clock;
  // fstat just looked at the stamp: on a multigrain file system of fine
  // granularity any later change shows.
  l.Distinct = l.Multigrain && now.Ctime.tv_nsec % 10000000 != 0;
}

}  // namespace

void NoteCreated(const std::string& parentHost, int dirFd, const std::string& name, bool isDir) {
  auto it = Listings.find(parentHost);
  if (it == Listings.end()) return;
  AddName(it->second, name, isDir);
  AccountForOwnChange(it->second, dirFd);
  if (it->second.Wd >= 0) OwnEventsPending = true;
}

void NoteRemoved(const std::string& parentHost, int dirFd, const std::string& name) {
  auto it = Listings.find(parentHost);
  if (it == Listings.end()) return;
  RemoveName(it->second, name);
  AccountForOwnChange(it->second, dirFd);
  if (it->second.Wd >= 0) OwnEventsPending = true;
}

void ForgetTree(const std::string& host) {
  std::string prefix = host == "/" ? "/" : host + "/";
  for (auto it = Listings.begin(); it != Listings.end();) {
    if (it->first == host || it->first.compare(0, prefix.size(), prefix) == 0) {
      if (it->second.Wd >= 0) ReleaseWatch(it->second.Wd, true, 0);
      it = Listings.erase(it);
      ++Epoch;
    } else {
      ++it;
    }
  }
}

bool MountsUnchanged() {
  if (MountsLooked) return true;
  MountsLooked = true;
  if (!MountsChanged()) return true;
  DropAllListings();
  return false;
}

bool ListedAs(const std::string& host, unsigned long long dev, unsigned long long ino) {
  auto it = Listings.find(host);
  return it != Listings.end() && it->second.Wd >= 0 && it->second.St.Dev == dev && it->second.St.Ino == ino;
}

bool ListedDirMode(const Location& loc, unsigned& mode) {
  if (!loc.Current || !loc.Exists || !loc.IsDir) return false;
  // The directory's own listing, through its parent's where that is known.
  const Listing* own = nullptr;
  if (loc.Listed != nullptr && loc.ListedEpoch == Epoch) {
    auto sub = loc.Listed->Subs.find(loc.Name);
    if (sub != loc.Listed->Subs.end() && sub->second.Epoch == Epoch) own = sub->second.To;
  }
  if (own == nullptr) {
    auto it = Listings.find(loc.Host());
    if (it == Listings.end()) return false;
    own = &it->second;
  }
  if (own->Wd < 0 || !own->ModeKnown) return false;
  mode = own->St.Mode;
  return true;
}

bool ListingUnchanged(const Listing* l, unsigned long epoch, unsigned long version) {
  return epoch == Epoch && l->Version == version && l->Wd >= 0 && !l->Reread;
}

unsigned long ListingsEpoch() { return Epoch; }

Listing* ListedSubdirectory(const Location& loc) {
  if (!loc.Current || !loc.Exists || !loc.IsDir || loc.Listed == nullptr || loc.ListedEpoch != Epoch) return nullptr;
  auto sub = loc.Listed->Subs.find(loc.Name);
  if (sub == loc.Listed->Subs.end() || sub->second.Epoch != Epoch) return nullptr;
  return sub->second.To;
}

unsigned long ListingVersion(const Listing* l) { return l->Version; }

bool NewFilesWritable(const std::string& host) {
  if ((Umask & S_IWUSR) != 0) return false;
  auto it = Listings.find(host);
  if (it == Listings.end() || it->second.Wd < 0) return false;
  Listing& l = it->second;
  if (l.DefaultAcl == 0) {
    if (lgetxattr(host.c_str(), "system.posix_acl_default", nullptr, 0) >= 0) {
      l.DefaultAcl = 2;
    } else if (errno == ENODATA || errno == EOPNOTSUPP) {
      l.DefaultAcl = 1;
    } else {
      return false;
    }
  }
  return l.DefaultAcl == 1;
}

void NoteDirMode(const Location& loc, unsigned mode) {
  if (!loc.Current || !loc.Exists || !loc.IsDir) return;
  auto it = Listings.find(loc.Host());
  if (it == Listings.end() || it->second.Wd < 0) return;
  it->second.St.Mode = static_cast<mode_t>(mode);
  it->second.ModeKnown = true;
}

bool ListedNames(const Location& loc, std::vector<std::string>& names) {
  auto it = Listings.find(loc.ParentHost());
  if (it == Listings.end()) return false;
  for (const auto& keyed : it->second.ByKey) {
    const Spellings& spellings = keyed.second;
    names.push_back(spellings.First.Host);
    for (const ListedEntry& e : spellings.More) names.push_back(e.Host);
  }
  return true;
}

void CatchUpChanges() {
  MountsLooked = PollChanges();
  TrimListings();
}

bool RootWatched(std::size_t drive, const std::string& root) {
  return NotifyFd >= 0 && MountFd >= 0 && (root == "/" || DriveRecords[drive].ParentWd >= 0);
}

void InitListings() {
  DropAllListings();
  OwnEventsPending = false;
  MountsLooked = false;
  NamesListed = 0;
  LastWay.clear();
  StopRing();
  if (PollSetFd >= 0) close(PollSetFd);
  if (NotifyFd >= 0) close(NotifyFd);
  if (MountFd >= 0) close(MountFd);
  if (KindsMountFd >= 0) close(KindsMountFd);
  NotifyFd = MountFd = KindsMountFd = PollSetFd = -1;
  FsKinds.clear();
  DriveRecords = {};
  Umask = umask(0);
  umask(Umask);
  if (NotifyWanted) NotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (NotifyFd >= 0) MountFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (MountFd >= 0 && !(RingWanted && StartRing(NotifyFd, MountFd))) StartPollSet();
}

}  // namespace detail

void UseChangeNotification(bool on) { detail::NotifyWanted = on; }

void LimitWatches(int limit) { detail::WatchLimit = limit; }

void UseCompletionRing(bool on) { detail::RingWanted = on; }

}  // namespace dos
