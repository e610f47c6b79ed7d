// Internal interface shared by the files of the DOS layer (dos_*.cpp):
// drives, path resolution and the directory listings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos.h"

namespace dos::detail {

// A resolved DOS path: the drive, the existing directories below the drive's
// root (host spelling), and the last part.
struct Location {
  char Drive = 0;
  int RootFd = -1;         // the drive's directory, owned by the drive table
  std::string RootHost;    // its canonical host path
  std::vector<std::string> Dirs;  // host names of the parent directories
  std::string Name;        // host name of the last part; empty for the root
  bool Exists = false;     // the last part exists on the host
  bool IsDir = false;      // ... and is a real directory (not a link)

  bool IsRoot() const { return Name.empty(); }
  // Parent directory relative to the drive's root ("." for the root).
  std::string ParentRel() const;
  std::string ParentHost() const;
  std::string Host() const;  // host path of the whole location
};

// Ensures the drive table is read.
void EnsureDrives();

// Resolves a DOS path. With lastRaw, the last part is taken as it stands
// (a wildcard) into Name without lookup, and "." / ".." in it are not
// resolved. Errors: 15 invalid drive, 3 a missing directory on the way, or a
// wildcard character in a part that must name an entry.
std::error_code Resolve(std::string_view dosPath, Location& loc, bool lastRaw = false);

// Opens the parent directory of loc beneath the drive (O_PATH, no symbolic
// link on the way). Returns -1 with errno set on failure.
int OpenParent(const Location& loc);
// Opens directory rel (relative to the drive root) for reading its entries.
int OpenDirBeneath(int rootFd, const std::string& rel, int flags);

// Listing maintenance after this process changed a directory: name was
// created (isDir tells its kind) or removed in parent directory parentHost.
void NoteCreated(const std::string& parentHost, const std::string& name, bool isDir);
void NoteRemoved(const std::string& parentHost, const std::string& name);
// A directory went away or moved: forget its listing and those below it.
void ForgetTree(const std::string& host);

// True when host path is the current directory of some drive (a drive's
// root is its current directory unless it is the current drive's); with
// orBelow also when such a current directory lies below it.
bool IsCurrentDirectory(const std::string& host, bool orBelow = false);

// Counts a call of kind op for the fault injection; true when a pending
// fault hits this call (code and shortCount then say how).
bool TakeFault(FaultOp op, int& code, std::size_t& shortCount);
// Host read of up to count bytes (retried after signals); -1 with errno.
long ReadAll(int fd, char* p, std::size_t count);
// Host write of count bytes; stops early with no error when the host has
// no space left; errWriteFault for other failures.
std::error_code WriteAll(int fd, const char* p, std::size_t count, std::size_t& written);
// DOS wildcard match of a name (see FindFirst).
bool MatchWildcard(std::string_view wildcard, std::string_view name);

// ASCII upper case.
std::string UpperAscii(std::string_view s);

}  // namespace dos::detail
