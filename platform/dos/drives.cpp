// Drives on host directories: their roots, the current drive and directory,
// and the host calls that reach a drive's directories.
//
// Nothing here keeps a descriptor on a drive between calls (an open file,
// the directory of a running search and, while the program holds the drive,
// the directory of its creates (kept_dir.cpp) are the only ones the layer
// keeps): every call reaches its directories from the drive's host path
// again, so that the drive's file system can be unmounted between two calls,
// and what another medium put in the drive's place is what the next call
// works on.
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
#include "dos_drives.h"

namespace dos {
namespace detail {

DriveState Mapping;

namespace {

// Host paths up to this length are opened in one step; longer ones in
// pieces of at most this length, each beneath the one before.
constexpr std::size_t kPiece = 3072;

// What the host offers, learned at the first open and kept across
// InitDrives.
bool HaveOpenat2 = true;

// ------------------------------------------------------------ host access

// Opens path (absolute from AT_FDCWD, else relative to at and beneath it)
// with no symbolic link on the way.
Hosted<int> OpenPiece(int at, const std::string& path, int flags) {
  if (HaveOpenat2) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (at == AT_FDCWD ? 0 : RESOLVE_BENEATH);
    int e = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      long fd = syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
      if (fd >= 0) return {static_cast<int>(fd)};
      e = errno;
      if (e != EINTR && e != EAGAIN) break;
    }
    if (e != ENOSYS && e != EPERM) return {-1, e};
    HaveOpenat2 = false;
  }
  // No openat2: one name after the other, none followed as a link.
  int fd = at == AT_FDCWD ? open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                          : openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {-1, errno};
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
    const int e = next < 0 ? errno : 0;
    close(fd);
    if (next < 0 || last) return {next, e};
    fd = next;
  }
  if ((flags & O_PATH) == 0) {
    // The path was the starting directory itself: open it as asked.
    int again = openat(fd, ".", flags);
    const int e = again < 0 ? errno : 0;
    close(fd);
    return {again, e};
  }
  return {fd};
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
    const Drive& d = Mapping.Drives[static_cast<std::size_t>(i)];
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

}  // namespace

// Looks for the directory a mapping names; true when there is one. The
// error tells why not (0: something that is not a directory).
Hosted<bool> FindRoot(Drive& d) {
  char* real = realpath(d.Value.c_str(), nullptr);
  if (real == nullptr) return {false, errno};
  struct stat st {};
  int e = 0;
  if (stat(real, &st) != 0) {
    e = errno;
  } else if (S_ISDIR(st.st_mode)) {
    d.Root = real;
  }
  std::free(real);
  return {!d.Root.empty(), e};
}

// A failure to reach the drive's directory that says it is not there.
bool Vanished(int e) {
  return e == ENOENT || e == ENOTDIR || e == ELOOP || e == ESTALE || e == ENODEV || e == ENOMEDIUM || e == ENXIO;
}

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
  if (!Mapping.Ready) InitDrives();
}

Hosted<int> OpenDirBeneath(const std::string& root, const std::vector<std::string>& dirs, std::size_t count, int flags) {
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
    const Hosted<int> fd = OpenPiece(at, piece, last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at != AT_FDCWD) close(at);
    if (fd.Value < 0 || last) return fd;
    at = fd.Value;
    piece.clear();
  }
}

Hosted<int> OpenDirBeneath(const std::string& host, const std::string& root, const std::vector<std::string>& dirs,
                           int flags) {
  if (host.size() >= kPiece) return OpenDirBeneath(root, dirs, dirs.size(), flags);
  return OpenPiece(AT_FDCWD, host, flags | O_DIRECTORY | O_CLOEXEC);
}

Hosted<int> OpenParent(const Location& loc) { return OpenDirBeneath(loc.Parent, loc.RootHost, loc.Dirs, O_PATH); }

Hosted<int> CreateAtPath(const Location& loc, int flags, unsigned mode) {
  bool kept = false;
  const Hosted<int> beneath = CreateBeneathKept(loc, flags, mode, kept);
  if (kept) return beneath;
  static std::string host;  // its room kept from create to create
  if (loc.IsRoot()) {
    host.assign(loc.Parent);
  } else {
    JoinHostInto(host, loc.Parent, loc.Name);
  }
  if (!HaveOpenat2 || host.size() >= kPiece) return {-1, ENOSYS};
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = mode;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int e = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long fd = syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how);
    if (fd >= 0) return {static_cast<int>(fd)};
    e = errno;
    if (e != EINTR && e != EAGAIN) break;
  }
  return {-1, e};
}

Try HostFailed(const Location& loc, int e, bool reaching, std::error_code code) {
  bool explained = e == ENOENT || e == ESTALE || e == ENODEV || e == ENOMEDIUM || e == ENOTCONN || e == EIO ||
                   (reaching && (e == ENOTDIR || e == ELOOP));
  if (!explained) return Try(code);
  if (!loc.RootHost.empty()) ForgetTree(loc.RootHost);
  return Try(code, true);
}

bool IsCurrentDirectory(const std::string& host, bool orBelow) {
  EnsureDrives();
  std::string prefix = host == "/" ? "/" : host + "/";
  for (const Drive& d : Mapping.Drives) {
    if (d.Root.empty()) continue;
    std::string cwd = d.Root;
    for (const auto& c : d.Cwd) cwd = JoinHost(cwd, c);
    if (cwd == host) return true;
    if (orBelow && cwd.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace detail

void InitDrives() {
  using namespace detail;
  ReleaseDriveLocks();
  InitListings();
  ResetImageDrives();
  ForgetCauses();
  ForgetWritten();
  ForgetLookups();
  Mapping = {};
  for (int i = 0; i < 26; ++i) {
    Drive& d = Mapping.Drives[static_cast<std::size_t>(i)];
    std::string var = std::string("DOS_DRIVE_") + static_cast<char>('A' + i);
    const char* value = std::getenv(var.c_str());
    if (value == nullptr || *value == '\0') continue;
    if (MapImageDrive(static_cast<std::size_t>(i), value)) continue;  // not a directory drive
    d.Mapped = true;
    d.Value = value;
    (void)FindRoot(d);
  }
  std::array<char, PATH_MAX> buf{};
  if (getcwd(buf.data(), buf.size()) != nullptr) {
    std::vector<std::string> rest;
    char c = DriveOf(buf.data(), rest);
    if (c != 0) {
      Mapping.Current = c;
      Mapping.Drives[static_cast<std::size_t>(c - 'A')].Cwd = std::move(rest);
    }
  }
  Mapping.Ready = true;
}

char CurrentDrive() {
  detail::EnsureDrives();
  return detail::Mapping.Current;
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
  const detail::Drive& d = detail::Mapping.Drives[static_cast<std::size_t>(drive - 'A')];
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