// The host causes of the DOS layer's failures, kept as the run time's exit
// notes (see host_causes.h).
#include "platform/dos/host_causes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos_image.h"
#include "dos_internal.h"
#include "platform/rt/runtime.h"

namespace dos {
namespace detail {

CauseState Causes;

namespace {

// The descriptors this process may hold at most and what to raise it to:
// the installer needs about a dozen at its busiest (the terminal, the
// change notification, a volume, a target file, the directories of a
// lookup); 64 leaves room.
constexpr rlim_t kEnoughDescriptors = 64;

std::string DriveName(char drive) { return std::string("Drive ") + drive + ":"; }
std::string Variable(char drive) { return std::string("DOS_DRIVE_") + drive; }

// What the drive's variable should name: the diskettes for A and B.
std::string WhatToName(char drive) {
  // The text has to complete "set DOS_DRIVE_x to ...", as the callers put it straight after those
  // words.
  if (drive == 'A' || drive == 'B') return "the folder of the diskettes";
  if (drive == 'C') return "the folder that plays the hard disk";
  return "a folder for drive " + std::string(1, drive) + ": (or choose a drive that is mapped)";
}

// "Drive C: (/home/x/c)", or "Drive C:" where the folder is not known.
std::string DriveWithFolder(char drive) {
  std::string value, root;
  // The range check comes first, so the drive table is never asked about letter 0, which stands
  // for an unknown drive and reads "A drive".
  if (drive < 'A' || drive > 'Z' || !DriveFolder(drive, value, root) || root.empty()) {
    return drive >= 'A' && drive <= 'Z' ? DriveName(drive) : std::string("A drive");
  }
  return DriveName(drive) + " (" + root + ")";
}

void Note(const std::string& key, const std::string& text) { rt::AddExitNote(key, text); }

// The drive whose folder lies on the file system of descriptor fd, or 0.
char DriveOfDescriptor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string value, root;
    struct stat rs {};
    // Only device numbers are compared, so where C and D have their folders on one file system,
    // the answer is C for both.
    if (DriveFolder(d, value, root) && !root.empty() && stat(root.c_str(), &rs) == 0 && rs.st_dev == st.st_dev) return d;
  }
  return 0;
}

// No room: the blocks or the inodes of the drive's file system, as its
// figures tell now.
void NoteNoRoom(char drive) {
  std::string value, root;
  struct statvfs fs {};
  const bool known = drive != 0 && DriveFolder(drive, value, root) && !root.empty() && statvfs(root.c_str(), &fs) == 0;
  const std::string key = std::string("room:") + drive;
  // Some file systems keep no inode count and report 0 for both figures; without the f_files test
  // they would be blamed for inodes when they are out of space.
  if (known && fs.f_files > 0 && fs.f_favail == 0) {
    Note(key, DriveWithFolder(drive) + " has no inodes left: delete files there, or use a file system with more inodes.");
  } else {
    Note(key, DriveWithFolder(drive) + " has no space left: free some space there.");
  }
}

}  // namespace

void NoteHostError(int e) {
  const char drive = Causes.Drive;
  const int saved = errno;  // the caller may still read it
  switch (e) {
    case EMFILE: {
      struct rlimit lim {};
      std::string now;
      // An unlimited or unreadable limit leaves the number out of the sentence.
      if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        now = " (ulimit -n is " + std::to_string(lim.rlim_cur) + ")";
      }
      Note("descriptors",
           "Out of file descriptors" + now + ": raise the limit to " + std::to_string(kEnoughDescriptors) + " or more.");
      break;
    }
    case ENFILE:
      Note("descriptors-system",
           "Out of file descriptors on this system: end programs that hold many, or raise fs.file-max.");
      break;
    case ENOSPC: NoteNoRoom(drive); break;
    case EDQUOT:
      Note(std::string("quota:") + drive, DriveWithFolder(drive) + ": disk quota used up: free some space there.");
      break;
    case EROFS:
      Note(std::string("readonly:") + drive,
           DriveWithFolder(drive) + " is on a read-only file system: map the drive to a writable folder.");
      break;
    case EACCES:
    case EPERM:
      Note(std::string("permission:") + drive,
           DriveWithFolder(drive) + ": permission denied: let this user read and write the folder and below.");
      break;
    default: break;
  }
  errno = saved;
}

void NoteShortWrite(int fd) {
  // A short write leaves no error code of its own, so the drive comes from the descriptor and not
  // from Causes.Drive.
  const int saved = errno;
  NoteNoRoom(DriveOfDescriptor(fd));
  errno = saved;
}

void NoteTooLarge(int fd) {
  const int saved = errno;
  const char drive = DriveOfDescriptor(fd);
  struct rlimit lim {};
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    // The key carries no letter because the limit belongs to the process, not to a drive.
    Note("file-size", DriveWithFolder(drive) + ": a file reached the file-size limit of this process (ulimit -f, " +
                          std::to_string(lim.rlim_cur) + " bytes): raise the limit.");
  } else {
    Note(std::string("largest:") + drive,
         DriveWithFolder(drive) + ": a file reached the largest size that its file system takes.");
  }
  errno = saved;
}

void NoteUnmapped(char drive) {
  // NoteNoFolder uses the same key, since a letter is either unmapped or mapped to a bad folder.
  Note(std::string("drive:") + drive,
       DriveName(drive) + " is not mapped: set " + Variable(drive) + " to " + WhatToName(drive) + ".");
}

void NoteNoFolder(char drive, const std::string& value, int e) {
  // An e of 0 means that the look itself succeeded but found something other than a directory.
  const std::string why = e == ENOENT              ? "which does not exist"
                          : e == ENOTDIR || e == 0 ? "which is not a folder"
                                                   : std::string("which cannot be reached (") + std::strerror(e) + ")";
  Note(std::string("drive:") + drive, DriveName(drive) + " is mapped to " + value + ", " + why + ": set " + Variable(drive) +
                                          " to " + WhatToName(drive) + ".");
}

void NoteFound(std::string_view dosPath) {
  if (Causes.Missing == 0) return;
  // The key must be spelled as in ExplainMissing; both pass the path through FullDosPath, so
  // different spellings of one file can meet.
  const std::string key = "missing:" + FullDosPath(dosPath);
  // Leaving here for a path that was never explained keeps the count from falling below the notes
  // that remain.
  if (!rt::HasExitNote(key)) return;
  rt::DropExitNote(key);
  --Causes.Missing;
}

void ForgetCauses() { Causes = {}; }

}  // namespace detail

void ExplainMissing(std::string_view dosPath) {
  using namespace detail;
  const std::string full = FullDosPath(dosPath);
  const char drive = full[0];
  std::string value, root;
  if (!DriveFolder(drive, value, root) || root.empty()) return;  // the drive's own cause says it
  std::string folder = HostPathOf(full);
  const std::size_t slash = folder.rfind('/');
  // Cuts the file name off: "/home/x/a/SETUP.EXE" gives "/home/x/a", and "/SETUP.EXE" gives "/".
  // An empty host path has no slash and falls back to the drive's folder.
  folder = slash == 0 ? "/" : slash == std::string::npos ? root : folder.substr(0, slash);
  // A second report of the same file must leave before the count goes up, because NoteFound takes
  // off only one per note.
  if (rt::HasExitNote("missing:" + full)) return;
  ++Causes.Missing;
  const bool diskette = drive == 'A' || drive == 'B';
  rt::AddExitNote("missing:" + full,
                  full + " is not in " + folder + ", the folder of drive " + std::string(1, drive) + ": (" +
                      Variable(drive) + "): " +
                      (diskette ? "put the diskettes' files there, or set " + Variable(drive) + " to their folder."
                                : "put the file there, or set " + Variable(drive) + " to the folder that holds it."));
}

std::string HostPathOf(std::string_view dosPath) {
  using namespace detail;
  const std::string full = FullDosPath(dosPath);
  if (full.size() < 2 || full[1] != ':' || OnImageDrive(full)) return {};
  std::string value, root;
  if (!DriveFolder(full[0], value, root) || root.empty()) return {};
  // The deepest existing directory on the way, then the rest as it would
  // be made.
  std::vector<std::string> parts;
  // Starts behind "C:\"; empty parts from doubled or trailing backslashes are skipped, and the
  // bare root yields no parts.
  for (std::size_t i = 3; i <= full.size();) {
    std::size_t j = full.find('\\', i);
    if (j == std::string::npos) j = full.size();
    if (j > i) parts.push_back(full.substr(i, j - i));
    i = j + 1;
  }
  // Tries the longest prefix first: with two parts, known runs 2, 1, 0, where 0 is the root alone.
  for (std::size_t known = parts.size() + 1; known-- > 0;) {
    std::string prefix = full.substr(0, 3);
    for (std::size_t k = 0; k < known; ++k) prefix += (k > 0 ? "\\" : "") + parts[k];
    Location loc;
    if (Resolve(prefix, loc)) continue;
    // The full path may name something that does not exist yet, but a shorter prefix counts only
    // as an existing directory. With only GAME present, C:\GAME\NEW\a.dat settles at known = 1 and
    // becomes GAME's host path followed by NEW/A.DAT.
    if (known < parts.size() && !(loc.Exists && loc.IsDir)) continue;
    std::string host = loc.Host();
    for (std::size_t k = known; k < parts.size(); ++k) host = JoinHost(host, UpperAscii(parts[k]));
    return host;
  }
  return {};
}

bool NoteIfOutOfDescriptors(int e, int needed) {
  if (e != EMFILE && e != ENFILE) {
    // The duplicates are all held until the loop ends; closing each at once would test the same
    // free slot again and again. With needed = 3 and two slots free, the third fcntl fails with
    // EMFILE, which replaces e.
    std::vector<int> opened;
    for (int i = 0; i < needed; ++i) {
      const int fd = fcntl(2, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        e = errno;
        break;
      }
      opened.push_back(fd);
    }
    for (int fd : opened) close(fd);
  }
  // Tested again because the probe may have changed e; a probe that failed for another reason,
  // such as a closed descriptor 2, still returns false.
  if (e != EMFILE && e != ENFILE) return false;
  detail::NoteHostError(e);
  return true;
}

}  // namespace dos
