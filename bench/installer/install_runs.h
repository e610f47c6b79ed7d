// The runs the installer benchmarks time: the installer (without a terminal
// or on a pseudo-terminal), tar -x and the floor (install_floor), each into
// a fresh directory of the scratch file system that holds the set's volumes
// and tar file, each checked afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "../support/scratch.h"

namespace bench {

struct ChildResult {
  double Seconds = 0;
  long PeakKiB = 0;             // ru_maxrss of the program
  int Exit = -1;                // the exit code, or 128 + the signal that ended it
  long long TerminalBytes = 0;  // what it sent to the pseudo-terminal
};

struct TreeSize {
  std::size_t Files = 0;
  uintmax_t Bytes = 0;
  bool operator==(const TreeSize&) const = default;
};

// A source tree with its distribution set and its tar file, on one scratch
// file system.
struct Set {
  bool Ready = false;
  std::string Problem;
  Fs On = Fs::Disk;
  std::filesystem::path Root;  // the scratch root
  std::filesystem::path Volumes;
  std::filesystem::path Tar;
  std::filesystem::path Keys;  // the key script for a run without a terminal
  std::string KeyText;
  int VolumeCount = 0;
  TreeSize Tree;
};

// count files of fileSize bytes in directories DIR0, DIR1, ... (perDirectory
// in each), or in DATA when there is one directory; name tells the set apart.
Set MakeSet(Fs on, const std::string& name, int directories, int perDirectory, std::size_t fileSize);

// Each run empties its target and flushes the disk first, so that no run
// pays for another's writing; problem is empty when the result checked out.
// binary: another build of the installer to run instead of this one's.
ChildResult Install(const Set& set, std::string& problem, const std::string& binary = {});
ChildResult InstallOnTerminal(const Set& set, std::string& problem);
// tar -x and the floor, with a flush timed at their end where PeerSync()
// asks for one on the disk's file system.
ChildResult ExtractWithTar(const Set& set, std::string& problem);
// writeBlock: the floor's largest write (0: as large as its read block).
ChildResult InstallFloor(const Set& set, std::string& problem, std::size_t writeBlock = 0);

}  // namespace bench
