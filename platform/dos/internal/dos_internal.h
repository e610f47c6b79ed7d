// Internal interface shared by the files of the DOS layer (platform/dos/*.cpp):
// drives, path resolution and the host's error codes in DOS terms (the
// directory listings have theirs in dos_listings.h).
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos/dos.h"
#include "hosted.h"
#include "platform/rt/ascii.h"

namespace dos::detail {

struct Listing;

// The host side of a File, for the layer's own services.
struct FileHost {
  static int Fd(const File& file) { return file.fd_; }
  static char Drive(const File& file) { return file.drive_; }
  // Takes the descriptor out of a file, which becomes not open (what was
  // read ahead of it goes).
  static int Take(File& file);
  // Read and AtEof of a file open for reading, on the host (readahead.cpp).
  static std::error_code Read(File& file, char* buffer, std::size_t count, std::size_t& got);
  static std::error_code AtEof(File& file, bool& eof);
  // A write of a file open for writing gave count bytes to the host
  // (files.cpp): the whole blocks of kWriteBehind it completed start to go
  // to the disk.
  static void Wrote(File& file, std::size_t count);
  static constexpr long long kWriteBehind = 8ll << 20;
  // The block read ahead of a file (none before its first Read), and its
  // position (of a file open for reading, the bytes Read took).
  static ReadAhead* Block(File& file) { return file.ahead_.get(); }
  static long long& Position(File& file) { return file.pos_; }
};

// What Read took from the host ahead of the reader: a read smaller than the
// block is served from it, so that a few bytes at a time cost no host call
// most of the time; a larger one goes to the host straight into the
// reader's buffer. The file is watched for changes (a write or a cut by
// another program, or by this one through another descriptor), which a
// signal reports at once: the block and the size last seen hold until then.
// Without the watch nothing is read ahead and the host is asked each time.
struct ReadAhead {
  static constexpr std::size_t kBlock = 32768;
  // On a page boundary: the host copies into memory at such a boundary
  // several times as fast as into memory a few bytes off it.
  alignas(4096) std::array<char, kBlock> Bytes;
  std::size_t At = 0;   // the next byte to give
  std::size_t End = 0;  // the end of what was read
  long long Size = -1;  // the file's size as last seen; -1 unknown
  unsigned Seen = 0;    // the change notices taken into account
  int Wd = -1;          // the watch on the file; -1 none
  ReadAhead() {}        // the block is filled before it is read
  // One block set free is kept for the next (see readahead.cpp).
  static void* operator new(std::size_t size, std::align_val_t align);
  static void operator delete(void* block, std::align_val_t align) noexcept;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();
};

// A resolved DOS path: the drive, the existing directories below the drive's
// root (host spelling), and the last part.
struct Location {
  char Drive = 0;
  std::string RootHost;           // the drive's directory, its canonical host path
  std::vector<std::string> Dirs;  // host names of the parent directories
  std::string Name;               // host name of the last part; empty for the root
  bool Exists = false;            // the last part exists on the host
  bool IsDir = false;             // ... and is a real directory (not a link)
  // The parent's listing, and every one on the way to it, is kept current
  // by the change notification: what it says needs no host call.
  bool Current = false;
  std::string Parent;  // host path of the parent directory
  // The parent's listing as Resolve found it, while no listing was dropped
  // since (ListingsEpoch).
  Listing* Listed = nullptr;
  unsigned long ListedEpoch = 0;

  // Empties the location, keeping the room its texts had.
  void Clear() {
    Drive = 0;
    RootHost.clear();
    Dirs.clear();
    Name.clear();
    Exists = IsDir = Current = false;
    Parent.clear();
    Listed = nullptr;
    ListedEpoch = 0;
  }
  bool IsRoot() const { return Name.empty(); }
  const std::string& ParentHost() const { return Parent; }
  std::string Host() const;  // host path of the whole location
};

// Host path of a DOS path. The directories on the way must exist (their
// host case is used); the last part is the existing entry's host name, or
// the new name in upper case when it does not exist. Errors: 15, and 3 for a
// missing directory on the way.
[[nodiscard]] std::error_code ResolvePath(std::string_view dosPath, std::string& hostPath);

// The directory a search runs in, held open while the search runs, as an
// open file is: closed when the search ends (find next gives 18), when the
// record takes another search, or when it goes.
class SearchDir {
 public:
  SearchDir() = default;
  SearchDir(const SearchDir&) = delete;
  SearchDir& operator=(const SearchDir&) = delete;
  ~SearchDir();

  int Fd() const { return fd_; }
  void Hold(int fd) { fd_ = fd; }  // a directory not held before

 private:
  int fd_ = -1;
};

// Where a search runs (SearchRec::Place).
struct SearchPlace {
  std::string HostDir;            // the searched directory's host path
  std::string RootHost;           // the drive's directory
  std::vector<std::string> Dirs;  // host names of the searched directory below it
  SearchDir Dir;                  // the searched directory while the search runs, when held
  dev_t Dev = 0;                  // the held directory's device
  ino_t Ino = 0;                  // ... and inode
  Listing* Listed = nullptr;      // its listing as last found (ListedKind)
  unsigned long ListedEpoch = 0;  // ... while no listing was dropped since
  bool OnImage = false;           // a search on an image drive: none of the host fields is used
};

// Ensures the drive table is read.
void EnsureDrives();

// A service is about to change drive's file system (a create, a write, a
// rename, a delete, a directory made or removed): SyncWrites flushes it
// (flush.cpp). Anything but a letter A to Z is passed over.
void NoteWritten(char drive);
// No drive written: the drives were read again.
void ForgetWritten();

// The flush ahead (flush.cpp): small files closed on a held drive go to the
// disk in the background, every few MiB of them. LockDrive tells of each
// drive it holds, with the lock's descriptor and the file system's device;
// Close of each file written, with the bytes it holds. The worker syncs
// through a description of its own, so that a write-back error is still
// the last flush's (SyncWrites) to report through the lock's descriptor.
void NoteHeldDrive(char drive, int lockFd, dev_t dev);
void NoteClosedWrite(char drive, long long bytes);
// Waits until no flush ahead is due or running; the flushes ahead finished
// so far (for the tests).
void WaitForFlushAhead();
unsigned long FlushesAhead();
// Waits for the flush ahead and closes its descriptors: the drive locks go.
void StopFlushAhead();

// Options of Resolve.
inline constexpr int kLastRaw = 1;      // the last part is a wildcard, taken as it stands
inline constexpr int kCheckRoot = 2;    // an entry at the drive's root: check the drive's directory on the host
inline constexpr int kHostFollows = 4;  // an existing file found goes to a host call on it next

// Resolves a DOS path. With kLastRaw, the last part is taken as it stands
// (a wildcard) into Name without lookup, and "." / ".." in it are not
// resolved. With kCheckRoot, a path that names an entry of the drive's root
// makes the layer look at the drive's directory on the host first, so that
// a medium changed in a way the change notification cannot tell (another
// file system mounted in its place, for one) is seen there at the latest.
// With kHostFollows, the caller promises a host call on the entry when it is
// an existing file (which then meets a medium changed since): only other
// outcomes need the mount table looked at. Errors: 15 invalid drive (also a mapping whose directory is not there at
// the moment), 3 a missing directory on the way or a wildcard character in
// a part that must name an entry, and the host's cause where a directory's
// listing cannot be read (4 no descriptor left, for one).
[[nodiscard]] std::error_code Resolve(std::string_view dosPath, Location& loc, int options = 0);
// As Resolve, for a service that reads the answer and looks nothing else up
// before it is done with it: loc points to the answer as the lookups keep
// it, or to ScratchLocation, filled. It holds until the next lookup.
[[nodiscard]] std::error_code ResolveShared(std::string_view dosPath, const Location*& loc, int options = 0);

// A helper's result with the host's error (hosted.h).
using rt::detail::Hosted;

// Opens the directory dirs[0..count) below the drive's directory root for
// flags (O_PATH, O_RDONLY), with no symbolic link on the way, however deep.
// The drive's own path is canonical, so it holds no link either. The
// descriptor; -1 with the host's error on failure.
Hosted<int> OpenDirBeneath(const std::string& root, const std::vector<std::string>& dirs, std::size_t count, int flags);
// The same for the whole of dirs, whose host path host is (root and dirs
// joined).
Hosted<int> OpenDirBeneath(const std::string& host, const std::string& root, const std::vector<std::string>& dirs,
                           int flags);
// Opens the parent directory of loc (O_PATH).
Hosted<int> OpenParent(const Location& loc);
// Creates loc's entry, which the listings show absent, as a new file in one
// host call on its whole path (flags with O_CREAT | O_EXCL, mode), with no
// symbolic link on the way. -1 with the host's error when that failed, or
// with ENOSYS when it was not tried (no openat2, a path longer than the
// host takes at once); the caller then goes the way of its parent
// directory, which tells each cause apart.
Hosted<int> CreateAtPath(const Location& loc, int flags, unsigned mode);
// The same beneath the directory of the last create, kept open between
// creates while this program holds the drive (LockDrive) and the listings
// show that nothing on the way to it changed since (kept_dir.cpp). tried
// is false when no directory is kept for loc (the caller creates on the
// whole path then).
Hosted<int> CreateBeneathKept(const Location& loc, int flags, unsigned mode, bool& tried);
// Lets go of the kept directory where it is host or lies below it (a
// directory that went, or whose attributes changed) / in any case.
void ForgetKeptDir(const std::string& host);
void ForgetKeptDirs();

// What one try of a service gave: its DOS code, and whether a changed
// medium or a listing overtaken by another program's change explains the
// failure, so that the service is tried once more (Retried).
struct [[nodiscard]] Try {
  std::error_code Code;
  bool Retry = false;
  Try(std::error_code code = {}, bool retry = false) : Code(code), Retry(retry) {}
};

// A host call on loc failed with errno e: reaching its directory, or on the
// entry itself. The try fails with code; where a changed medium or a
// listing overtaken by another program's change explains e (the entry
// missing, a directory on the way missing or no longer a directory, a stale
// or vanished device), the drive's listings are dropped and the try asks
// to be made again.
Try HostFailed(const Location& loc, int e, bool reaching, std::error_code code);

// A failure to reach loc's directory (errno e): 3 where it vanished or
// became something else since the lookup.
inline Try Unreached(const Location& loc, int e);
// A failure of a host call on loc's entry itself, before anything changed.
inline Try EntryFailed(const Location& loc, int e);
// Runs a service once more when its first try asks for it (see HostFailed):
// the second try starts from the host again.
template <class Op>
std::error_code Retried(Op op) {
  const Try first = op();
  return first.Retry ? op().Code : first.Code;
}

// Lets go of every drive lock this program holds (LockDrive).
void ReleaseDriveLocks();
// The descriptor of the held lock on the directory dev / ino; -1 for none.
int HeldLockFd(dev_t dev, ino_t ino);

// True when host path is the current directory of some drive (a drive's
// root is its current directory unless it is the current drive's); with
// orBelow also when such a current directory lies below it.
bool IsCurrentDirectory(const std::string& host, bool orBelow = false);

// The DOS code of a host failure where the operation gives no better
// context, and of a failure to reach a directory on the way (it vanished or
// became something else since the lookup: 3).
[[nodiscard]] std::error_code FromErrno(int e);
[[nodiscard]] std::error_code ParentError(int e);

inline Try Unreached(const Location& loc, int e) { return HostFailed(loc, e, true, ParentError(e)); }
inline Try EntryFailed(const Location& loc, int e) { return HostFailed(loc, e, false, FromErrno(e)); }

// Counts a call of kind op for the fault injection; true when a pending
// fault hits this call (code and shortCount then say how). A kill item ends
// the process here, a stop item stops it here and gives false once it is
// continued. With no fault pending no call needs counting, and the check is
// one load.
bool TakeListedFault(FaultOp op, int& code, std::size_t& shortCount);
extern bool FaultsPending;  // a fault is set up and not yet taken
inline bool TakeFault(FaultOp op, int& code, std::size_t& shortCount) {
  return FaultsPending && TakeListedFault(op, code, shortCount);
}
// Host read of up to count bytes (retried after signals); -1 with the
// host's error.
Hosted<long> ReadAll(int fd, char* p, std::size_t count);
// Host write of count bytes; stops early with no error when the host has
// no space left; errWriteFault for other failures.
[[nodiscard]] std::error_code WriteAll(int fd, const char* p, std::size_t count, std::size_t& written);
// DOS path syntax, shared by the host drives and the image drives.
inline bool IsDosSep(char c) { return c == '\\' || c == '/'; }
// A character no part of a path may hold: NUL and ":", and "*" / "?"
// where no wildcard may stand.
inline bool BadNameChar(char c, bool wildcardOk) {
  if (c == '\0' || c == ':') return true;
  return !wildcardOk && (c == '*' || c == '?');
}
// The position of the last "\" or "/" of path, or npos.
inline std::size_t LastDosSep(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsDosSep(path[i - 1])) return i - 1;
  return std::string_view::npos;
}
// Cuts the last part (a wildcard, taken as it stands) off path into last.
// 3 when it holds NUL or ":".
inline std::error_code CutLastPart(std::string_view& path, std::string_view& last) {
  const std::size_t cut = LastDosSep(path);
  last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  path = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
  for (char c : last)
    if (BadNameChar(c, true)) return MakeError(errPathNotFound);
  return {};
}
// Adds the parts of path to parts, which may hold a current directory to
// start from: "." and ".." are taken out as text, before any lookup, so that
// nothing can climb above the root ("..", at the root, stays there). 3 for
// a part holding a character no name may hold.
template <class Part>
std::error_code AddDosParts(std::string_view path, std::vector<Part>& parts) {
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !IsDosSep(path[j])) ++j;
    const std::string_view part = path.substr(i, j - i);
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
  return {};
}

// DOS wildcard match of a name (see FindFirst).
bool MatchWildcard(std::string_view wildcard, std::string_view name);

// ASCII upper case (platform/rt/ascii.h).
inline std::string UpperAscii(std::string_view s) { return ascii::Upper(s); }
// A host path and a name in it joined ("/" + name for the host's root).
std::string JoinHost(const std::string& base, const std::string& name);
// The same into out, whose room is used again.
void JoinHostInto(std::string& out, const std::string& base, const std::string& name);
// A location for one service call at a time, whose texts keep their room
// from call to call.
Location& ScratchLocation();

}  // namespace dos::detail
