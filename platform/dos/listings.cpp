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

#include "dos_listing_state.h"

namespace dos {
namespace detail {

ListingState Lists;
ListingChoices Choices;

std::string ParentOfRoot(const std::string& root) {
  std::size_t cut = root.rfind('/');
  return cut == 0 ? std::string("/") : root.substr(0, cut);
}

std::string LastName(const std::string& root) { return root.substr(root.rfind('/') + 1); }

namespace {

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

// Whether the file system of device dev gives a directory's change a time
// stamp other than the last one whenever that one was looked at: the
// multigrain time stamps that Linux 6.13 and later give ext4, XFS, Btrfs and
// tmpfs. Told by the kernel's version and the file system's type in the
// mount table, kept per device until something is mounted or unmounted.
bool MultigrainFs(dev_t dev) {
  if (!KernelStampsMultigrain()) return false;
  if (Lists.KindsMountFd < 0) Lists.KindsMountFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (Lists.KindsMountFd < 0) return false;
  pollfd changed{Lists.KindsMountFd, POLLPRI, 0};
  if (poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0) Lists.FsKinds.clear();
  for (const FsKind& k : Lists.FsKinds)
    if (k.Dev == dev) return k.Multigrain;
  std::string table;
  if (lseek(Lists.KindsMountFd, 0, SEEK_SET) == 0) {
    char buf[8192];
    for (ssize_t n; (n = read(Lists.KindsMountFd, buf, sizeof buf)) > 0;) table.append(buf, static_cast<std::size_t>(n));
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
  Lists.FsKinds.push_back(FsKind{dev, multigrain});
  return multigrain;
}


// The status of directory dirs[0..count) of the drive at root, host path
// host. False with the host's error when it is not reachable or no
// directory.
Hosted<bool> StatDir(const std::string& host, const std::string& root, const std::vector<std::string>& dirs,
                     std::size_t count, DirStatus& out) {
  struct stat st {};
  if (host.size() < PATH_MAX) {
    if (fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {false, errno};
  } else {
    const Hosted<int> fd = OpenDirBeneath(root, dirs, count, O_PATH);
    if (fd.Value < 0) return {false, fd.Error};
    const int r = fstat(fd.Value, &st);
    const int e = r != 0 ? errno : 0;
    close(fd.Value);
    if (r != 0) return {false, e};
  }
  if (!S_ISDIR(st.st_mode)) return {false, ENOTDIR};
  out = StatusOf(st);
  return {true};
}

// Reads the entries of the open directory fd into l; closes fd.
Hosted<bool> ReadEntries(int fd, Listing& l) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    close(fd);
    return {false, e};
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
  const bool ok = fstat(dirfd(d), &st) == 0;
  const int e = ok ? 0 : errno;
  closedir(d);
  if (ok) l.St = StatusOf(st);
  return {ok, e};
}

}  // namespace

namespace {

// GetListing without the link: the listing from the table of listings, or
// read from the directory.
Hosted<Listing*> FindOrRead(std::size_t drive, const std::string& root, const std::vector<std::string>& dirs,
                            std::size_t count, const std::string& host, int parentWd, bool& trusted) {
  DriveRecord& d = Lists.DriveRecords[drive];
  d.Root = root;
  auto it = Lists.Listings.find(host);
  // A watched listing whose attribute changes no watch reports any more
  // (its parent's watch went) is read again, with a watch that does.
  if (it != Lists.Listings.end() && (it->second.Reread || (it->second.Wd >= 0 && !it->second.AttribsSeen))) {
    EraseListing(it);
    it = Lists.Listings.end();
  }
  if (it != Lists.Listings.end()) {
    Listing& l = it->second;
    if (l.Wd >= 0 && trusted) return {&l};
    DirStatus st;
    if (StatDir(host, d.Root, dirs, count, st).Value && SameIdentity(st, l.St) && (l.Wd >= 0 || StillValid(l, st))) {
      trusted = l.Wd >= 0;
      return {&l};
    }
    if (SameIdentity(st, l.St)) {
      EraseListing(it);  // the same directory, changed: read it again
    } else {
      ForgetTree(host);  // another directory, or none: what was below it is gone too
    }
  }
  if (Lists.Listings.size() >= kMaxListings) DropAllListings();
  if (count == 0) EnsureParentWatch(drive);

  Listing l;
  clock_gettime(CLOCK_REALTIME_COARSE, &l.KnownAt);
  const Hosted<int> fd = OpenDirBeneath(d.Root, dirs, count, O_RDONLY);
  if (fd.Value < 0) return {nullptr, fd.Error};
  // Watch the very directory opened, before reading it, so that no change
  // between the reading and the watch is lost.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.Value);
  l.Wd = AddWatch(self, host, true, 0);
  if (l.Wd >= 0) {
    // Its attribute changes reported through the watch of the directory
    // that holds it (the very one it lies in, reached from the descriptor),
    // before its status is read; else by its own watch.
    // Where neither can be had, the listing goes unwatched (its status is
    // checked instead).
    const int above = count == 0 ? d.ParentWd : parentWd;
    l.AttribsSeen = (above >= 0 && WatchAttributes(above, self + "/..")) || WatchAttributes(l.Wd, self);
    if (!l.AttribsSeen) {
      ReleaseWatch(l.Wd, true, 0);
      l.Wd = -1;
    }
  }
  const Hosted<bool> read = ReadEntries(fd.Value, l);
  if (!read.Value) {
    if (l.Wd >= 0) ReleaseWatch(l.Wd, true, 0);
    return {nullptr, read.Error};
  }
  l.ModeKnown = l.Wd >= 0 && l.AttribsSeen;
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
  auto [pos, inserted] = Lists.Listings.insert_or_assign(host, std::move(l));
  (void)inserted;
  return {&pos->second};
}

}  // namespace

Hosted<Listing*> GetListing(std::size_t drive, const std::string& root, const std::vector<std::string>& dirs,
                            std::size_t count, const std::string& host, Listing* parent, bool& trusted) {
  // The way the last lookup went, where nothing changed since: no search
  // of the table by the whole host path.
  ListingLink& link = parent == nullptr || count == 0 ? Lists.DriveRecords[drive].RootListing
                                                      : parent->Subs[dirs[count - 1]];
  Listing* l = link.To;
  Lists.LastWay.assign(host);
  if (trusted && l != nullptr && link.Epoch == Lists.Epoch && l->Wd >= 0 && !l->Reread) {
    l->Used = ++Lists.UseClock;
    return {l};
  }
  const unsigned long drops = Lists.Drops;
  const Hosted<Listing*> found =
      FindOrRead(drive, root, dirs, count, host, parent != nullptr && count > 0 ? parent->Wd : -1, trusted);
  l = found.Value;
  // The parent went where all listings were dropped on the way.
  if (l != nullptr && (parent == nullptr || Lists.Drops == drops)) link = ListingLink{l, Lists.Epoch};
  if (l != nullptr) l->Used = ++Lists.UseClock;
  return found;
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

Listing* ListingAt(const std::string& host) {
  FoundListing& last = Lists.LastFound;
  if (last.Epoch == Lists.Epoch && last.Host == host) return last.At;
  auto it = Lists.Listings.find(host);
  if (it == Lists.Listings.end()) return nullptr;
  last.Epoch = Lists.Epoch;
  last.Host = host;
  last.At = &it->second;
  return last.At;
}

namespace {

// The listing of loc's parent directory: the very one Resolve found, where
// no listing was dropped since (it is then still the one listed under that
// host path), else looked up by the path.
Listing* ParentListing(const Location& loc) {
  if (loc.Listed != nullptr && loc.ListedEpoch == Lists.Epoch) return loc.Listed;
  return ListingAt(loc.ParentHost());
}

void Created(Listing* l, int dirFd, const std::string& name, bool isDir) {
  if (l == nullptr) return;
  AddName(*l, name, isDir);
  AccountForOwnChange(*l, dirFd);
  if (l->Wd >= 0) {
    Lists.OwnEventsPending = true;
    if (!isDir) NoteOwnChange(*l, IN_CREATE, name);
  }
}

}  // namespace

void NoteCreated(const std::string& parentHost, int dirFd, const std::string& name, bool isDir) {
  Created(ListingAt(parentHost), dirFd, name, isDir);
}

void NoteCreated(const Location& loc, int dirFd, bool isDir) { Created(ParentListing(loc), dirFd, loc.Name, isDir); }

void NoteRemoved(const std::string& parentHost, int dirFd, const std::string& name) {
  Listing* l = ListingAt(parentHost);
  if (l == nullptr) return;
  RemoveName(*l, name);
  AccountForOwnChange(*l, dirFd);
  if (l->Wd >= 0) {
    Lists.OwnEventsPending = true;
    NoteOwnChange(*l, IN_DELETE, name);
  }
}

void ForgetTree(const std::string& host) {
  ForgetKeptDir(host);
  std::string prefix = host == "/" ? "/" : host + "/";
  for (auto it = Lists.Listings.begin(); it != Lists.Listings.end();) {
    if (it->first == host || it->first.compare(0, prefix.size(), prefix) == 0) {
      if (it->second.Wd >= 0) ReleaseWatch(it->second.Wd, true, 0);
      it = Lists.Listings.erase(it);
      ++Lists.Epoch;
    } else {
      ++it;
    }
  }
}

bool MountsUnchanged() {
  if (Lists.MountsLooked) return true;
  Lists.MountsLooked = true;
  if (!MountsChanged()) return true;
  DropAllListings();
  return false;
}

bool ListedAs(const std::string& host, unsigned long long dev, unsigned long long ino) {
  auto it = Lists.Listings.find(host);
  return it != Lists.Listings.end() && it->second.Wd >= 0 && it->second.St.Dev == dev && it->second.St.Ino == ino;
}

bool ListedKind(const std::string& host, unsigned long long dev, unsigned long long ino, const std::string& name,
                Listing*& listed, unsigned long& listedEpoch, bool& exists, bool& isDir) {
  if (listed == nullptr || listedEpoch != Lists.Epoch) {
    auto it = Lists.Listings.find(host);
    if (it == Lists.Listings.end()) return false;
    listed = &it->second;
    listedEpoch = Lists.Epoch;
  }
  const Listing& l = *listed;
  if (l.Wd < 0 || l.Reread || l.St.Dev != dev || l.St.Ino != ino) return false;
  const ListedEntry* e = FindName(l, name);
  exists = e != nullptr && e->Host == name;
  isDir = exists && e->IsDir;
  return true;
}

namespace {

// The listing of subdirectory name as a lookup through listing from (one
// listed, as of this epoch) left it linked; nullptr when it is not.
Listing* LinkedSubdirectory(const Listing* from, const std::string& name) {
  FollowedLink& last = Lists.LastLink;
  if (last.Epoch == Lists.Epoch && last.From == from && last.Name == name) return last.To;
  auto sub = from->Subs.find(name);
  if (sub == from->Subs.end() || sub->second.Epoch != Lists.Epoch) return nullptr;
  last.Epoch = Lists.Epoch;
  last.From = from;
  last.Name = name;
  last.To = sub->second.To;
  return last.To;
}

}  // namespace

bool ListedDirMode(const Location& loc, unsigned& mode) {
  if (!loc.Current || !loc.Exists || !loc.IsDir) return false;
  // The directory's own listing, through its parent's where that is known.
  const Listing* own = nullptr;
  if (loc.Listed != nullptr && loc.ListedEpoch == Lists.Epoch) own = LinkedSubdirectory(loc.Listed, loc.Name);
  if (own == nullptr) {
    auto it = Lists.Listings.find(loc.Host());
    if (it == Lists.Listings.end()) return false;
    own = &it->second;
  }
  if (own->Wd < 0 || !own->ModeKnown) return false;
  mode = own->St.Mode;
  return true;
}

unsigned long ListingsEpoch() { return Lists.Epoch; }

Listing* ListedSubdirectory(const Location& loc) {
  if (!loc.Current || !loc.Exists || !loc.IsDir || loc.Listed == nullptr || loc.ListedEpoch != Lists.Epoch) return nullptr;
  return LinkedSubdirectory(loc.Listed, loc.Name);
}

bool NewFilesWritable(const Location& loc) {
  if ((Lists.Umask & S_IWUSR) != 0) return false;
  Listing* l = ParentListing(loc);
  if (l == nullptr || l->Wd < 0 || !l->AttribsSeen) return false;
  if (l->DefaultAcl == 0) {
    if (lgetxattr(loc.ParentHost().c_str(), "system.posix_acl_default", nullptr, 0) >= 0) {
      l->DefaultAcl = 2;
    } else if (errno == ENODATA || errno == EOPNOTSUPP) {
      l->DefaultAcl = 1;
    } else {
      return false;
    }
  }
  return l->DefaultAcl == 1;
}

void NoteDirMode(const Location& loc, unsigned mode) {
  if (!loc.Current || !loc.Exists || !loc.IsDir) return;
  auto it = Lists.Listings.find(loc.Host());
  if (it == Lists.Listings.end() || it->second.Wd < 0 || !it->second.AttribsSeen) return;
  it->second.St.Mode = static_cast<mode_t>(mode);
  it->second.ModeKnown = true;
}

bool ListedNames(const Location& loc, std::vector<std::string>& names) {
  auto it = Lists.Listings.find(loc.ParentHost());
  if (it == Lists.Listings.end()) return false;
  names.reserve(names.size() + it->second.ByKey.size());
  for (const Spellings& spellings : it->second.ByKey) {
    names.push_back(spellings.First.Host);
    for (const ListedEntry& e : spellings.More) names.push_back(e.Host);
  }
  return true;
}

void CatchUpChanges() {
  Lists.MountsLooked = PollChanges();
  TrimListings();
}

bool RootWatched(std::size_t drive, const std::string& root) {
  return Lists.NotifyFd >= 0 && Lists.MountFd >= 0 && (root == "/" || Lists.DriveRecords[drive].ParentWd >= 0);
}

bool ListedRootIdentity(char drive, unsigned long long& dev, unsigned long long& ino) {
  if (drive < 'A' || drive > 'Z') return false;
  const DriveRecord& d = Lists.DriveRecords[static_cast<std::size_t>(drive - 'A')];
  if (!d.Known) return false;
  dev = d.Dev;
  ino = d.Ino;
  return true;
}

void InitListings() {
  DropAllListings();
  StopRing();
  for (int fd : {Lists.PollSetFd, Lists.NotifyFd, Lists.MountFd, Lists.KindsMountFd})
    if (fd >= 0) close(fd);
  const unsigned long epoch = Lists.Epoch;
  Lists = {};
  Lists.Epoch = epoch;
  Lists.Umask = umask(0);
  umask(Lists.Umask);
  if (Choices.NotifyWanted) Lists.NotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Lists.NotifyFd >= 0) Lists.MountFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (Lists.MountFd >= 0 && !(Choices.RingWanted && StartRing(Lists.NotifyFd, Lists.MountFd))) StartPollSet();
}

}  // namespace detail

void UseChangeNotification(bool on) { detail::Choices.NotifyWanted = on; }

void LimitWatches(int limit) { detail::Choices.WatchLimit = limit; }

void UseCompletionRing(bool on) { detail::Choices.RingWanted = on; }

}  // namespace dos