// The upkeep of the listings: the watches, the change queue and the looks
// at it, and the trim of the listings the lookups have left.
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

// ------------------------------------------------------------ watches

int AddWatch(const std::string& target, const std::string& path, bool forListing, uint32_t drives) {
  if (Lists.NotifyFd < 0) return -1;
  if (Choices.WatchLimit >= 0 && static_cast<int>(Lists.Watches.size()) >= Choices.WatchLimit) return -1;
  // The directory that holds a drive's root reports the root's attributes.
  int wd = inotify_add_watch(Lists.NotifyFd, target.c_str(), kWatchMask | (drives != 0 ? IN_ATTRIB : 0));
  if (wd < 0) return -1;
  auto [it, fresh] = Lists.Watches.try_emplace(wd);
  Watch& w = it->second;
  if (fresh) {
    w.Path = path;
  } else if (w.Path != path || (forListing && w.ForListing)) {
    return -1;  // the same directory under another path: that one keeps the watch
  }
  if (forListing) w.ForListing = true;
  w.RootParentOf |= drives;
  if (drives != 0) w.Attribs = true;
  return wd;
}

bool WatchAttributes(int wd, const std::string& target) {
  auto it = Lists.Watches.find(wd);
  if (it == Lists.Watches.end()) return false;
  if (it->second.Attribs) return true;
  const int got = inotify_add_watch(Lists.NotifyFd, target.c_str(), kWatchMask | IN_ATTRIB);
  if (got != wd) {
    // Another directory: a watch made for nothing goes again.
    if (got >= 0 && Lists.Watches.find(got) == Lists.Watches.end()) inotify_rm_watch(Lists.NotifyFd, got);
    return false;
  }
  it->second.Attribs = true;
  return true;
}

namespace {

// A watch that reported the attribute changes of the directories in its
// own went: what their listings knew of their attributes is forgotten,
// and no longer kept.
void AttributesUnseenBelow(const std::string& path) {
  for (auto& [host, l] : Lists.Listings) {
    if (host.size() <= path.size() || host.compare(0, path.size(), path) != 0) continue;
    const std::size_t cut = host.rfind('/');
    if (cut != (path == "/" ? 0 : path.size())) continue;
    l.AttribsSeen = l.ModeKnown = false;
    l.DefaultAcl = 0;
  }
  ForgetKeptDir(path);
}

}  // namespace

void ReleaseWatch(int wd, bool forListing, uint32_t drives) {
  auto it = Lists.Watches.find(wd);
  if (it == Lists.Watches.end()) return;
  if (forListing) it->second.ForListing = false;
  it->second.RootParentOf &= ~drives;
  if (!it->second.ForListing && it->second.RootParentOf == 0) {
    inotify_rm_watch(Lists.NotifyFd, wd);
    const bool attribs = it->second.Attribs;
    const std::string path = it->second.Path;
    Lists.Watches.erase(it);
    if (attribs) AttributesUnseenBelow(path);
  }
}

void EraseListing(ListingTable::iterator it) {
  if (it->second.Wd >= 0) ReleaseWatch(it->second.Wd, true, 0);
  Lists.Listings.erase(it);
  ++Lists.Epoch;
}

void DropAllListings() {
  ForgetKeptDirs();
  for (auto& [wd, w] : Lists.Watches) {
    (void)w;
    inotify_rm_watch(Lists.NotifyFd, wd);
  }
  Lists.Watches.clear();
  Lists.Listings.clear();
  ++Lists.Epoch;
  ++Lists.Drops;
  for (DriveRecord& d : Lists.DriveRecords) d.ParentWd = -1;
}

void ForgetDrivesOf(uint32_t drives) {
  for (std::size_t i = 0; i < Lists.DriveRecords.size(); ++i)
    if ((drives & (1u << i)) != 0 && !Lists.DriveRecords[i].Root.empty()) ForgetTree(Lists.DriveRecords[i].Root);
}

void EnsureParentWatch(std::size_t drive) {
  DriveRecord& d = Lists.DriveRecords[drive];
  if (Lists.NotifyFd < 0 || d.ParentWd >= 0 || d.Root == "/") return;
  std::string parent = ParentOfRoot(d.Root);
  d.ParentWd = AddWatch(parent, parent, false, 1u << drive);
}

// ------------------------------------------------------------ names

void NoteOwnChange(const Listing& l, uint32_t mask, const std::string& name) {
  OwnChange& own = Lists.LastOwn;
  own.L = &l;
  own.Version = l.Version;
  own.Epoch = Lists.Epoch;
  own.Mask = mask;
  own.Name = name;
}

namespace {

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
  Listing* l = ListingAt(path);
  if (l == nullptr) return;
  if ((mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
    l->Reread = true;
    ++l->Version;
  } else if ((mask & IN_CREATE) != 0) {
    AddName(*l, name, isDir);
  } else if ((mask & IN_DELETE) != 0) {
    RemoveName(*l, name);
  }
}

// True when ev, the notice of a plain file's name created or deleted, tells
// what the listing already shows, as the last change this process made
// there left it (NoteOwnChange): nothing on its names changed since, so the
// notice would change nothing either.
bool AlreadyApplied(const inotify_event& ev) {
  OwnChange& own = Lists.LastOwn;
  // The epoch first: where it moved on, the listing may be gone.
  if (own.L == nullptr || own.Epoch != Lists.Epoch || (ev.mask & kNameChanges) != own.Mask || own.L->Wd != ev.wd ||
      own.L->Version != own.Version || own.Name != ev.name) {
    return false;
  }
  own.L = nullptr;
  return true;
}

// The attributes of directory host changed: its listing's mode and ACL go,
// and the right to pass it may have changed.
void AttributesChanged(const std::string& host) {
  auto l = Lists.Listings.find(host);
  if (l != Lists.Listings.end()) {
    l->second.ModeKnown = false;
    l->second.DefaultAcl = 0;
  }
  ForgetKeptDir(host);
}

void HandleEvent(const inotify_event& ev) {
  if ((ev.mask & IN_Q_OVERFLOW) != 0) {
    DropAllListings();
    return;
  }
  auto w = Lists.Watches.find(ev.wd);
  if (w == Lists.Watches.end()) return;
  const uint32_t parentOf = w->second.RootParentOf;
  const bool forListing = w->second.ForListing;
  const bool named = ev.len > 0 && ev.name[0] != '\0';
  const bool isDir = (ev.mask & IN_ISDIR) != 0;
  if (named && parentOf == 0 && !isDir) {
    // A plain entry of a listed directory, the common case: nothing else
    // goes with it.
    if (forListing && (ev.mask & kNameChanges) != 0 && !AlreadyApplied(ev))
      ApplyToListing(w->second.Path, ev.mask, ev.name, false);
    return;
  }
  const std::string path = w->second.Path;  // the watch itself may go below
  if (!named) {
    if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
      if (forListing) ForgetTree(path);
      ForgetDrivesOf(parentOf);
      for (DriveRecord& d : Lists.DriveRecords)
        if (d.ParentWd == ev.wd) d.ParentWd = -1;
      ++Lists.Epoch;  // a drive's root may be watched no more
      auto again = Lists.Watches.find(ev.wd);
      if (again != Lists.Watches.end()) {
        if ((ev.mask & IN_IGNORED) == 0) inotify_rm_watch(Lists.NotifyFd, ev.wd);
        Lists.Watches.erase(again);
      }
    } else if ((ev.mask & IN_ATTRIB) != 0) {
      // The right to pass the directory may have changed: a kept directory
      // below it is reached from the drive's path again.
      if (parentOf != 0) ForgetKeptDirs();
      if (forListing) AttributesChanged(path);
    }
    return;
  }
  if ((ev.mask & IN_ATTRIB) != 0 && (isDir || parentOf != 0)) AttributesChanged(JoinHost(w->second.Path, ev.name));
  if ((ev.mask & kNameChanges) == 0) return;
  const std::string name(ev.name);
  if (parentOf != 0) {
    uint32_t hit = 0;
    for (std::size_t i = 0; i < Lists.DriveRecords.size(); ++i)
      if ((parentOf & (1u << i)) != 0 && LastName(Lists.DriveRecords[i].Root) == name) hit |= 1u << i;
    ForgetDrivesOf(hit);
  }
  if (!forListing) return;
  if (isDir) ForgetTree(JoinHost(path, name));
  ApplyToListing(path, ev.mask, ev.name, isDir);
}

}  // namespace

void DrainEvents() {
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(Lists.NotifyFd, buf, sizeof buf);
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
  Lists.PollSetFd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event queue{};
  queue.events = EPOLLIN;
  queue.data.fd = Lists.NotifyFd;
  epoll_event mounts{};
  mounts.events = EPOLLPRI;
  mounts.data.fd = Lists.MountFd;
  if (Lists.PollSetFd >= 0 && (epoll_ctl(Lists.PollSetFd, EPOLL_CTL_ADD, Lists.NotifyFd, &queue) != 0 ||
                               epoll_ctl(Lists.PollSetFd, EPOLL_CTL_ADD, Lists.MountFd, &mounts) != 0)) {
    close(Lists.PollSetFd);
    Lists.PollSetFd = -1;
  }
}

// Applies what the change queue holds: the mount table's change, then the
// directories' events, in one host call when nothing changed. Without the
// epoll set, where this process's own last change left events for sure,
// they are read straight away and the mount table is left for later
// (false).
bool PollChanges() {
  if (Lists.NotifyFd < 0) return true;
  if (RingOn()) {
    Lists.OwnEventsPending = false;  // the ring shows them too
    bool events = false;
    bool mounts = false;
    if (!TakeRing(events, mounts)) StartPollSet();
    if (mounts) DropAllListings();
    if (events) DrainEvents();
    return true;
  }
  if (Lists.OwnEventsPending) {
    Lists.OwnEventsPending = false;
    if (Lists.PollSetFd < 0) {
      DrainEvents();
      return false;
    }
  }
  if (Lists.PollSetFd >= 0) {
    epoll_event ready[2];
    int r = 0;
    do {
      r = epoll_wait(Lists.PollSetFd, ready, 2, 0);
    } while (r < 0 && errno == EINTR);
    if (r >= 0) {
      bool events = false;
      bool mounts = false;
      for (int i = 0; i < r; ++i) {
        if (ready[i].data.fd == Lists.MountFd) {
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
  pollfd fds[2] = {{Lists.NotifyFd, POLLIN, 0}, {Lists.MountFd, POLLPRI, 0}};
  const nfds_t count = Lists.MountFd >= 0 ? 2 : 1;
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
  if (Lists.MountFd < 0) return false;
  pollfd fd{Lists.MountFd, POLLPRI, 0};
  int r = 0;
  do {
    r = poll(&fd, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (fd.revents & (POLLPRI | POLLERR)) != 0;
}

namespace {

// True when directory host is way or lies above it.
bool OnTheWay(const std::string& host, const std::string& way) {
  if (host == "/" || host == way) return true;
  return way.size() > host.size() && way.compare(0, host.size(), host) == 0 && way[host.size()] == '/';
}

}  // namespace


// Drops the listings of directories the lookups have left (see
// kNameBudget): never one on the way of the last lookup.
void TrimListings() {
  if (Lists.NamesListed < kTrimEvery) return;
  Lists.NamesListed = 0;
  for (;;) {
    std::size_t names = 0;
    const std::string* oldest = nullptr;
    unsigned long oldestUse = 0;
    for (const auto& [host, l] : Lists.Listings) {
      names += l.ByKey.size();
      if (OnTheWay(host, Lists.LastWay) || (oldest != nullptr && l.Used >= oldestUse)) continue;
      oldest = &host;
      oldestUse = l.Used;
    }
    if (names <= kNameBudget || oldest == nullptr) return;
    ForgetTree(std::string(*oldest));
  }
}

}  // namespace detail
}  // namespace dos
