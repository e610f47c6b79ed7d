// What the drives and the lookups share: the drives on host directories,
// the current drive, and how a drive's directory is found.
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <array>
#include <string>
#include <vector>

#include "dos_internal.h"

namespace dos::detail {

struct Drive {
  bool Mapped = false;           // DOS_DRIVE_X is set
  std::string Value;             // ... to this
  std::string Root;              // canonical host path; empty while Value names no directory
  std::vector<std::string> Cwd;  // host names below the root
};

// The drives' state, shared by drives.cpp and lookup.cpp: InitDrives
// resets it in one step.
struct DriveState {
  std::array<Drive, 26> Drives;
  char Current = 'C';
  bool Ready = false;  // the drives were read (InitDrives)
};
extern DriveState Mapping;

// Looks for the directory a mapping names; true when there is one. The
// error tells why not (0: something that is not a directory).
Hosted<bool> FindRoot(Drive& d);

// Forgets the lookups remembered (lookup.cpp), for InitDrives.
void ForgetLookups();

// A failure to reach the drive's directory that says it is not there.
bool Vanished(int e);

}  // namespace dos::detail
