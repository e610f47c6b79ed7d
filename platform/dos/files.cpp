// File services with MS-DOS error codes: opening, reading and writing
// files, and the names on the disk (delete, rename, attributes, folders).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "dos_listings.h"
#include "platform/dos/host_causes.h"
#include "platform/rt/out_text.h"
#include "platform/rt/runtime.h"

#include "dos_files.h"

namespace dos {

// ---------------------------------------------------------------- errors

namespace detail {

std::error_code FromErrno(int e) {
  NoteHostError(e);
  switch (e) {
    case ENOENT: return MakeError(errFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG: return MakeError(errPathNotFound);
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case ELOOP:
    case EBUSY:
    case ETXTBSY:
    case ENXIO:
    case ENOSPC:  // a directory that cannot take another entry
    case EDQUOT:
    case EINVAL: return MakeError(errAccessDenied);
    case EMFILE:
    case ENFILE: return MakeError(errTooManyOpenFiles);
    case EROFS: return MakeError(errWriteProtect);
    case ENOMEM: return MakeError(errInsufficientMemory);
    case EXDEV: return MakeError(errNotSameDevice);
    default: return MakeError(errGeneralFailure);
  }
}

std::error_code ParentError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EXDEV:
    case ENAMETOOLONG: return MakeError(errPathNotFound);
    default: return FromErrno(e);
  }
}

uint8_t AttributesOf(std::string_view name, mode_t mode) {
  uint8_t a = 0;
  if (S_ISDIR(mode)) {
    a = faDirectory;
  } else {
    a = faArchive;  // every plain file; a link, a device or a pipe counts as one
  }
  if (!S_ISLNK(mode) && (mode & S_IWUSR) == 0) a |= faReadOnly;
  if (!name.empty() && name[0] == '.' && !IsDotName(name)) a |= faHidden;
  return a;
}

}  // namespace detail

namespace {

using detail::FromErrno;
using detail::ParentError;

using detail::AttributesOf;
using detail::EntryFailed;
using detail::FdGuard;
using detail::HeldSearch;
using detail::HeldSearches;
using detail::IsDotName;
using detail::Retried;
using detail::Unreached;

// The drive a path names, or the current drive.
char DriveLetterOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return ascii::Upper(path[0]);
  return CurrentDrive();
}

// loc's parent directory for a host call: the directory of a search that
// runs in it, when that is the directory the path leads to now (its listing,
// kept current all the way, was read from it), else one opened beneath the
// drive.
struct ParentDir {
  int Fd = -1;
  int Error = 0;  // the host's, when it could not be opened
  bool Owned = false;
  explicit ParentDir(const detail::Location& loc) {
    if (loc.Current && !HeldSearches.empty() && detail::MountsUnchanged()) {
      for (const HeldSearch& h : HeldSearches) {
        if (h.Host == loc.ParentHost() && detail::ListedAs(h.Host, h.Dev, h.Ino)) {
          Fd = h.Fd;
          return;
        }
      }
    }
    const detail::Hosted<int> opened = detail::OpenParent(loc);
    Fd = opened.Value;
    Error = opened.Error;
    Owned = true;
  }
  ParentDir(const ParentDir&) = delete;
  ParentDir& operator=(const ParentDir&) = delete;
  ~ParentDir() {
    if (Owned && Fd >= 0) close(Fd);
  }
};

// A regular file that the layer refuses to change: no owner write bit.
bool ReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

}  // namespace

namespace detail {

// Host read of up to count bytes, retried after signals. -1 with the
// host's error.
Hosted<long> ReadAll(int fd, char* p, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = read(fd, p + got, count - got);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      return {-1, e};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {static_cast<long>(got)};
}

// Host write of count bytes. Stops early, with no error, when the host has
// no more space, or refuses the write for size (EFBIG: the file-size limit,
// or the file system's largest file), as a full disk; other failures give
// an error.
std::error_code WriteAll(int fd, const char* p, std::size_t count, std::size_t& written) {
  written = 0;
  while (written < count) {
    ssize_t n = write(fd, p + written, count - written);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      if (e == ENOSPC || e == EDQUOT || e == EFBIG) {
        if (e == ENOSPC) {
          NoteShortWrite(fd);
        } else if (e == EFBIG) {
          NoteTooLarge(fd);
        } else {
          NoteHostError(e);
        }
        return {};
      }
      return MakeError(errWriteFault);
    }
    if (n == 0) return {};
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace detail

// ----------------------------------------------------------------- files

File::File() = default;

File::File(File&& other) noexcept
    : fd_(other.fd_), writing_(other.writing_), drive_(other.drive_), pos_(other.pos_), ahead_(std::move(other.ahead_)) {
  other.fd_ = -1;
  other.writing_ = false;
  other.pos_ = 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      detail::ForgetImageFile(fd_);
      close(fd_);
    }
    fd_ = other.fd_;
    writing_ = other.writing_;
    drive_ = other.drive_;
    pos_ = other.pos_;
    ahead_ = std::move(other.ahead_);
    other.fd_ = -1;
    other.writing_ = false;
    other.pos_ = 0;
  }
  return *this;
}

File::~File() {
  if (fd_ < 0) return;
  detail::ForgetImageFile(fd_);
  close(fd_);
}

std::error_code OpenRead(std::string_view dosPath, File& file) {
  rt::PollSignals();
  file = File{};
  if (detail::OnImageDrive(dosPath)) {
    int fd = -1;
    std::error_code ec = detail::ImageOpenRead(dosPath, fd);
    if (!ec) file.fd_ = fd;
    return ec;
  }
  const std::error_code opened = Retried([&]() -> detail::Try {
    const detail::Location* found = nullptr;
    if (auto ec = detail::ResolveShared(dosPath, found, detail::kCheckRoot | detail::kHostFollows)) return ec;
    const detail::Location& loc = *found;
    if (loc.IsRoot() || loc.IsDir) return MakeError(errAccessDenied);
    if (!loc.Exists) return MakeError(errFileNotFound);
    ParentDir dir(loc);
    if (dir.Fd < 0) return Unreached(loc, dir.Error);
    // Not blocking, so that a pipe in the tree cannot hang the open.
    int fd = openat(dir.Fd, loc.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return EntryFailed(loc, errno);
    FdGuard guard(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return MakeError(errAccessDenied);
    // O_NONBLOCK stays: it does not change reading a regular file.
    file.fd_ = fd;
    file.writing_ = false;
    guard.Fd = -1;
    return {};
  });
  if (!opened) detail::NoteFound(dosPath);
  return opened;
}

namespace {

// Puts a new empty file in place of name in directory dirFd, keeping the
// old one's permission bits: the old file lives on under its other links.
// The new file's descriptor, or -1 with the host's error.
detail::Hosted<int> ReplaceName(int dirFd, const std::string& name, mode_t mode) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = ".velta-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int e = errno;
      if (e == EEXIST) continue;
      return {-1, e};
    }
    if (fchmod(fd, mode & 0777) != 0 || renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
      const int e = errno;
      close(fd);
      unlinkat(dirFd, temp.c_str(), 0);
      return {-1, e};
    }
    return {fd};
  }
  return {-1, EEXIST};
}

}  // namespace

std::error_code Create(std::string_view dosPath, File& file) {
  rt::PollSignals();
  file = File{};
  if (detail::OnImageDrive(dosPath)) return MakeError(errWriteProtect);
  const char drive = DriveLetterOf(dosPath);
  std::error_code result = Retried([&]() -> detail::Try {
    const detail::Location* found = nullptr;
    if (auto ec = detail::ResolveShared(dosPath, found, detail::kCheckRoot | detail::kHostFollows)) return ec;
    const detail::Location& loc = *found;
    detail::NoteWritten(loc.Drive);
    if (loc.IsRoot() || loc.IsDir) return MakeError(errAccessDenied);
    const int common = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if (!loc.Exists && loc.Current) {
      // A new name in a directory the change notification keeps listed: one
      // host call, and the listing takes the name without the directory.
      // Any failure goes the long way below, which tells its cause.
      const int fd = detail::CreateAtPath(loc, common | O_CREAT | O_EXCL, 0666).Value;
      if (fd >= 0) {
        FdGuard guard(fd);
        // A file made by O_EXCL is a new regular file; whether it is
        // read-only the listing may know.
        if (!detail::NewFilesWritable(loc)) {
          struct stat st {};
          if (fstat(fd, &st) != 0) return FromErrno(errno);
          if (!S_ISREG(st.st_mode) || ReadOnlyFile(st)) return MakeError(errAccessDenied);
        }
        detail::NoteCreated(loc, -1, false);
        file.fd_ = guard.Fd;
        file.writing_ = true;
        guard.Fd = -1;
        return {};
      }
    }
    ParentDir dir(loc);
    if (dir.Fd < 0) return Unreached(loc, dir.Error);
    bool created = false;
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
      fd = openat(dir.Fd, loc.Name.c_str(), common | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) return EntryFailed(loc, errno);
      // It exists: open it without truncating, so that a read-only file is
      // refused before it loses its content.
      fd = openat(dir.Fd, loc.Name.c_str(), common);
      if (fd < 0 && errno != ENOENT) return FromErrno(errno);
    }
    if (fd < 0) return MakeError(errAccessDenied);
    FdGuard guard(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode) || ReadOnlyFile(st)) return MakeError(errAccessDenied);
    if (!created && st.st_nlink > 1) {
      // Other names share the file (inside the drive or outside it): they
      // keep it, this name gets a new one.
      const detail::Hosted<int> fresh = ReplaceName(dir.Fd, loc.Name, st.st_mode);
      if (fresh.Value < 0) return FromErrno(fresh.Error);
      close(guard.Fd);
      guard.Fd = fresh.Value;
      detail::NoteCreated(loc.ParentHost(), dir.Fd, loc.Name, false);
    } else if (!created && ftruncate(fd, 0) != 0) {
      return FromErrno(errno);
    }
    if (created) detail::NoteCreated(loc, dir.Fd, false);
    file.fd_ = guard.Fd;
    file.writing_ = true;
    guard.Fd = -1;
    return {};
  });
  if (!result) file.drive_ = drive;
  return result;
}

std::error_code Write(File& file, const void* buffer, std::size_t count, std::size_t& written) {
  rt::PollSignals();
  written = 0;
  if (!file.IsOpen()) return MakeError(rt::reFileNotOpen);
  if (!file.ForWriting()) return MakeError(rt::reNotOpenForOutput);
  int code = 0;
  std::size_t shortCount = 0;
  if (detail::TakeFault(FaultOp::Write, code, shortCount)) {
    if (code != 0) return MakeError(code);
    if (shortCount < count) count = shortCount;
  }
  detail::NoteWritten(detail::FileHost::Drive(file));
  std::error_code ec = detail::WriteAll(detail::FileHost::Fd(file), static_cast<const char*>(buffer), count, written);
  detail::FileHost::Wrote(file, written);
  return ec;
}

namespace detail {

// A large file goes to the disk while it is written, a block of
// kWriteBehind at a time (writeback started, not waited for), so that the
// flush before the completion prompt finds little left to write, where the
// host would otherwise keep it all in memory until then. Small files never
// fill a block: they cost no host call more. An error of the writeback is
// the flush's to report (SyncWrites), as before.
void FileHost::Wrote(File& file, std::size_t count) {
  const long long before = file.pos_;
  file.pos_ += static_cast<long long>(count);
  const long long from = before / kWriteBehind * kWriteBehind;
  const long long to = file.pos_ / kWriteBehind * kWriteBehind;
  if (to > from) (void)sync_file_range(file.fd_, from, to - from, SYNC_FILE_RANGE_WRITE);
}

}  // namespace detail

std::error_code Close(File& file) {
  rt::PollSignals();
  if (!file.IsOpen()) return MakeError(rt::reFileNotOpen);
  const char drive = file.ForWriting() ? detail::FileHost::Drive(file) : '\0';
  const long long bytes = detail::FileHost::Position(file);
  int fd = detail::FileHost::Take(file);
  int code = 0;
  std::size_t shortCount = 0;
  bool fault = detail::TakeFault(FaultOp::Close, code, shortCount);
  int r = close(fd);
  if (drive != '\0') detail::NoteClosedWrite(drive, bytes);
  if (fault && code != 0) return MakeError(code);
  if (r != 0 && errno != EINTR) return MakeError(errWriteFault);
  return {};
}

// ------------------------------------------------------ names on the disk

std::error_code Delete(std::string_view dosPath) {
  rt::PollSignals();
  if (detail::OnImageDrive(dosPath)) return MakeError(errWriteProtect);
  return Retried([&]() -> detail::Try {
    detail::Location& loc = detail::ScratchLocation();
    if (auto ec = detail::Resolve(dosPath, loc, detail::kHostFollows)) return ec;
    detail::NoteWritten(loc.Drive);
    if (loc.IsRoot() || loc.IsDir) return MakeError(errAccessDenied);
    if (!loc.Exists) return MakeError(errFileNotFound);
    ParentDir dir(loc);
    if (dir.Fd < 0) return Unreached(loc, dir.Error);
    struct stat st {};
    if (fstatat(dir.Fd, loc.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryFailed(loc, errno);
    if (S_ISDIR(st.st_mode) || ReadOnlyFile(st)) return MakeError(errAccessDenied);
    if (unlinkat(dir.Fd, loc.Name.c_str(), 0) != 0) return FromErrno(errno);
    detail::NoteRemoved(loc.ParentHost(), dir.Fd, loc.Name);
    return {};
  });
}

namespace {

std::string LastPart(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  std::size_t cut = detail::LastDosSep(path);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::error_code Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  rt::PollSignals();
  if (DriveLetterOf(fromDosPath) != DriveLetterOf(toDosPath)) return MakeError(errNotSameDevice);
  if (detail::OnImageDrive(fromDosPath)) return MakeError(errWriteProtect);
  return Retried([&]() -> detail::Try {
    detail::Location from;
    if (auto ec = detail::Resolve(fromDosPath, from)) return ec;
    detail::NoteWritten(from.Drive);
    if (from.IsRoot()) return MakeError(errAccessDenied);
    if (!from.Exists) return MakeError(errFileNotFound);
    detail::Location to;
    if (auto ec = detail::Resolve(toDosPath, to)) return ec;
    if (to.IsRoot()) return MakeError(errAccessDenied);
    std::string newName = to.Name;
    if (to.Exists) {
      bool sameEntry = to.ParentHost() == from.ParentHost() && to.Name == from.Name;
      if (!sameEntry) return MakeError(errAccessDenied);
      // Only the case changes: the entry takes the new name in upper case.
      newName = detail::UpperAscii(LastPart(toDosPath));
      if (newName == from.Name) return {};
    }
    if (from.IsDir) {
      if (to.ParentHost() != from.ParentHost()) return MakeError(errAccessDenied);
      if (detail::IsCurrentDirectory(from.Host(), true)) return MakeError(errAccessDenied);
    }
    ParentDir fromDir(from);
    if (fromDir.Fd < 0) return Unreached(from, fromDir.Error);
    ParentDir toDir(to);
    if (toDir.Fd < 0) return Unreached(to, toDir.Error);
    if (renameat2(fromDir.Fd, from.Name.c_str(), toDir.Fd, newName.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == ENOENT) {
        return detail::HostFailed(from, ENOENT, false, MakeError(errFileNotFound));
      }
      if (errno != EINVAL) return FromErrno(errno);
      // The host cannot refuse to replace by itself: check, then rename.
      struct stat st {};
      if (fstatat(toDir.Fd, newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return MakeError(errAccessDenied);
      if (renameat(fromDir.Fd, from.Name.c_str(), toDir.Fd, newName.c_str()) != 0) return FromErrno(errno);
    }
    detail::NoteRemoved(from.ParentHost(), fromDir.Fd, from.Name);
    detail::NoteCreated(to.ParentHost(), toDir.Fd, newName, from.IsDir);
    if (from.IsDir) detail::ForgetTree(from.Host());
    return {};
  });
}

std::error_code GetAttributes(std::string_view dosPath, uint8_t& attributes) {
  rt::PollSignals();
  attributes = 0;
  if (detail::OnImageDrive(dosPath)) return detail::ImageGetAttributes(dosPath, attributes);
  return Retried([&]() -> detail::Try {
    const detail::Location* found = nullptr;
    if (auto ec = detail::ResolveShared(dosPath, found, detail::kHostFollows)) return ec;
    const detail::Location& loc = *found;
    if (loc.IsRoot()) {
      attributes = faDirectory;
      return {};
    }
    if (!loc.Exists) return MakeError(errFileNotFound);
    unsigned mode = 0;
    if (loc.IsDir && detail::ListedDirMode(loc, mode)) {
      attributes = AttributesOf(loc.Name, static_cast<mode_t>(mode));
      return {};
    }
    ParentDir dir(loc);
    if (dir.Fd < 0) return Unreached(loc, dir.Error);
    struct stat st {};
    if (fstatat(dir.Fd, loc.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryFailed(loc, errno);
    if (loc.IsDir && S_ISDIR(st.st_mode)) detail::NoteDirMode(loc, st.st_mode);
    attributes = AttributesOf(loc.Name, st.st_mode);
    return {};
  });
}

std::error_code MakeDir(std::string_view dosPath) {
  rt::PollSignals();
  if (detail::OnImageDrive(dosPath)) return MakeError(errWriteProtect);
  return Retried([&]() -> detail::Try {
    detail::Location loc;
    if (auto ec = detail::Resolve(dosPath, loc)) return ec;
    detail::NoteWritten(loc.Drive);
    if (loc.IsRoot() || loc.Exists) return MakeError(errAccessDenied);
    ParentDir dir(loc);
    if (dir.Fd < 0) return Unreached(loc, dir.Error);
    if (mkdirat(dir.Fd, loc.Name.c_str(), 0777) != 0) {
      if (errno != ENOENT) return FromErrno(errno);
      return detail::HostFailed(loc, ENOENT, false, MakeError(errPathNotFound));
    }
    detail::NoteCreated(loc.ParentHost(), dir.Fd, loc.Name, true);
    return {};
  });
}

std::error_code RemoveDir(std::string_view dosPath) {
  rt::PollSignals();
  if (detail::OnImageDrive(dosPath)) return MakeError(errWriteProtect);
  return Retried([&]() -> detail::Try {
    detail::Location& loc = detail::ScratchLocation();
    if (auto ec = detail::Resolve(dosPath, loc)) return ec;
    detail::NoteWritten(loc.Drive);
    if (loc.IsRoot()) return MakeError(errAccessDenied);
    if (!loc.Exists) return MakeError(errPathNotFound);
    if (!loc.IsDir) return MakeError(errAccessDenied);
    if (detail::IsCurrentDirectory(loc.Host())) return MakeError(errCurrentDirectory);
    ParentDir dir(loc);
    if (dir.Fd < 0) return Unreached(loc, dir.Error);
    if (unlinkat(dir.Fd, loc.Name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno != ENOENT) return FromErrno(errno);
      return detail::HostFailed(loc, ENOENT, false, MakeError(errPathNotFound));
    }
    detail::NoteRemoved(loc.ParentHost(), dir.Fd, loc.Name);
    detail::ForgetTree(loc.Host());
    return {};
  });
}

}  // namespace dos