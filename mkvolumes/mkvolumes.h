// mkvolumes: packs a product tree into a set of distribution volumes, lists
// such a set, and verifies one against its tree.
//
// The archive is one byte stream: for every file an entry of
//   name length (1 byte, 1 to 63), name ("\" separators),
//   size (4 bytes, little-endian, below 2^31), data,
// then the end marker, a single 0 byte; archive/format.h holds
// the format's bounds for this tool and the installer alike. The stream is
// cut into the volume files BASE.1, BASE.2, ... of a fixed size each; the
// last one holds the rest. With diskette images, each volume file is the
// one file of a formatted FAT12 image BASE.N.IMG (platform/fat/image.h)
// and the volume size is the image's data area.
//
// The operations stream through fixed buffers of kBufferSize bytes (one,
// and a second for the source files when verifying), so memory does not grow
// with the size of the files. Messages go to standard
// error; the listing and the summaries to standard output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "platform/fat/image.h"

namespace mkv {

inline constexpr std::size_t kBufferSize = 131072;
// Volume files are DOS names: the volume number is the extension, at most
// three digits, and the base name at most eight characters.
inline constexpr int kMaxVolumes = 999;
inline constexpr std::size_t kMaxBaseLength = 8;
inline constexpr std::string_view kDefaultBase = "VELTA";
inline constexpr std::string_view kVersion = "1.0";

// Exit codes of the program.
inline constexpr int exOk = 0;
inline constexpr int exFailed = 1;  // refused input, read or write failure, damaged set
inline constexpr int exUsage = 2;   // bad command line, SIZE or base name

// The diskette formats: the label a size is given as, the boot-sector
// values of the standard DOS format, the bytes that one file can occupy once
// the diskette is formatted (its data area: the clusters left by the boot
// sector, both FAT copies and the root directory) and the whole of the
// diskette before formatting.
struct DisketteFormat {
  std::string_view Label;
  fatimg::DisketteGeometry Geometry;
  std::uint64_t UsableBytes;
  std::uint64_t RawBytes;
};
constexpr DisketteFormat MakeDisketteFormat(std::string_view label, const fatimg::DisketteGeometry& g) {
  return {label, g, fatimg::DataAreaBytes(g), fatimg::ImageBytes(g)};
}
// Bytes per sector, sectors per cluster, reserved sectors, FATs, root
// entries, sectors, media byte, sectors per FAT, sectors per track, heads.
inline constexpr std::array<DisketteFormat, 5> kDisketteFormats{{
    MakeDisketteFormat("360K", {512, 2, 1, 2, 112, 720, 0xFD, 2, 9, 2}),
    MakeDisketteFormat("720K", {512, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2}),
    MakeDisketteFormat("1.2M", {512, 1, 1, 2, 224, 2400, 0xF9, 7, 15, 2}),
    MakeDisketteFormat("1.44M", {512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2}),
    MakeDisketteFormat("2.88M", {512, 2, 1, 2, 240, 5760, 0xF0, 9, 36, 2}),
}};
// 12, 14, 29, 33 and 34 system sectors; 354 and 713 clusters of 1024, 2371
// and 2847 of 512, 2863 of 1024.
static_assert(kDisketteFormats[0].UsableBytes == 362496 && kDisketteFormats[0].RawBytes == 368640);
static_assert(kDisketteFormats[1].UsableBytes == 730112 && kDisketteFormats[1].RawBytes == 737280);
static_assert(kDisketteFormats[2].UsableBytes == 1213952 && kDisketteFormats[2].RawBytes == 1228800);
static_assert(kDisketteFormats[3].UsableBytes == 1457664 && kDisketteFormats[3].RawBytes == 1474560);
static_assert(kDisketteFormats[4].UsableBytes == 2931712 && kDisketteFormats[4].RawBytes == 2949120);
inline constexpr std::string_view kDefaultSize = "1.44M";
// The largest volume size: offsets within a volume stay within off_t.
inline constexpr std::uint64_t kMaxVolumeSize = 9223372036854775807ull;

// A diskette label (case-insensitive), or a byte count of at least 1 and at
// most kMaxVolumeSize: decimal digits, optionally followed by K or KB (1024)
// or M or MB (1048576), in any case.
bool ParseVolumeSize(std::string_view text, std::uint64_t& bytes);

// The diskette format of a label (case-insensitive), or nullptr.
const DisketteFormat* FindDisketteFormat(std::string_view label);

// For a volume size that is a whole unformatted diskette (1440K, for one),
// which no formatted diskette of that kind holds: a note naming the label
// to use instead; otherwise the empty text.
std::string DisketteNote(std::string_view text, std::uint64_t bytes);

// 1 to kMaxBaseLength characters, each an ASCII letter, digit, "_" or "-".
bool IsValidBaseName(std::string_view base);

// True when name is base "." N (N decimal, no leading zero, at least 1),
// compared case-insensitively as DOS finds names; number gets N, held at
// kMaxVolumes + 1 when larger.
bool MatchVolumeName(std::string_view name, std::string_view base, int& number);

// Packs every regular file below source into output/BASE.1, ... Checks the
// whole tree and the output directory before it writes anything; a refusal
// or a failure leaves any set already in output as it was, except that a
// failure while the new set replaces it leaves no BASE.1 there.
//
// With image, each volume becomes a formatted diskette image of that format,
// output/BASE.1.IMG, ..., holding the volume file BASE.1, ... at its root,
// and volumeSize must be the format's UsableBytes. An image set replaces
// the images of base in output the same way; plain volumes stay, as images
// stay when a plain set is written.
int PackVolumes(const std::string& source, const std::string& output, std::uint64_t volumeSize, const std::string& base,
                const DisketteFormat* image = nullptr);

// The set that listing and verifying read: the volume files output/BASE.1,
// ..., or, with images or when output holds none of them but diskette
// images BASE.1.IMG, ..., the volume file BASE.N at the root of each image
// BASE.N.IMG (read through platform/fat/reader.h). When output holds both,
// the plain volumes are read, with a note that the images are there too. A
// listing of the images is the listing of the same volumes as plain files.

// Reads the set in output and prints one line per entry and a summary; a
// set that the installer could not read whole is an error.
int ListVolumes(const std::string& output, const std::string& base, bool images = false);

// Reads the set in output and compares it with the tree source, as packing
// would store it: prints one line for every file that differs (in content or
// size, or present on one side only) and a summary. Exit code 1 when a file
// differs, the set is damaged or the tree cannot be read whole.
int VerifyVolumes(const std::string& source, const std::string& output, const std::string& base, bool images = false);

// What packing says of names that it stores all the same (names.cpp).
// For an archive name that DOS will spell otherwise (lower-case letters, a
// blank, a character DOS names do not hold, a part longer than 8.3 or with
// more than one dot): a warning that names it and how the installer writes
// it; the empty text for a DOS name.
std::string DosSpellingWarning(std::string_view name);
// The directories below source that hold nothing at all, as archive names
// ("\" separators), sorted: a set stores no directory, so none of them is
// made by the installer.
std::vector<std::string> EmptyDirectories(const std::filesystem::path& source);

}  // namespace mkv
