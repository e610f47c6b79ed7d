// platform/fat/image: the system area of a one-file FAT12 diskette image.
#include "platform/fat/image.h"

#include <algorithm>
#include <cstring>

#include "platform/rt/ascii.h"

namespace fatimg {
namespace {

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The characters a short name or a label may hold besides letters and
// digits.
bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

void Put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void Put32(unsigned char* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The boot sector's code for a diskette that is not a system diskette, run
// by the BIOS at 0000:7C00 when the machine starts from it: print the
// message that follows the code through the video service, wait for a key,
// and ask the BIOS to try the next boot device.
constexpr std::size_t kBootCodeOffset = 62;  // where the jump at byte 0 leads
constexpr unsigned char kBootCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 7C00h
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x61, 0x7C,  // mov si, 7C00h + 97 (the message)
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz done
    0xB4, 0x0E,        // mov ah, 0Eh (teletype output)
    0xBB, 0x07, 0x00,  // mov bx, 0007h
    0xCD, 0x10,        // int 10h
    0xEB, 0xF2,        // jmp next
    0x31, 0xC0,        // done: xor ax, ax
    0xCD, 0x16,        // int 16h (wait for a key)
    0xCD, 0x19,        // int 19h (start again)
};
static_assert(kBootCodeOffset + sizeof kBootCode == 97, "the message must follow the code where mov si points");
constexpr std::string_view kBootMessage =
    "\r\nThis diskette holds an installation volume; it cannot start the computer.\r\n"
    "Remove it and press any key.\r\n";
static_assert(97 + kBootMessage.size() + 1 <= 510, "the boot code and message fit before the signature");

void PutDirEntry(unsigned char* e, const ShortName& name, unsigned char attributes, std::uint16_t firstCluster,
                 std::uint32_t size, const ImageContent& c) {
  std::memcpy(e, name.data(), name.size());
  e[11] = attributes;
  Put16(e + 14, c.Time);  // created
  Put16(e + 16, c.Date);
  Put16(e + 18, c.Date);  // last read
  Put16(e + 22, c.Time);  // written
  Put16(e + 24, c.Date);
  Put16(e + 26, firstCluster);
  Put32(e + 28, size);
}

}  // namespace

bool IsValidGeometry(const DisketteGeometry& g) {
  if (g.BytesPerSector < 512 || g.BytesPerSector > 4096 || !IsPowerOfTwo(g.BytesPerSector)) return false;
  if (!IsPowerOfTwo(g.SectorsPerCluster) || g.ReservedSectors < 1 || g.FatCount < 1 || g.FatCount > 2) return false;
  if (g.RootEntries < 2 || (std::uint32_t{g.RootEntries} * kDirEntryBytes) % g.BytesPerSector != 0) return false;
  if (g.SectorsPerTrack == 0 || g.Heads == 0 || g.TotalSectors % (std::uint32_t{g.SectorsPerTrack} * g.Heads) != 0)
    return false;
  if (g.Media < 0xF0 || DataOffset(g) > kMaxSystemBytes) return false;
  const std::uint32_t clusters = ClusterCount(g);
  if (clusters < 1 || clusters > kMaxFat12Clusters) return false;
  const std::uint32_t fatBytes = ((clusters + 2) * 3 + 1) / 2;  // entries 0 and 1 are reserved
  return fatBytes <= std::uint32_t{g.SectorsPerFat} * g.BytesPerSector;
}

bool MakeShortName(std::string_view name, ShortName& out) {
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || ext.size() > 3 || (dot != std::string_view::npos && ext.empty())) return false;
  if (!std::all_of(stem.begin(), stem.end(), IsNameCharacter) || !std::all_of(ext.begin(), ext.end(), IsNameCharacter))
    return false;
  out.fill(' ');
  std::transform(stem.begin(), stem.end(), out.begin(), [](char c) { return ascii::Upper(c); });
  std::transform(ext.begin(), ext.end(), out.begin() + 8, [](char c) { return ascii::Upper(c); });
  return true;
}

bool MakeLabel(std::string_view text, ShortName& out) {
  if (text.empty() || text.size() > out.size() || text[0] == ' ') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || IsNameCharacter(c); })) return false;
  out.fill(' ');
  std::transform(text.begin(), text.end(), out.begin(), [](char c) { return ascii::Upper(c); });
  return true;
}

bool SetFat12Entry(std::span<unsigned char> fat, std::uint32_t cluster, std::uint16_t value) {
  const std::size_t at = std::size_t{cluster} + cluster / 2;
  if (value > 0xFFF || cluster > kMaxFat12Clusters + 1 || at + 1 >= fat.size()) return false;
  if (cluster % 2 == 0) {  // the low 12 bits of the pair's three bytes
    fat[at] = static_cast<unsigned char>(value & 0xFF);
    fat[at + 1] = static_cast<unsigned char>((fat[at + 1] & 0xF0) | (value >> 8));
  } else {  // the high 12 bits
    fat[at] = static_cast<unsigned char>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
    fat[at + 1] = static_cast<unsigned char>(value >> 4);
  }
  return true;
}

bool BuildSystemArea(const DisketteGeometry& g, const ImageContent& c, std::span<unsigned char> out) {
  if (!IsValidGeometry(g) || out.size() < DataOffset(g) || c.FileSize > DataAreaBytes(g)) return false;
  const std::span<unsigned char> area = out.first(static_cast<std::size_t>(DataOffset(g)));
  std::fill(area.begin(), area.end(), 0);

  // The boot sector: jump, maker, the parameter block, the extended block
  // with serial number and label, the code, the signature.
  unsigned char* b = area.data();
  b[0] = 0xEB;
  b[1] = static_cast<unsigned char>(kBootCodeOffset - 2);
  b[2] = 0x90;
  std::memcpy(b + 3, "MKVOLUME", 8);
  Put16(b + 11, g.BytesPerSector);
  b[13] = g.SectorsPerCluster;
  Put16(b + 14, g.ReservedSectors);
  b[16] = g.FatCount;
  Put16(b + 17, g.RootEntries);
  Put16(b + 19, g.TotalSectors);
  b[21] = g.Media;
  Put16(b + 22, g.SectorsPerFat);
  Put16(b + 24, g.SectorsPerTrack);
  Put16(b + 26, g.Heads);
  // 28: no hidden sectors; 32: the 16-bit count above holds the size;
  // 36: drive 0, the first diskette drive.
  b[38] = 0x29;  // the serial number, label and type follow
  Put32(b + 39, c.Serial);
  std::memcpy(b + 43, c.Label.data(), c.Label.size());
  std::memcpy(b + 54, "FAT12   ", 8);
  std::memcpy(b + kBootCodeOffset, kBootCode, sizeof kBootCode);
  std::memcpy(b + kBootCodeOffset + sizeof kBootCode, kBootMessage.data(), kBootMessage.size());
  b[510] = 0x55;
  b[511] = 0xAA;

  // The first FAT: the media entry, the reserved entry, and the file's
  // chain from cluster 2; the other copies are the same.
  const std::size_t fatBytes = std::size_t{g.SectorsPerFat} * g.BytesPerSector;
  const std::span<unsigned char> fat = area.subspan(std::size_t{g.ReservedSectors} * g.BytesPerSector, fatBytes);
  const auto clusters = static_cast<std::uint32_t>((c.FileSize + ClusterBytes(g) - 1) / ClusterBytes(g));
  bool ok = SetFat12Entry(fat, 0, static_cast<std::uint16_t>(0xF00 | g.Media)) && SetFat12Entry(fat, 1, kFat12EndOfChain);
  for (std::uint32_t i = 0; ok && i < clusters; ++i)
    ok = SetFat12Entry(fat, 2 + i, i + 1 == clusters ? kFat12EndOfChain : static_cast<std::uint16_t>(3 + i));
  if (!ok) {  // not reached for a valid geometry; leave no half-built area
    std::fill(area.begin(), area.end(), 0);
    return false;
  }
  for (std::uint32_t copy = 1; copy < g.FatCount; ++copy)
    std::copy(fat.begin(), fat.end(), fat.begin() + static_cast<std::ptrdiff_t>(copy * fatBytes));

  // The root directory: the label, then the file.
  const std::size_t rootSector = std::size_t{g.ReservedSectors} + std::size_t{g.FatCount} * g.SectorsPerFat;
  unsigned char* root = area.data() + rootSector * g.BytesPerSector;
  PutDirEntry(root, c.Label, 0x08, 0, 0, c);
  PutDirEntry(root + kDirEntryBytes, c.FileName, 0x20, clusters > 0 ? 2 : 0, static_cast<std::uint32_t>(c.FileSize), c);
  return true;
}

std::uint32_t AddToSerial(std::uint32_t serial, std::span<const unsigned char> bytes) {
  for (unsigned char byte : bytes) serial = (serial ^ byte) * 16777619u;
  return serial;
}

}  // namespace fatimg
