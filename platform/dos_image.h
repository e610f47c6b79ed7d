// Internal interface of the diskette images: the FAT12 / FAT16 reader
// (dos_image.cpp) and the drives mapped onto image files
// (dos_image_drive.cpp), which the file services hand a call on such a
// drive to.
//
// The reader sees an image file only through pread on a descriptor it is
// given, checks every value it takes from the image against the image's
// own geometry and the image file's size, and never reads outside the
// file. Its codes:
//   31 (general failure) - the image is damaged: no valid boot sector (also
//      an image file shorter than one), a cluster number outside the data
//      area or a free or bad cluster inside a chain, a chain that loops, a
//      directory beyond 65,536 entries or one that begins outside the data
//      area, a file size beyond its chain;
//   30 (read fault) - bytes the image says are there lie past the end of
//      the image file (a truncated image), or the host failed a read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos.h"

namespace dos::detail {

// ----------------------------------------------------------- the reader

// The geometry of a mounted image and its first FAT.
struct FatVolume {
  uint32_t SectorBytes = 0;
  uint32_t ClusterBytes = 0;
  uint64_t RootOffset = 0;   // byte offset of the root directory
  uint32_t RootEntries = 0;
  uint64_t DataOffset = 0;   // byte offset of cluster 2
  uint32_t Clusters = 0;     // data clusters, numbered 2 .. Clusters + 1
  bool Fat16 = false;
  std::vector<uint8_t> Fat;  // the first FAT, as far as the clusters need
};

// One used directory entry (free, deleted and long-name entries are not
// kept).
struct FatEntry {
  std::array<char, 11> Raw{};  // name and extension as stored (a leading 05h given back as E5h)
  uint8_t Attr = 0;
  uint32_t FirstCluster = 0;
  uint32_t Size = 0;

  bool IsLabel() const { return (Attr & faVolumeId) != 0; }
  bool IsDir() const { return (Attr & faDirectory) != 0 && !IsLabel(); }
  // NAME.EXT as DOS shows it: each part without its trailing blanks, the
  // dot only before an extension; "." and ".." as they are.
  std::string Name() const;
};

// Consecutive clusters of a chain.
struct ClusterRun {
  uint32_t First = 0;
  uint32_t Count = 0;
};

// The most entries a directory may hold.
inline constexpr std::size_t kMaxDirEntries = 65536;

// Reads the boot sector and the first FAT of the image open as fd, whose
// file holds fileSize bytes.
std::error_code MountFat(int fd, uint64_t fileSize, FatVolume& vol);
// The chain that begins at cluster first, as runs, through its end mark.
std::error_code ClusterChain(const FatVolume& vol, uint32_t first, std::vector<ClusterRun>& runs);
// The entries of a directory: the root with dirCluster 0, else the
// directory whose chain begins there. Reading stops at the end mark (an
// entry beginning with 00h).
std::error_code ReadDirectory(int fd, uint64_t fileSize, const FatVolume& vol, uint32_t dirCluster,
                              std::vector<FatEntry>& entries);
// The chain of a file of size bytes that begins at first: 31 when it holds
// fewer bytes than size (a size above 0 with no first cluster included).
std::error_code FileChain(const FatVolume& vol, uint32_t first, uint32_t size, std::vector<ClusterRun>& runs);
// Reads count bytes at pos of a file laid out in runs. 30 when a byte lies
// past the end of the image file or the host failed.
std::error_code ReadChainBytes(int fd, uint64_t fileSize, const FatVolume& vol, const std::vector<ClusterRun>& runs,
                               uint64_t pos, char* p, std::size_t count);

// ------------------------------------------------------ the image drives

// Forgets the image drives (with InitDrives).
void ResetImageDrives();
// Takes drive index (0 = A) as an image drive when value names one or more
// images: the whole value names a regular file, or it holds ":" and does not
// name a directory (then it is a list, split at every ":"). False: the
// drive is a directory drive, or, when value names nothing yet, it is decided
// at the first call that finds something there.
bool MapImageDrive(std::size_t index, const std::string& value);
// True when dosPath lies on an image drive (its own letter, or the current
// drive without one).
bool OnImageDrive(std::string_view dosPath);

// The services on an image drive.
std::error_code ImageOpenRead(std::string_view dosPath, int& fd);
std::error_code ImageGetAttributes(std::string_view dosPath, uint8_t& attributes);
std::error_code ImageFindFirst(std::string_view dosPattern, uint8_t mask, SearchRec& rec);
// True when rec holds a search on an image drive.
bool ImageSearch(const SearchRec& rec);
std::error_code ImageFindNext(SearchRec& rec);

// Reads from a file's descriptor: the image reader for a file opened on an
// image drive, else the host's read. -1 with errno set on failure.
long ReadFileFd(int fd, char* p, std::size_t count);
// For a file opened on an image drive: true, with eof set.
bool ImageAtEof(int fd, bool& eof);
// The descriptor fd of a file is about to be closed.
void ForgetImageFile(int fd);

}  // namespace dos::detail
