// The host causes of the DOS layer's failures, named for the user of this
// machine once the program has ended.
//
// The programs' own messages are those of a DOS machine ("This diskette is
// not a Velta diskette", "Runtime error 5"); they cannot say that a drive
// variable is not set, that the process ran out of descriptors or that the
// host's file system has no inodes left. The DOS layer keeps the host cause
// of each failure it returns that has one, and the run time writes each
// cause once to standard error at the end of the run, after the terminal is
// given back (rt::AddExitNote), in one line naming the cause and what to
// do:
//   Drive A: is not mapped: set DOS_DRIVE_A to the folder of the diskettes.
// The causes: a drive letter without a mapping, a mapping whose folder is
// missing, the descriptor limit (the process's or the system's), no space or
// no inodes left, a disk quota, the file-size limit, a read-only host file system, and a host
// permission. A run whose failures have none of them writes nothing more.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// The caller tells the user that the file dosPath is not there (the
// installer: "This diskette is not a Velta diskette"): the end of the run
// names the host folder it was looked for in and the drive's variable,
// unless a later OpenRead of the same path succeeds.
void ExplainMissing(std::string_view dosPath);

// The host path of a DOS path, as far as its directories exist (the rest
// as a new entry would be spelled, in upper case); empty for a drive
// without a folder or on a diskette image. The run-time error line is
// followed by it.
std::string HostPathOf(std::string_view dosPath);

// For a failure outside the DOS layer whose host cause may be the
// descriptor limit (the terminal's start), with the errno that the failed
// call left and the descriptors it needs at once: when errno says so, or
// fewer than needed can be opened now (what the failed call opened is
// closed again by then), that cause is kept. True when it was.
bool NoteIfOutOfDescriptors(int e, int needed);

namespace detail {

// What the causes keep: ForgetCauses resets it in one step.
struct CauseState {
  // The drive of the service call under way, for the causes noted from a
  // host error code alone (the DOS layer's path resolution sets it).
  char Drive = 0;
  // How many files are explained as missing (ExplainMissing) until an open
  // of them succeeds: while none is, a successful open costs nothing more.
  int Missing = 0;
};
extern CauseState Causes;

// Keeps the cause of a host failure with errno e on Causes.Drive, where e has
// one of the causes above; nothing for the others.
void NoteHostError(int e);
// The same for a write that the host cut short for lack of room, on the
// file system of descriptor fd.
void NoteShortWrite(int fd);
// A write to descriptor fd that the host refused for size (EFBIG): the
// process's file-size limit (ulimit -f), or the file system's largest file.
void NoteTooLarge(int fd);
// A drive letter without a mapping; a mapping (value) whose folder is not
// there (errno e of the look for it).
void NoteUnmapped(char drive);
void NoteNoFolder(char drive, const std::string& value, int e);
// An OpenRead of dosPath succeeded: a missing file explained before is no
// longer missing.
void NoteFound(std::string_view dosPath);
// The drives are read again (InitDrives): no file is explained as missing,
// and no service call is under way.
void ForgetCauses();

// Of the drive table (drives.cpp): the mapping's value and the drive's
// folder (canonical; empty when there is none); false for a drive without
// a directory mapping.
bool DriveFolder(char drive, std::string& value, std::string& root);

}  // namespace detail
}  // namespace dos
