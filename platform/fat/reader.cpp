// The FAT12 / FAT16 reader of diskette images: boot sector, first FAT,
// directories and cluster chains, read through pread and checked against the
// image's geometry and the image file's size before any value is used.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fat/reader.h"

namespace dos::fat {

namespace {

constexpr uint32_t kBootBytes = 512;
constexpr uint32_t kEntryBytes = 32;
// Cluster counts from which the FAT entries are 16 bits wide, and from which
// the image would be a FAT32 one (not read here).
constexpr uint32_t kFat16From = 4085;
constexpr uint32_t kFat32From = 65525;

std::error_code Damaged() { return MakeError(errGeneralFailure); }
std::error_code Unreadable() { return MakeError(errReadFault); }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Reads count bytes at offset of the image file: 30 when they do not all lie
// within its fileSize bytes or the host failed.
std::error_code ReadAt(int fd, uint64_t fileSize, uint64_t offset, char* p, std::size_t count) {
  if (offset > fileSize || count > fileSize - offset) return Unreadable();
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = pread(fd, p + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unreadable();
    }
    if (n == 0) return Unreadable();  // the file was cut meanwhile
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// The FAT entry of cluster n (2 .. Clusters + 1).
uint32_t NextCluster(const FatVolume& vol, uint32_t n) {
  if (vol.Fat16) return U16(&vol.Fat[std::size_t{n} * 2]);
  const std::size_t at = std::size_t{n} + n / 2;
  const uint32_t v = U16(&vol.Fat[at]);
  return (n & 1) != 0 ? v >> 4 : v & 0xFFF;
}

bool EndMark(const FatVolume& vol, uint32_t v) { return v >= (vol.Fat16 ? 0xFFF8u : 0xFF8u); }

bool InData(const FatVolume& vol, uint32_t cluster) { return cluster >= 2 && cluster - 2 < vol.Clusters; }

uint64_t ClusterOffset(const FatVolume& vol, uint32_t cluster) {
  return vol.DataOffset + uint64_t{cluster - 2} * vol.ClusterBytes;
}

// Takes the used entries of a directory's bytes; false at the end mark.
bool TakeEntries(const char* bytes, std::size_t size, std::vector<FatEntry>& entries, bool& full) {
  for (std::size_t at = 0; at + kEntryBytes <= size; at += kEntryBytes) {
    const auto* e = reinterpret_cast<const uint8_t*>(bytes + at);
    if (e[0] == 0x00) return false;
    if (e[0] == 0xE5) continue;            // deleted
    if ((e[11] & 0x3F) == 0x0F) continue;  // a long-name piece
    if (entries.size() >= kMaxDirEntries) {
      full = true;
      return false;
    }
    FatEntry entry;
    for (std::size_t i = 0; i < 11; ++i) entry.Raw[i] = static_cast<char>(e[i]);
    if (e[0] == 0x05) entry.Raw[0] = static_cast<char>(0xE5);
    entry.Attr = e[11] & 0x3F;
    entry.FirstCluster = U16(e + 26);
    entry.Size = U32(e + 28);
    entries.push_back(entry);
  }
  return true;
}

}  // namespace

std::string FatEntry::Name() const {
  std::size_t baseEnd = 8;
  while (baseEnd > 0 && Raw[baseEnd - 1] == ' ') --baseEnd;
  std::size_t extEnd = 11;
  while (extEnd > 8 && Raw[extEnd - 1] == ' ') --extEnd;
  std::string name(Raw.data(), baseEnd);
  if (extEnd > 8) {
    name += '.';
    name.append(Raw.data() + 8, extEnd - 8);
  }
  return name;
}

std::error_code MountFat(int fd, uint64_t fileSize, FatVolume& vol) {
  vol = FatVolume{};
  if (fileSize < kBootBytes) return Damaged();
  uint8_t boot[kBootBytes];
  if (auto ec = ReadAt(fd, fileSize, 0, reinterpret_cast<char*>(boot), sizeof boot)) return ec;
  const uint32_t sectorBytes = U16(boot + 11);
  const uint32_t clusterSectors = boot[13];
  const uint32_t reserved = U16(boot + 14);
  const uint32_t fats = boot[16];
  const uint32_t rootEntries = U16(boot + 17);
  const uint32_t total = U16(boot + 19) != 0 ? U16(boot + 19) : U32(boot + 32);
  const uint32_t fatSectors = U16(boot + 22);
  if (sectorBytes < 512 || sectorBytes > 4096 || !PowerOfTwo(sectorBytes)) return Damaged();
  if (!PowerOfTwo(clusterSectors) || reserved == 0 || fats == 0 || rootEntries == 0 || fatSectors == 0) return Damaged();
  if (uint64_t{clusterSectors} * sectorBytes > 65536) return Damaged();
  const uint64_t rootSectors = (uint64_t{rootEntries} * kEntryBytes + sectorBytes - 1) / sectorBytes;
  const uint64_t dataSector = reserved + uint64_t{fats} * fatSectors + rootSectors;
  if (dataSector >= total) return Damaged();
  const uint64_t clusters = (total - dataSector) / clusterSectors;
  if (clusters == 0 || clusters >= kFat32From) return Damaged();
  vol.SectorBytes = sectorBytes;
  vol.ClusterBytes = sectorBytes * clusterSectors;
  vol.RootOffset = (reserved + uint64_t{fats} * fatSectors) * sectorBytes;
  vol.RootEntries = rootEntries;
  vol.DataOffset = dataSector * sectorBytes;
  vol.Clusters = static_cast<uint32_t>(clusters);
  vol.Fat16 = clusters >= kFat16From;
  // The FAT must have room for an entry of every cluster.
  const uint64_t entries = clusters + 2;
  const uint64_t fatBytes = vol.Fat16 ? entries * 2 : (entries * 3 + 1) / 2;
  if (fatBytes > uint64_t{fatSectors} * sectorBytes) return Damaged();
  vol.Fat.assign(static_cast<std::size_t>(fatBytes) + 1, 0);  // one more for the last 12-bit entry's pair
  return ReadAt(fd, fileSize, uint64_t{reserved} * sectorBytes, reinterpret_cast<char*>(vol.Fat.data()),
                static_cast<std::size_t>(fatBytes));
}

std::error_code ClusterChain(const FatVolume& vol, uint32_t first, std::vector<ClusterRun>& runs) {
  runs.clear();
  if (!InData(vol, first)) return Damaged();
  uint32_t cluster = first;
  // A chain without a loop visits each cluster at most once.
  for (uint32_t steps = 0;; ++steps) {
    if (steps >= vol.Clusters) return Damaged();
    if (!runs.empty() && runs.back().First + runs.back().Count == cluster) {
      ++runs.back().Count;
    } else {
      runs.push_back(ClusterRun{cluster, 1});
    }
    const uint32_t next = NextCluster(vol, cluster);
    if (EndMark(vol, next)) return {};
    if (!InData(vol, next)) return Damaged();  // free, reserved, bad, or outside the data area
    cluster = next;
  }
}

std::error_code FileChain(const FatVolume& vol, uint32_t first, uint32_t size, std::vector<ClusterRun>& runs) {
  runs.clear();
  if (first == 0) return size == 0 ? std::error_code{} : Damaged();
  if (auto ec = ClusterChain(vol, first, runs)) return ec;
  uint64_t clusters = 0;
  for (const ClusterRun& r : runs) clusters += r.Count;
  if (size > clusters * vol.ClusterBytes) return Damaged();
  return {};
}

std::error_code ReadDirectory(int fd, uint64_t fileSize, const FatVolume& vol, uint32_t dirCluster,
                              std::vector<FatEntry>& entries) {
  entries.clear();
  bool full = false;
  if (dirCluster == 0) {
    std::string bytes(std::size_t{vol.RootEntries} * kEntryBytes, '\0');
    if (auto ec = ReadAt(fd, fileSize, vol.RootOffset, bytes.data(), bytes.size())) return ec;
    TakeEntries(bytes.data(), bytes.size(), entries, full);
    return full ? Damaged() : std::error_code{};
  }
  std::vector<ClusterRun> runs;
  if (auto ec = ClusterChain(vol, dirCluster, runs)) return ec;
  std::string bytes(vol.ClusterBytes, '\0');
  for (const ClusterRun& r : runs) {
    for (uint32_t i = 0; i < r.Count; ++i) {
      if (auto ec = ReadAt(fd, fileSize, ClusterOffset(vol, r.First + i), bytes.data(), bytes.size())) return ec;
      if (!TakeEntries(bytes.data(), bytes.size(), entries, full)) return full ? Damaged() : std::error_code{};
    }
  }
  return {};
}

std::error_code ReadChainBytes(int fd, uint64_t fileSize, const FatVolume& vol, const std::vector<ClusterRun>& runs,
                               uint64_t pos, char* p, std::size_t count) {
  uint64_t runStart = 0;  // byte position in the file of the run's first cluster
  for (const ClusterRun& r : runs) {
    if (count == 0) break;
    const uint64_t runBytes = uint64_t{r.Count} * vol.ClusterBytes;
    if (pos < runStart + runBytes) {
      const uint64_t into = pos - runStart;
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, runBytes - into));
      if (auto ec = ReadAt(fd, fileSize, ClusterOffset(vol, r.First) + into, p, n)) return ec;
      p += n;
      pos += n;
      count -= n;
    }
    runStart += runBytes;
  }
  return count == 0 ? std::error_code{} : Unreadable();
}

}  // namespace dos::fat
