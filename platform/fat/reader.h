// The FAT12 / FAT16 reader of diskette images: boot sector, first FAT,
// directories and cluster chains. Pure procedures over pread on a descriptor
// they are given; nothing of the host's file names and nothing of the DOS
// drives. The image drives of the DOS layer (platform/dos/internal/dos_image.h) and
// mkvolumes' listing of image sets both read images through it.
//
// Every value taken from the image is checked against the image's own
// geometry and the image file's size, and nothing outside the file is read.
// The codes, of the DOS error category (platform/rt/error_codes.h):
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
#include <system_error>
#include <vector>

#include "platform/rt/error_codes.h"

namespace dos::fat {

// The attribute bits of a directory entry that the reader looks at (the
// DOS services' faVolumeId and faDirectory).
inline constexpr uint8_t kAttrVolumeId = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;

// The geometry of a mounted image and its first FAT.
struct FatVolume {
  uint32_t SectorBytes = 0;
  uint32_t ClusterBytes = 0;
  uint64_t RootOffset = 0;  // byte offset of the root directory
  uint32_t RootEntries = 0;
  uint64_t DataOffset = 0;  // byte offset of cluster 2
  uint32_t Clusters = 0;    // data clusters, numbered 2 .. Clusters + 1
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

  bool IsLabel() const { return (Attr & kAttrVolumeId) != 0; }
  bool IsDir() const { return (Attr & kAttrDirectory) != 0 && !IsLabel(); }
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

}  // namespace dos::fat
