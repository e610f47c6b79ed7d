// platform/fat/image: formatted FAT12 diskette images that hold one file at their
// root, as mkvolumes --images writes them.
//
// An image is the system area (boot sector, the FAT copies, the root
// directory) followed by the data area. The one file lies in consecutive
// clusters from cluster 2, so its bytes are the first bytes of the data
// area: a writer puts the file's bytes at DataOffset, pads the image to
// ImageBytes and then puts the system area, built by BuildSystemArea once
// the file's size is known, at offset 0.
//
// Plain records and pure procedures: nothing here touches a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fatimg {

// The boot-sector values of a diskette format.
struct DisketteGeometry {
  std::uint16_t BytesPerSector;
  std::uint8_t SectorsPerCluster;
  std::uint16_t ReservedSectors;
  std::uint8_t FatCount;
  std::uint16_t RootEntries;
  std::uint16_t TotalSectors;
  std::uint8_t Media;
  std::uint16_t SectorsPerFat;
  std::uint16_t SectorsPerTrack;
  std::uint16_t Heads;
};

inline constexpr std::size_t kDirEntryBytes = 32;
// The largest system area a geometry may have (BuildSystemArea's bound).
inline constexpr std::size_t kMaxSystemBytes = 65536;
// FAT12 numbers at most 4084 clusters; more would make it FAT16.
inline constexpr std::uint32_t kMaxFat12Clusters = 4084;
inline constexpr std::uint16_t kFat12EndOfChain = 0xFFF;

constexpr std::uint32_t RootSectors(const DisketteGeometry& g) {
  return (std::uint32_t{g.RootEntries} * kDirEntryBytes + g.BytesPerSector - 1) / g.BytesPerSector;
}
// Boot sector (and any other reserved sectors), FATs and root directory.
constexpr std::uint32_t SystemSectors(const DisketteGeometry& g) {
  return g.ReservedSectors + std::uint32_t{g.FatCount} * g.SectorsPerFat + RootSectors(g);
}
constexpr std::uint32_t ClusterCount(const DisketteGeometry& g) {
  return g.TotalSectors > SystemSectors(g) ? (g.TotalSectors - SystemSectors(g)) / g.SectorsPerCluster : 0;
}
constexpr std::uint32_t ClusterBytes(const DisketteGeometry& g) {
  return std::uint32_t{g.SectorsPerCluster} * g.BytesPerSector;
}
// Where the data area (cluster 2) begins, and so the file's first byte.
constexpr std::uint64_t DataOffset(const DisketteGeometry& g) { return std::uint64_t{SystemSectors(g)} * g.BytesPerSector; }
// The most the one file can hold: every cluster of the data area.
constexpr std::uint64_t DataAreaBytes(const DisketteGeometry& g) { return std::uint64_t{ClusterCount(g)} * ClusterBytes(g); }
// The whole diskette.
constexpr std::uint64_t ImageBytes(const DisketteGeometry& g) { return std::uint64_t{g.TotalSectors} * g.BytesPerSector; }

// A geometry that BuildSystemArea can format: sectors of 512 to 4096 bytes,
// a power of two of sectors per cluster, one or two FATs large enough for
// every cluster, at most kMaxFat12Clusters clusters, a root directory of
// whole sectors with room for the label and the file, whole tracks, and a
// system area of at most kMaxSystemBytes.
bool IsValidGeometry(const DisketteGeometry& g);

// A name as a directory entry holds it: 8 characters of name and 3 of
// extension, blank-padded, upper case.
using ShortName = std::array<char, 11>;

// name: 1 to 8 characters, optionally "." and 1 to 3 more, each an ASCII
// letter (stored upper case), digit, or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool MakeShortName(std::string_view name, ShortName& out);
// A volume label: 1 to 11 of the same characters or blanks, not starting
// with a blank; stored upper case and blank-padded.
bool MakeLabel(std::string_view text, ShortName& out);

// DOS date and time fields.
constexpr std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// What one image holds.
struct ImageContent {
  ShortName Label{};     // the volume label, in the root and the boot sector
  ShortName FileName{};  // the one file at the root
  std::uint64_t FileSize = 0;
  std::uint32_t Serial = 0;  // the volume serial number
  std::uint16_t Date = 0;    // of the label and the file (created, written, last read)
  std::uint16_t Time = 0;
};

// Writes the system area for c into the first DataOffset(g) bytes of out.
// False, with out untouched, when g is not valid, out is shorter than
// DataOffset(g) or the file does not fit in the data area.
bool BuildSystemArea(const DisketteGeometry& g, const ImageContent& c, std::span<unsigned char> out);

// Stores the 12-bit value as FAT12 entry cluster of fat (two entries share
// three bytes). False, with fat untouched, when the entry lies outside fat
// or the value does not fit in 12 bits.
bool SetFat12Entry(std::span<unsigned char> fat, std::uint32_t cluster, std::uint16_t value);

// A volume serial number taken from bytes (FNV-1a, 32 bits): feed it what
// tells the volume apart (its name, its contents), starting from
// kSerialStart.
inline constexpr std::uint32_t kSerialStart = 2166136261u;
std::uint32_t AddToSerial(std::uint32_t serial, std::span<const unsigned char> bytes);

}  // namespace fatimg
