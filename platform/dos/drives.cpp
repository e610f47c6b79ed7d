// Drives on host directories and DOS path resolution through the
// directory listings (listings.cpp).
//
// Nothing here keeps a descriptor on a drive between calls (an open file and
// the directory of a running search are the only ones the layer keeps):
// every call reaches its directories from the drive's host path again, so
// that the drive's file system can be unmounted between two calls, and what
// another medium put in the drive's place is what the next call works on.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "platform/dos/host_causes.h"
#include "dos_listings.h"

namespace dos {
namespace detail {
namespace {

struct Drive {
  bool Mapped = false;           // DOS_DRIVE_X is set
  std::string Value;             // ... to this
  std::string Root;              // canonical host path; empty while Value names no directory
  std::vector<std::string> Cwd;  // host names below the root
};

std::array<Drive, 26> Drives;
char Current = 'C';
bool Ready = false;
std::vector<std::string_view> Parts;  // scratch of ResolveOnce: the parts of the path

// The listings a lookup went through, from the drive's root down, with
// their versions; Fits is false for a way deeper than kWayDepth.
constexpr std::size_t kWayDepth = 8;
struct Way {
  std::size_t Depth = 0;
  bool Fits = true;
  std::array<const Listing*, kWayDepth> Listings{};
  std::array<unsigned long, kWayDepth> Versions{};
  unsigned long Epoch = 0;
  void Add(const Listing* l) {
    if (Depth == kWayDepth) {
      Fits = false;
      return;
    }
    Listings[Depth] = l;
    Versions[Depth++] = ListingVersion(l);
  }
};

// The last few lookups that went through watched listings only, and what
// they found: the same path with the same options again, while none of
// those listings changed, is answered from here.
struct RememberedLookup {
  std::string Path;
  int Options = -1;
  Way Through;
  Location Found;
};
std::array<RememberedLookup, 4> Remembered;
std::size_t NextRemembered = 0;
// Apart from those: the last lookup of anything but a directory. A
// program that opens a name and then creates it (the installer's probe
// before each create) looks it up twice in a row.
RememberedLookup RememberedFile;

// Host paths up to this length are opened in one step; longer ones in
// pieces of at most this length, each beneath the one before.
constexpr std::size_t kPiece = 3072;

bool HaveOpenat2 = true;
bool OvertakenFlag = false;

// ------------------------------------------------------------ host access

// Opens path (absolute from AT_FDCWD, else relative to at and beneath it)
// with no symbolic link on the way.
int OpenPiece(int at, const std::string& path, int flags) {
  if (HaveOpenat2) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (at == AT_FDCWD ? 0 : RESOLVE_BENEATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
      long fd = syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != EINTR && errno != EAGAIN) break;
    }
    if (errno != ENOSYS && errno != EPERM) return -1;
    HaveOpenat2 = false;
  }
  // No openat2: one name after the other, none followed as a link.
  int fd = at == AT_FDCWD ? open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                          : openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t i = 0;
  while (fd >= 0) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j;
    bool last = path.find_first_not_of('/', i) == std::string::npos;
    int next = openat(fd, part.c_str(), (last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW);
    int e = errno;
    close(fd);
    errno = e;
    fd = next;
    if (last) return fd;
  }
  if (fd >= 0 && (flags & O_PATH) == 0) {
    // The path was the starting directory itself: open it as asked.
    int again = openat(fd, ".", flags);
    int e = errno;
    close(fd);
    errno = e;
    fd = again;
  }
  return fd;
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
    if (d.Root.empty() || !Below(d.Root, host, r)) continue;
    if (best == 0 || d.Root.size() > bestLen) {
      best = static_cast<char>('A' + i);
      bestLen = d.Root.size();
      rest = std::move(r);
    }
  }
  return best;
}

// Looks for the directory a mapping names; true when there is one. errno
// tells why not (0: something that is not a directory).
bool FindRoot(Drive& d) {
  char* real = realpath(d.Value.c_str(), nullptr);
  if (real == nullptr) return false;
  struct stat st {};
  errno = 0;
  if (stat(real, &st) == 0 && S_ISDIR(st.st_mode)) d.Root = real;
  std::free(real);
  return !d.Root.empty();
}

// A failure to reach the drive's directory that says it is not there.
bool Vanished(int e) {
  return e == ENOENT || e == ENOTDIR || e == ELOOP || e == ESTALE || e == ENODEV || e == ENOMEDIUM || e == ENXIO;
}

}  // namespace

std::string JoinHost(const std::string& base, const std::string& name) {
  std::string joined;
  JoinHostInto(joined, base, name);
  return joined;
}

void JoinHostInto(std::string& out, const std::string& base, const std::string& name) {
  out.assign(base);
  if (base != "/") out += '/';
  out += name;
}

Location& ScratchLocation() {
  static Location scratch;
  return scratch;
}

std::string Location::Host() const { return IsRoot() ? Parent : JoinHost(Parent, Name); }

void EnsureDrives() {
  if (!Ready) InitDrives();
}

int OpenDirBeneath(const std::string& root, const std::vector<std::string>& dirs, std::size_t count, int flags) {
  flags |= O_DIRECTORY | O_CLOEXEC;
  // A path beyond what the host takes at once goes in pieces, each opened
  // beneath the one before.
  std::string piece = root;
  int at = AT_FDCWD;
  std::size_t i = 0;
  for (;;) {
    while (i < count && (piece.empty() || piece.size() + 1 + dirs[i].size() <= kPiece)) {
      if (!piece.empty() && piece.back() != '/') piece += '/';
      piece += dirs[i++];
    }
    const bool last = i == count;
    int fd = OpenPiece(at, piece, last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at != AT_FDCWD) {
      int e = errno;
      close(at);
      errno = e;
    }
    if (fd < 0 || last) return fd;
    at = fd;
    piece.clear();
  }
}

int OpenDirBeneath(const std::string& host, const std::string& root, const std::vector<std::string>& dirs, int flags) {
  if (host.size() >= kPiece) return OpenDirBeneath(root, dirs, dirs.size(), flags);
  return OpenPiece(AT_FDCWD, host, flags | O_DIRECTORY | O_CLOEXEC);
}

int OpenParent(const Location& loc) { return OpenDirBeneath(loc.Parent, loc.RootHost, loc.Dirs, O_PATH); }

int CreateAtPath(const Location& loc, int flags, unsigned mode) {
  static std::string host;  // its room kept from create to create
  if (loc.IsRoot()) {
    host.assign(loc.Parent);
  } else {
    JoinHostInto(host, loc.Parent, loc.Name);
  }
  if (!HaveOpenat2 || host.size() >= kPiece) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = mode;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return static_cast<int>(fd);
}

void NoteFailure(const Location& loc, int e, bool reaching) {
  bool explained = e == ENOENT || e == ESTALE || e == ENODEV || e == ENOMEDIUM || e == ENOTCONN || e == EIO ||
                   (reaching && (e == ENOTDIR || e == ELOOP));
  if (!explained) return;
  if (!loc.RootHost.empty()) ForgetTree(loc.RootHost);
  OvertakenFlag = true;
}

void ClearOvertaken() { OvertakenFlag = false; }

bool TakeOvertaken() {
  bool was = OvertakenFlag;
  OvertakenFlag = false;
  return was;
}

bool IsCurrentDirectory(const std::string& host, bool orBelow) {
  EnsureDrives();
  std::string prefix = host == "/" ? "/" : host + "/";
  for (const Drive& d : Drives) {
    if (d.Root.empty()) continue;
    std::string cwd = d.Root;
    for (const auto& c : d.Cwd) cwd = JoinHost(cwd, c);
    if (cwd == host) return true;
    if (orBelow && cwd.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

namespace {

bool Unchanged(const Way& way, unsigned long epoch) {
  if (way.Epoch != epoch) return false;
  for (std::size_t i = 0; i < way.Depth; ++i)
    if (!ListingUnchanged(way.Listings[i], epoch, way.Versions[i])) return false;
  return true;
}

// The entry name in the location of the directory listing l, found in it.
void FindInListing(const Listing* l, std::string_view name, Location& loc) {
  if (const ListedEntry* e = FindName(*l, name)) {
    loc.Name = e->Host;
    loc.Exists = true;
    loc.IsDir = e->IsDir;
  } else {
    loc.Name.assign(name);
    for (char& c : loc.Name) c = ascii::Upper(c);
  }
}

// A name in the directory of a remembered wildcard lookup (a search's, not
// at the drive's root), whose way ends with that directory's own listing:
// the way to it unchanged, and the listing still kept current (its names
// may have changed since: the name is looked up in it as it is now).
bool RecallInSearched(const RememberedLookup& r, std::string_view dir, std::string_view name, unsigned long epoch,
                      Location& loc, Way& way) {
  const Location& f = r.Found;
  const std::size_t depth = r.Through.Depth;
  if ((r.Options & kLastRaw) == 0 || f.Dirs.empty() || depth == 0 || r.Through.Epoch != epoch) return false;
  const std::size_t cut = LastDosSep(r.Path);
  if (cut == std::string_view::npos || std::string_view(r.Path).substr(0, cut) != dir) return false;
  const Listing* l = r.Through.Listings[depth - 1];
  if (l != f.Listed || f.ListedEpoch != epoch || !ListingUnchanged(l, epoch, ListingVersion(l))) return false;
  for (std::size_t i = 0; i + 1 < depth; ++i)
    if (!ListingUnchanged(r.Through.Listings[i], epoch, r.Through.Versions[i])) return false;
  way = r.Through;
  way.Versions[depth - 1] = ListingVersion(l);
  loc.Clear();
  loc.Drive = f.Drive;
  loc.RootHost = f.RootHost;
  loc.Dirs = f.Dirs;
  loc.Parent = f.Parent;
  loc.Listed = f.Listed;
  loc.ListedEpoch = epoch;
  loc.Current = true;
  FindInListing(l, name, loc);
  return true;
}

// The same path as a remembered lookup; or a name in a directory that a
// remembered lookup found, looked up in that directory's listing (the way
// to it and the listing unchanged). way receives the listings gone through.
bool Recall(std::string_view path, int options, Location& loc, Way& way, bool& same) {
  const unsigned long epoch = ListingsEpoch();
  const auto answers = [&](const RememberedLookup& r) {
    return r.Options == options && r.Path == path && Unchanged(r.Through, epoch);
  };
  const RememberedLookup* found = answers(RememberedFile) ? &RememberedFile : nullptr;
  for (std::size_t i = 0; found == nullptr && i < Remembered.size(); ++i)
    if (answers(Remembered[i])) found = &Remembered[i];
  same = found != nullptr;
  if (same) {
    loc = found->Found;
    way = found->Through;
    return true;
  }
  const std::size_t cut = LastDosSep(path);
  if ((options & kLastRaw) != 0 || cut == std::string_view::npos || cut + 1 == path.size()) return false;
  const std::string_view dir = path.substr(0, cut);
  const std::string_view name = path.substr(cut + 1);
  if (name == "." || name == "..") return false;
  for (char c : name)
    if (BadNameChar(c, false)) return false;
  for (const RememberedLookup& r : Remembered)
    if (RecallInSearched(r, dir, name, epoch, loc, way)) return true;
  for (const RememberedLookup& r : Remembered) {
    const Location& f = r.Found;
    if (!f.Exists || !f.IsDir || f.IsRoot() || (r.Options & kLastRaw) != 0 || r.Path != dir ||
        r.Through.Depth + 1 > kWayDepth || !Unchanged(r.Through, epoch)) {
      continue;
    }
    Listing* l = ListedSubdirectory(f);
    if (l == nullptr) continue;
    way = r.Through;
    way.Add(l);
    if (!ListingUnchanged(l, epoch, way.Versions[way.Depth - 1])) return false;
    loc.Clear();
    loc.Drive = f.Drive;
    loc.RootHost = f.RootHost;
    loc.Dirs = f.Dirs;
    loc.Dirs.push_back(f.Name);
    JoinHostInto(loc.Parent, f.Parent, f.Name);
    loc.Listed = l;
    loc.ListedEpoch = epoch;
    loc.Current = true;
    FindInListing(l, name, loc);
    return true;
  }
  return false;
}

// Directories are what later lookups go through (a search's wildcard
// lookup names its directory too): a file is kept apart, so that files do
// not push the directories out. A path remembered before (its answer since
// gone stale) is remembered again in its own place.
void Remember(std::string_view path, int options, const Location& loc, const Way& way) {
  RememberedLookup* r = &RememberedFile;
  if (loc.IsDir || loc.IsRoot() || (options & kLastRaw) != 0) {
    r = nullptr;
    for (RememberedLookup& old : Remembered)
      if (old.Options == options && old.Path == path) r = &old;
    if (r == nullptr) {
      r = &Remembered[NextRemembered];
      NextRemembered = (NextRemembered + 1) % Remembered.size();
    }
  }
  r->Path.assign(path);
  r->Options = options;
  r->Through = way;
  r->Found = loc;
}

std::error_code ResolveOnce(std::string_view path, Location& loc, int options, Way& way) {
  loc.Clear();
  way = Way{};
  way.Epoch = ListingsEpoch();
  const bool lastRaw = (options & kLastRaw) != 0;
  char letter = Current;
  if (path.size() >= 2 && path[1] == ':') {
    const char c = ascii::Upper(path[0]);
    if (c < 'A' || c > 'Z') return MakeError(errInvalidDrive);
    letter = c;
    path.remove_prefix(2);
  }
  const std::size_t index = static_cast<std::size_t>(letter - 'A');
  Drive& drive = Drives[index];
  CauseDrive = letter;
  if (!drive.Mapped) {
    NoteUnmapped(letter);
    return MakeError(errInvalidDrive);
  }
  if (drive.Root.empty() && !FindRoot(drive)) {
    NoteNoFolder(letter, drive.Value, errno);
    return MakeError(errInvalidDrive);
  }
  loc.Drive = letter;
  loc.RootHost = drive.Root;

  std::string_view last;
  if (lastRaw)
    if (auto ec = CutLastPart(path, last)) return ec;

  // Textual resolution: "." and ".." are taken out before any lookup, so
  // that nothing can climb above the root.
  std::vector<std::string_view>& parts = Parts;
  parts.clear();
  if (path.empty() || !IsDosSep(path[0])) parts.assign(drive.Cwd.begin(), drive.Cwd.end());
  if (auto ec = AddDosParts(path, parts)) return ec;
  if (lastRaw) {
    loc.Name = std::string(last);
    parts.emplace_back();  // a slot for the wildcard, not looked up
  }

  // Lookup, directory by directory, through the listings, from the root's
  // on (which also tells whether the drive's directory is there).
  bool trusted = RootWatched(index, drive.Root) && !((options & kCheckRoot) != 0 && parts.size() == 1);
  std::string host;
  host.reserve(drive.Root.size() + path.size() + 64);
  host = drive.Root;
  loc.Dirs.reserve(parts.size());
  Listing* parent = nullptr;
  for (std::size_t k = 0;; ++k) {
    Listing* l = GetListing(index, drive.Root, loc.Dirs, k, host, parent, trusted);
    if (l == nullptr) {
      int e = errno;
      if (k == 0 && Vanished(e)) {
        ForgetTree(drive.Root);
        NoteNoFolder(letter, drive.Value, e);
        return MakeError(errInvalidDrive);
      }
      return ParentError(e);
    }
    way.Add(l);
    loc.Listed = l;
    loc.ListedEpoch = ListingsEpoch();
    if (parts.empty()) {
      loc.IsDir = loc.Exists = true;  // the root
      loc.Parent = std::move(host);
      break;
    }
    const bool isLast = k + 1 == parts.size();
    if (isLast) loc.Parent = std::move(host);
    if (isLast && lastRaw) break;
    const ListedEntry* e = FindName(*l, parts[k]);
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
    if (host != "/") host += '/';
    host += e->Host;
    parent = l;
  }
  loc.Current = trusted;
  return {};
}

}  // namespace

std::error_code Resolve(std::string_view path, Location& loc, int options) {
  EnsureDrives();
  CatchUpChanges();
  std::error_code ec;
  Way way;
  bool same = false;  // the very path was remembered
  if (!Recall(path, options, loc, way, same)) {
    ec = ResolveOnce(path, loc, options, way);
    // Only what the watched listings told alone, unchanged since, may be
    // told again without looking.
    if (!ec && loc.Current && way.Fits && way.Epoch == ListingsEpoch()) Remember(path, options, loc, way);
  } else if (!same) {
    Remember(path, options, loc, way);
  }
  // An answer from the listings alone needs the mount table as it is now;
  // where a host call on the entry follows, that call meets any new medium.
  const bool hostFollows = (options & kHostFollows) != 0 && !ec && loc.Exists && !loc.IsDir;
  if (!hostFollows && !MountsUnchanged()) ec = ResolveOnce(path, loc, options, way);
  return ec;
}

}  // namespace detail

void InitDrives() {
  using namespace detail;
  ReleaseDriveLocks();
  InitListings();
  ResetImageDrives();
  ForgetMissing();
  ForgetWritten();
  for (int i = 0; i < 26; ++i) {
    Drive& d = Drives[static_cast<std::size_t>(i)];
    d = Drive{};
    std::string var = std::string("DOS_DRIVE_") + static_cast<char>('A' + i);
    const char* value = std::getenv(var.c_str());
    if (value == nullptr || *value == '\0') continue;
    if (MapImageDrive(static_cast<std::size_t>(i), value)) continue;  // not a directory drive
    d.Mapped = true;
    d.Value = value;
    FindRoot(d);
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

std::error_code detail::ResolvePath(std::string_view dosPath, std::string& hostPath) {
  hostPath.clear();
  detail::Location loc;
  if (auto ec = detail::Resolve(dosPath, loc)) return ec;
  hostPath = loc.Host();
  return {};
}

bool detail::DriveFolder(char drive, std::string& value, std::string& root) {
  detail::EnsureDrives();
  if (drive < 'A' || drive > 'Z') return false;
  const detail::Drive& d = detail::Drives[static_cast<std::size_t>(drive - 'A')];
  if (!d.Mapped) return false;
  value = d.Value;
  root = d.Root;
  return true;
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
