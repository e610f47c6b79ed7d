// Drives on host directories, DOS path resolution and the per-directory
// listings that make name lookups case-insensitive without a rescan per call.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace dos {
namespace detail {
namespace {

struct Drive {
  bool Mapped = false;
  std::string Root;  // canonical host path
  int RootFd = -1;
  std::vector<std::string> Cwd;  // host names below the root
};

std::array<Drive, 26> Drives;
char Current = 'C';
bool Ready = false;

// One entry of a listing: its host spelling and whether it is a real
// directory (a symbolic link never is).
struct Entry {
  std::string Host;
  bool IsDir = false;
};

// A directory's names, keyed by their upper case. Kept current by the
// change notification when Wd >= 0; otherwise valid while the directory's
// status is the one recorded and its last change lies before ReadStart (a
// change within the same clock tick as the reading would leave the status
// unchanged, so such a listing is read again).
struct Listing {
  std::unordered_map<std::string, std::vector<Entry>> ByKey;
  int Wd = -1;
  timespec ReadStart{};
  timespec Mtime{};
  timespec Ctime{};
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  nlink_t Nlink = 0;
};

// Listings of at most this many directories are kept; beyond it all are
// dropped (a tree walk reads them again as it goes).
constexpr std::size_t kMaxListings = 512;

std::unordered_map<std::string, Listing> Listings;  // by host path
std::unordered_map<int, std::string> Watches;       // watch -> host path
int NotifyFd = -1;
bool NotifyWanted = true;
bool HaveOpenat2 = true;

std::string JoinHost(const std::string& base, const std::string& name) {
  if (base == "/") return "/" + name;
  return base + "/" + name;
}

void DropAllListings() {
  for (auto& [wd, path] : Watches) {
    (void)path;
    inotify_rm_watch(NotifyFd, wd);
  }
  Watches.clear();
  Listings.clear();
}

void RemoveListing(std::unordered_map<std::string, Listing>::iterator it) {
  if (it->second.Wd >= 0) {
    Watches.erase(it->second.Wd);
    inotify_rm_watch(NotifyFd, it->second.Wd);
  }
  Listings.erase(it);
}

void AddName(Listing& l, const std::string& name, bool isDir) {
  auto& v = l.ByKey[UpperAscii(name)];
  for (auto& e : v) {
    if (e.Host == name) {
      e.IsDir = isDir;
      return;
    }
  }
  v.push_back(Entry{name, isDir});
}

void RemoveName(Listing& l, const std::string& name) {
  auto it = l.ByKey.find(UpperAscii(name));
  if (it == l.ByKey.end()) return;
  auto& v = it->second;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i].Host == name) {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (v.empty()) l.ByKey.erase(it);
}

// Applies the change events queued so far. Events arrive in the order the
// host made the changes, and each one states the present of its name, so
// after the whole queue the listings match the host, whatever this process
// already noted itself.
void DrainEvents() {
  if (NotifyFd < 0) return;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(NotifyFd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if ((ev->mask & IN_Q_OVERFLOW) != 0) {
        DropAllListings();
        continue;
      }
      auto w = Watches.find(ev->wd);
      if (w == Watches.end()) continue;
      if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        std::string path = w->second;
        ForgetTree(path);
        continue;
      }
      auto l = Listings.find(w->second);
      if (l == Listings.end() || ev->len == 0) continue;
      std::string name(ev->name);
      if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0) AddName(l->second, name, (ev->mask & IN_ISDIR) != 0);
      if ((ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) RemoveName(l->second, name);
    }
  }
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool StillValid(const Listing& l, const struct stat& st) {
  return Same(l.Mtime, st.st_mtim) && Same(l.Ctime, st.st_ctim) && l.Dev == st.st_dev && l.Ino == st.st_ino &&
         l.Size == st.st_size && l.Nlink == st.st_nlink && Before(l.Mtime, l.ReadStart) &&
         Before(l.Ctime, l.ReadStart);
}

// The listing of directory rel (relative to the drive root, "" for the
// root), host path host; nullptr with errno set when it cannot be read.
Listing* GetListing(int rootFd, const std::string& rel, const std::string& host) {
  DrainEvents();
  auto it = Listings.find(host);
  if (it != Listings.end()) {
    if (it->second.Wd >= 0) return &it->second;
    struct stat st {};
    if (fstatat(rootFd, rel.empty() ? "." : rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        StillValid(it->second, st))
      return &it->second;
    RemoveListing(it);
  }
  if (Listings.size() >= kMaxListings) DropAllListings();

  Listing l;
  clock_gettime(CLOCK_REALTIME_COARSE, &l.ReadStart);
  int fd = OpenDirBeneath(rootFd, rel, O_RDONLY);
  if (fd < 0) return nullptr;
  if (NotifyFd >= 0) {
    // Watch the very directory opened, before reading it, so that no
    // change between the reading and the watch is lost.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int wd = inotify_add_watch(NotifyFd, self.c_str(),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (wd >= 0 && Watches.find(wd) == Watches.end()) {
      l.Wd = wd;
    }
  }
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    close(fd);
    if (l.Wd >= 0) inotify_rm_watch(NotifyFd, l.Wd);
    errno = e;
    return nullptr;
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
  if (fstat(dirfd(d), &st) == 0) {
    l.Mtime = st.st_mtim;
    l.Ctime = st.st_ctim;
    l.Dev = st.st_dev;
    l.Ino = st.st_ino;
    l.Size = st.st_size;
    l.Nlink = st.st_nlink;
  }
  closedir(d);
  if (l.Wd >= 0) Watches[l.Wd] = host;
  auto [pos, inserted] = Listings.insert_or_assign(host, std::move(l));
  (void)inserted;
  return &pos->second;
}

// Finds name in a listing: the exact spelling first, else the first of the
// spellings that differ only in case (in byte order, so the choice is
// stable).
const Entry* FindName(const Listing& l, std::string_view name) {
  auto it = l.ByKey.find(UpperAscii(name));
  if (it == l.ByKey.end()) return nullptr;
  const Entry* best = nullptr;
  for (const auto& e : it->second) {
    if (e.Host == name) return &e;
    if (best == nullptr || e.Host < best->Host) best = &e;
  }
  return best;
}

std::vector<std::string> SplitHost(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The components of host below root, when host lies in root.
bool Below(const std::string& root, const std::string& host, std::vector<std::string>& rest) {
  if (root == "/") {
    rest = SplitHost(host);
    return !host.empty() && host[0] == '/';
  }
  if (host.compare(0, root.size(), root) != 0) return false;
  if (host.size() > root.size() && host[root.size()] != '/') return false;
  rest = SplitHost(host.substr(root.size()));
  return true;
}

// The drive whose directory holds host most deeply, or 0.
char DriveOf(const std::string& host, std::vector<std::string>& rest) {
  char best = 0;
  std::size_t bestLen = 0;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = Drives[static_cast<std::size_t>(i)];
    std::vector<std::string> r;
    if (!d.Mapped || !Below(d.Root, host, r)) continue;
    if (best == 0 || d.Root.size() > bestLen) {
      best = static_cast<char>('A' + i);
      bestLen = d.Root.size();
      rest = std::move(r);
    }
  }
  return best;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool BadNameChar(char c, bool wildcardOk) {
  if (c == '\0' || c == ':') return true;
  return !wildcardOk && (c == '*' || c == '?');
}

}  // namespace

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string Location::ParentRel() const {
  std::string r;
  for (const auto& d : Dirs) {
    if (!r.empty()) r += '/';
    r += d;
  }
  return r;
}

std::string Location::ParentHost() const {
  std::string h = RootHost;
  for (const auto& d : Dirs) h = JoinHost(h, d);
  return h;
}

std::string Location::Host() const { return IsRoot() ? ParentHost() : JoinHost(ParentHost(), Name); }

void EnsureDrives() {
  if (!Ready) InitDrives();
}

int OpenDirBeneath(int rootFd, const std::string& rel, int flags) {
  flags |= O_DIRECTORY | O_CLOEXEC;
  if (rel.empty()) return openat(rootFd, ".", flags);
  if (HaveOpenat2) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    HaveOpenat2 = false;
  }
  // No openat2: the directories on the way were checked against the
  // listings; the last one at least is not followed as a link.
  return openat(rootFd, rel.c_str(), flags | O_NOFOLLOW);
}

int OpenParent(const Location& loc) { return OpenDirBeneath(loc.RootFd, loc.ParentRel(), O_PATH); }

void NoteCreated(const std::string& parentHost, const std::string& name, bool isDir) {
  auto it = Listings.find(parentHost);
  if (it != Listings.end()) AddName(it->second, name, isDir);
}

void NoteRemoved(const std::string& parentHost, const std::string& name) {
  auto it = Listings.find(parentHost);
  if (it != Listings.end()) RemoveName(it->second, name);
}

void ForgetTree(const std::string& host) {
  std::string prefix = host == "/" ? "/" : host + "/";
  for (auto it = Listings.begin(); it != Listings.end();) {
    if (it->first == host || it->first.compare(0, prefix.size(), prefix) == 0) {
      if (it->second.Wd >= 0) {
        Watches.erase(it->second.Wd);
        inotify_rm_watch(NotifyFd, it->second.Wd);
      }
      it = Listings.erase(it);
    } else {
      ++it;
    }
  }
}

bool IsCurrentDirectory(const std::string& host, bool orBelow) {
  EnsureDrives();
  std::string prefix = host == "/" ? "/" : host + "/";
  for (const Drive& d : Drives) {
    if (!d.Mapped) continue;
    std::string cwd = d.Root;
    for (const auto& c : d.Cwd) cwd = JoinHost(cwd, c);
    if (cwd == host) return true;
    if (orBelow && cwd.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::error_code Resolve(std::string_view path, Location& loc, bool lastRaw) {
  EnsureDrives();
  loc = Location{};
  char letter = Current;
  if (path.size() >= 2 && path[1] == ':') {
    char c = path[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return MakeError(errInvalidDrive);
    letter = c;
    path.remove_prefix(2);
  }
  const Drive& drive = Drives[static_cast<std::size_t>(letter - 'A')];
  if (!drive.Mapped) return MakeError(errInvalidDrive);
  loc.Drive = letter;
  loc.RootFd = drive.RootFd;
  loc.RootHost = drive.Root;

  std::string_view last;
  if (lastRaw) {
    std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos) {
      last = path;
      path = {};
    } else {
      last = path.substr(cut + 1);
      path = path.substr(0, cut + 1);
    }
    for (char c : last)
      if (BadNameChar(c, true)) return MakeError(errPathNotFound);
  }

  // Textual resolution: "." and ".." are taken out before any lookup, so
  // that nothing can climb above the root.
  std::vector<std::string> parts;
  if (path.empty() || !IsSep(path[0])) parts = drive.Cwd;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !IsSep(path[j])) ++j;
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    for (char c : part)
      if (BadNameChar(c, false)) return MakeError(errPathNotFound);
    parts.emplace_back(part);
  }
  if (lastRaw) {
    loc.Name = std::string(last);
    parts.emplace_back();  // a slot for the wildcard, not looked up
  }

  // Lookup, directory by directory, through the listings.
  std::string rel;
  std::string host = drive.Root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    bool isLast = k + 1 == parts.size();
    if (isLast && lastRaw) break;
    Listing* l = GetListing(drive.RootFd, rel, host);
    if (l == nullptr) return MakeError(errPathNotFound);
    const Entry* e = FindName(*l, parts[k]);
    if (isLast) {
      if (e != nullptr) {
        loc.Name = e->Host;
        loc.Exists = true;
        loc.IsDir = e->IsDir;
      } else {
        loc.Name = UpperAscii(parts[k]);
      }
      break;
    }
    if (e == nullptr || !e->IsDir) return MakeError(errPathNotFound);
    loc.Dirs.push_back(e->Host);
    rel = rel.empty() ? e->Host : rel + "/" + e->Host;
    host = JoinHost(host, e->Host);
  }
  if (parts.empty()) loc.IsDir = loc.Exists = true;  // the root
  return {};
}

}  // namespace detail

void UseChangeNotification(bool on) { detail::NotifyWanted = on; }

void InitDrives() {
  using namespace detail;
  DropAllListings();
  if (NotifyFd >= 0) {
    close(NotifyFd);
    NotifyFd = -1;
  }
  if (NotifyWanted) NotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (Drive& d : Drives) {
    if (d.RootFd >= 0) close(d.RootFd);
    d = Drive{};
  }
  for (int i = 0; i < 26; ++i) {
    std::string var = std::string("DOS_DRIVE_") + static_cast<char>('A' + i);
    const char* value = std::getenv(var.c_str());
    if (value == nullptr || *value == '\0') continue;
    char* real = realpath(value, nullptr);
    if (real == nullptr) continue;
    Drive& d = Drives[static_cast<std::size_t>(i)];
    d.Root = real;
    std::free(real);
    d.RootFd = open(d.Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    d.Mapped = d.RootFd >= 0;
  }
  Current = 'C';
  std::array<char, PATH_MAX> buf{};
  if (getcwd(buf.data(), buf.size()) != nullptr) {
    std::vector<std::string> rest;
    char c = DriveOf(buf.data(), rest);
    if (c != 0) {
      Current = c;
      Drives[static_cast<std::size_t>(c - 'A')].Cwd = std::move(rest);
    }
  }
  Ready = true;
}

char CurrentDrive() {
  detail::EnsureDrives();
  return detail::Current;
}

std::error_code ResolvePath(std::string_view dosPath, std::string& hostPath) {
  hostPath.clear();
  detail::Location loc;
  if (auto ec = detail::Resolve(dosPath, loc)) return ec;
  hostPath = loc.Host();
  return {};
}

bool HostToDosPath(const std::string& hostPath, std::string& dosPath) {
  detail::EnsureDrives();
  std::string host = hostPath;
  if (char* real = realpath(hostPath.c_str(), nullptr)) {
    host = real;
    std::free(real);
  }
  std::vector<std::string> rest;
  char c = detail::DriveOf(host, rest);
  if (c == 0) return false;
  dosPath = std::string(1, c) + ":\\";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i > 0) dosPath += '\\';
    dosPath += detail::UpperAscii(rest[i]);
  }
  return true;
}

}  // namespace dos
