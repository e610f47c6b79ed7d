// Drives mapped onto diskette images made by mkfs.fat and mtools: files read
// byte for byte, names and attributes as stored, every change refused with
// 19, damaged images giving their codes, and lists of images changed at an
// open at the root.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "dos_image.h"
#include "tests/platform/dos/drive_fixture.h"

namespace {

using test_support::ReadHostFile;
using test_support::WriteHostFile;

// The shell returns 0 when both commands are found. The other tools called here (mmd, mattrib,
// mdel) belong to mtools as mcopy does, so one of that package stands for the rest.
bool ToolsThere() { return std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") == 0; }

// Quotes a path for the shell. The string must hold no single quote of its own, which would end
// the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command quietly; false when it failed.
bool Sh(const std::string& cmd) { return std::system(("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A formatted image: kilobytes in size, FAT12 or FAT16 as mkfs.fat chooses or
// as fatBits asks.
void Format(const std::string& img, int kilobytes, int fatBits = 0, const std::string& label = "") {
  // mkfs.fat -C creates the image itself and refuses a file that is already there, so an old one
  // has to go first.
  std::remove(img.c_str());
  std::string cmd = "mkfs.fat -C " + Quote(img) + " " + std::to_string(kilobytes);
  if (fatBits != 0) cmd += " -F " + std::to_string(fatBits);
  if (!label.empty()) cmd += " -n " + Quote(label);
  // A fatal assertion leaves this helper alone; the calling test runs on with the failure
  // recorded. It also needs a function that returns void.
  ASSERT_TRUE(Sh(cmd)) << cmd;
}

// Copies a host file into the image. "::" stands for the image given with -i, and -o overwrites an
// existing name without asking, as there is nobody to answer a question.
void Put(const std::string& img, const std::string& host, const std::string& dosName) {
  ASSERT_TRUE(Sh("mcopy -o -i " + Quote(img) + " " + Quote(host) + " ::" + Quote(dosName))) << dosName;
}

// Bytes that repeat from run to run: the generator's sequence is fixed by its seed, and the cast
// keeps the low 8 bits of each number. Files with different seeds differ, so data taken from the
// wrong clusters shows in a comparison.
std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 r(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(r());
  return s;
}

// The content of a file read through the layer in pieces of piece bytes,
// or "error N".
std::string ReadDos(const std::string& dosPath, std::size_t piece = 4096) {
  dos::File f;
  if (std::error_code ec = dos::OpenRead(dosPath, f)) return "error " + std::to_string(ec.value());
  std::string all;
  std::string buf(piece, '\0');
  for (;;) {
    std::size_t got = 0;
    if (std::error_code ec = dos::Read(f, buf.data(), piece, got)) return "error " + std::to_string(ec.value());
    // A successful read of 0 bytes is the end of the file; a short piece before it is still
    // appended, by its real length.
    if (got == 0) break;
    all.append(buf, 0, got);
  }
  bool eof = false;
  // After the read of 0 bytes AtEof has to agree, or the caller gets a text that matches no
  // expected content.
  if (dos::AtEof(f, eof) || !eof) return "not at the end";
  (void)dos::Close(f);
  return all;
}

// "NAME attr size" of each entry a search finds, in its order.
std::string Found(const std::string& pattern, uint8_t mask, dos::FindWhat what = dos::FindWhat::Everything) {
  std::string out;
  dos::SearchRec rec;
  std::error_code ec = dos::FindFirst(pattern, mask, rec, what);
  // Any code ends the loop. Running out of entries is the normal end and adds nothing, so a search
  // without a match gives an empty string, while a directory that is not there gives "error 3" and
  // a newline.
  while (!ec) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %02X %u\n", rec.Name.c_str(), rec.Attr, rec.Size);
    out += line;
    ec = dos::FindNext(rec);
  }
  if (ec.value() != dos::errNoMoreFiles) out += "error " + std::to_string(ec.value()) + "\n";
  return out;
}

int AttrCode(const std::string& path, uint8_t& attr) { return dos::GetAttributes(path, attr).value(); }

// Descriptors of this process on path.
int DescriptorsOn(const std::string& path) {
  // Counts the links in /proc/self/fd that resolve to path, so path must be written as the kernel
  // reports it: absolute and without symbolic links. The descriptor that opendir adds points to
  // the listing itself and does not match.
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminating zero, so the string is built from the returned length. For "."
    // and "..", which are not links, it returns -1 and they are passed over.
    ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == path) ++n;
  }
  closedir(d);
  return n;
}

// Maps images onto drive A of a temporary drive tree. The tree is a member, so it exists before
// SetUp and outlasts TearDown, which still reads the drives again.
class DosImage : public ::testing::Test {
 protected:
  DriveTree T;
  void SetUp() override {
    if (!ToolsThere()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
  }
  // InitDrives has to follow setenv for the new value to count. The images need not exist yet:
  // some tests map a path first and write the file later.
  void MapA(const std::string& value) {
    setenv("DOS_DRIVE_A", value.c_str(), 1);
    dos::InitDrives();
  }
  // The environment belongs to the whole process, so drive A is taken out again before the next
  // test.
  void TearDown() override {
    unsetenv("DOS_DRIVE_A");
    dos::InitDrives();
  }
};

struct Format_ {
  const char* Label;
  int Kilobytes;
  int FatBits;
  std::size_t LongFile;  // bytes: several hundred clusters
};

class DosImageFormats : public DosImage, public ::testing::WithParamInterface<Format_> {};

// Builds the image with outside tools, reads it back through the layer, then tries the changes and
// compares the image's bytes with those from before. The steps that fill the image come before
// MapA.
TEST_P(DosImageFormats, ReadsTreeNamesAndAttributesAsStored) {
  const Format_ fmt = GetParam();
  const std::string img = T.P("disk.img");
  // Eleven characters fill the label's stored name, 8 and 3, so a search shows it with a dot after
  // the eighth: "VELTA DI.SK1".
  Format(img, fmt.Kilobytes, fmt.FatBits, "VELTA DISK1");
  const std::string longFile = Bytes(fmt.LongFile, 1);
  // 23 bytes (10 + 2 + 6 + 1 + 4), the size expected in the listings of SUB. The lines end in CR
  // LF, in LF alone and in nothing, for the text reader further down.
  const std::string text = "first line\r\nsecond\nlast";
  T.File("host/long.bin", longFile);
  T.File("host/readme.txt", text);
  T.File("host/hidden.sys", "h");
  T.File("host/empty", "");
  ASSERT_TRUE(Sh("mmd -i " + Quote(img) + " ::SUB ::SUB/DEEP"));
  Put(img, T.P("host/long.bin"), "LONG.BIN");
  Put(img, T.P("host/readme.txt"), "sub/readme.txt");
  Put(img, T.P("host/hidden.sys"), "SUB/DEEP/HIDDEN.SYS");
  Put(img, T.P("host/empty"), "EMPTY");
  // The copied file already has the archive bit 20, so hidden 02 and system 04 bring it to 26.
  ASSERT_TRUE(Sh("mattrib -i " + Quote(img) + " +h +s ::SUB/DEEP/HIDDEN.SYS"));
  // With the archive bit taken off, read-only is the one bit left and LONG.BIN is listed as 01.
  ASSERT_TRUE(Sh("mattrib -i " + Quote(img) + " +r -a ::LONG.BIN"));
  // Fragmented: fill with small files, delete every other one, write a big one.
  const std::string small(1100, 's');
  T.File("host/small", small);
  int smalls = 0;
  for (; smalls < 40; ++smalls) Put(img, T.P("host/small"), "F" + std::to_string(smalls));
  // Deletes the even numbers, which leaves 20 gaps between the odd files. The 90000 bytes of
  // FRAG.DAT are more than the 20 × 1100 bytes removed, so they cannot fit in the gaps alone.
  for (int i = 0; i < smalls; i += 2) ASSERT_TRUE(Sh("mdel -i " + Quote(img) + " ::F" + std::to_string(i)));
  const std::string frag = Bytes(90000, 2);
  T.File("host/frag", frag);
  Put(img, T.P("host/frag"), "FRAG.DAT");
  MapA(img);

  EXPECT_EQ(ReadDos("A:LONG.BIN"), longFile);
  EXPECT_EQ(ReadDos("a:\\long.bin", 1000), longFile);  // any case, pieces across clusters
  // 777 divides no cluster size, so pieces begin in the middle of clusters and run across the
  // breaks between runs.
  EXPECT_EQ(ReadDos("A:FRAG.DAT", 777), frag);
  EXPECT_EQ(ReadDos("A:\\SUB\\README.TXT"), text);
  EXPECT_EQ(ReadDos("A:/sub/deep/../deep/hidden.sys"), "h");
  EXPECT_EQ(ReadDos("A:EMPTY"), "");
  EXPECT_EQ(ReadDos("A:F1"), small);

  {  // the fragmented file really is in pieces on the image
    // Goes past the drive layer to the FAT functions with a descriptor of its own, closed before
    // the count of descriptors at the end. Without this check the read of FRAG.DAT could pass on a
    // file that happened to lie in one piece.
    int fd = ::open(img.c_str(), O_RDONLY);
    dos::fat::FatVolume vol;
    std::vector<dos::fat::FatEntry> root;
    ASSERT_FALSE(dos::fat::MountFat(fd, fs::file_size(img), vol));
    ASSERT_FALSE(dos::fat::ReadDirectory(fd, fs::file_size(img), vol, 0, root));
    ::close(fd);
    std::vector<dos::fat::ClusterRun> runs;
    for (const auto& e : root)
      if (e.Name() == "FRAG.DAT") {
        ASSERT_FALSE(dos::fat::FileChain(vol, e.FirstCluster, e.Size, runs));
      }
    EXPECT_GT(runs.size(), 3u);
    // With FatBits 0 mkfs.fat chooses, and FAT12 is expected for both diskette sizes.
    EXPECT_EQ(vol.Fat16, fmt.FatBits == 16);
  }

  // Names and attributes as stored; hidden and system need their bits; the
  // label only at the root with its bit.
  EXPECT_EQ(Found("A:\\SUB\\*.*", dos::faDirectory), ". 10 0\n.. 10 0\nDEEP 10 0\nREADME.TXT 20 23\n");
  // Neither the hidden file nor "." and ".." match a mask of 0, so the search ends without an
  // entry and without another error.
  EXPECT_EQ(Found("A:\\SUB\\DEEP\\*.*", 0), "");
  EXPECT_EQ(Found("A:\\SUB\\DEEP\\*.SYS", dos::faHidden), "");
  EXPECT_EQ(Found("A:\\SUB\\DEEP\\*.SYS", dos::faHidden | dos::faSystem), "HIDDEN.SYS 26 1\n");
  // The volume bit by itself finds the label alone, although the root has plain files that a mask
  // of 0 finds. Together with other bits, as in the 0x3F search below, files are listed too.
  EXPECT_EQ(Found("A:*.*", dos::faVolumeId), "VELTA DI.SK1 08 0\n");
  EXPECT_EQ(Found("A:\\SUB\\*.*", dos::faVolumeId | dos::faDirectory), ". 10 0\n.. 10 0\nDEEP 10 0\nREADME.TXT 20 23\n");
  EXPECT_EQ(Found("A:L*", 0), "");  // "*" alone: names without an extension
  EXPECT_EQ(Found("A:L*.*", 0), "LONG.BIN 01 " + std::to_string(fmt.LongFile) + "\n");
  // A search of kinds alone: no read-only bit, no size.
  EXPECT_EQ(Found("A:L*.*", 0, dos::FindWhat::Kinds), "LONG.BIN 00 0\n");
  EXPECT_EQ(Found("A:\\SUB\\*.*", dos::faDirectory, dos::FindWhat::Kinds), ". 10 0\n.. 10 0\nDEEP 10 0\nREADME.TXT 20 0\n");
  const std::string all = Found("A:*.*", 0x3F);
  // rfind with position 0 tests the beginning of the string: label, SUB and LONG.BIN come in the
  // order they were put on the image, not sorted.
  EXPECT_EQ(all.rfind("VELTA DI.SK1 08 0\nSUB 10 0\nLONG.BIN 01 ", 0), 0u) << all;
  EXPECT_NE(all.find("\nF1 20 1100\n"), std::string::npos) << all;
  // F0 was deleted, so its entry must not be listed, while the odd F1 before it must.
  EXPECT_EQ(all.find("\nF0 "), std::string::npos) << all;
  EXPECT_EQ(Found("A:\\NOWHERE\\*.*", 0x3F), "error 3\n");

  uint8_t attr = 0;
  // The root has no directory entry to take attributes from, yet it answers as a directory.
  EXPECT_EQ(AttrCode("A:\\", attr), 0);
  EXPECT_EQ(attr, dos::faDirectory);
  EXPECT_EQ(AttrCode("A:SUB\\DEEP\\HIDDEN.SYS", attr), 0);
  EXPECT_EQ(attr, 0x26);
  EXPECT_EQ(AttrCode("A:long.bin", attr), 0);
  EXPECT_EQ(attr, dos::faReadOnly);
  EXPECT_EQ(AttrCode("A:SUB", attr), 0);
  EXPECT_EQ(attr, dos::faDirectory);
  EXPECT_EQ(AttrCode("A:VELTA DI.SK1", attr), 2);  // the label is no file
  EXPECT_EQ(AttrCode("A:MISSING", attr), 2);
  // A missing last name gives 2, a missing directory on the way gives 3. A file used as a
  // directory, as in LONG.BIN\X below, also counts as a missing path.
  EXPECT_EQ(AttrCode("A:\\MISSING\\X", attr), 3);
  EXPECT_EQ(ReadDos("A:SUB"), "error 5");
  EXPECT_EQ(ReadDos("A:\\"), "error 5");
  EXPECT_EQ(ReadDos("A:\\LONG.BIN\\X"), "error 3");

  dos::TextFile tf;
  ASSERT_FALSE(dos::OpenTextRead("A:\\SUB\\README.TXT", tf));
  std::string line;
  std::vector<std::string> lines;
  // An error from TextEof ends the loop as well; lines missing because of it then show in the
  // comparison.
  for (bool eof = false; !dos::TextEof(tf, eof) && !eof;) {
    ASSERT_FALSE(dos::ReadLine(tf, line));
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second", "last"}));
  EXPECT_FALSE(dos::CloseText(tf));

  // Every change is refused as on a write-protected diskette.
  const std::string before = ReadHostFile(img);
  dos::File f;
  EXPECT_EQ(Code(dos::Create("A:NEW.TXT", f)), 19);
  EXPECT_EQ(Code(dos::Create("A:LONG.BIN", f)), 19);
  // A refused create leaves the File closed, and the same object is opened for reading further
  // down.
  EXPECT_FALSE(f.IsOpen());
  dos::TextFile out;
  EXPECT_EQ(Code(dos::CreateText("A:\\SUB\\NEW.TXT", out)), 19);
  EXPECT_EQ(Code(dos::Delete("A:EMPTY")), 19);
  EXPECT_EQ(Code(dos::Rename("A:EMPTY", "A:OTHER")), 19);
  // Two different drives give 17 before the write protection of A is considered, which would give
  // 19.
  EXPECT_EQ(Code(dos::Rename("A:EMPTY", "C:OTHER")), 17);
  EXPECT_EQ(Code(dos::MakeDir("A:\\NEWDIR")), 19);
  // DEEP still holds HIDDEN.SYS, but the write protection decides the code, not the directory's
  // content.
  EXPECT_EQ(Code(dos::RemoveDir("A:\\SUB\\DEEP")), 19);
  ASSERT_FALSE(dos::OpenRead("A:EMPTY", f));
  std::size_t written = 0;
  // The file is open for reading, so the write fails on the File itself with 105 instead of the
  // drive's 19.
  EXPECT_EQ(Code(dos::Write(f, "x", 1, written)), 105);
  EXPECT_FALSE(dos::Close(f));
  EXPECT_EQ(Code(dos::Close(f)), 103);
  EXPECT_EQ(ReadHostFile(img), before);

  // Nothing held on the image between calls but an open file.
  EXPECT_EQ(DescriptorsOn(img), 0);
  // An open file holds one descriptor on the image. The move hands it to the temporary object,
  // whose end at the closing brace releases it, so f must no longer hold it.
  ASSERT_FALSE(dos::OpenRead("A:LONG.BIN", f));
  EXPECT_EQ(DescriptorsOn(img), 1);
  { dos::File moved = std::move(f); }
  EXPECT_EQ(DescriptorsOn(img), 0);
}

// The labels become part of the test names, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, DosImageFormats,
                         ::testing::Values(Format_{"Fat12_360K", 360, 0, 200 * 1024},
                                           Format_{"Fat12_1440K", 1440, 0, 600 * 1024},
                                           Format_{"Fat16_16M", 16384, 16, 1200 * 1024}),
                         [](const auto& info) { return std::string(info.param.Label); });

// --- damaged images ---------------------------------------------------------

// A 1.44M image as mkfs.fat lays it out: 512-byte sectors and clusters, one
// reserved sector, two FATs of 9 sectors, 224 root entries, data at sector 33.
constexpr std::size_t kFat = 512;
// One reserved sector and two FATs of 9 make 19 sectors before the root. Its 224 entries of 32
// bytes fill 14 more, which puts the data at sector 33.
constexpr std::size_t kRoot = 19 * 512;
constexpr std::size_t kData = 33 * 512;
// 2880 sectors less the 33 of the system area. Cluster numbers begin at 2, so the valid ones run
// from 2 to kClusters + 1, that is 2848.
constexpr uint32_t kClusters = 2847;

// Writes v, a 12-bit value, as entry n into both FATs, so that the copies agree and the result
// does not hang on which one is read. Two entries share three bytes, so entry n begins at byte n +
// n / 2.
void SetFat12(std::string& img, uint32_t n, uint32_t v) {
  for (std::size_t copy = 0; copy < 2; ++copy) {
    auto* p = reinterpret_cast<uint8_t*>(&img[kFat + copy * 9 * 512 + n + n / 2]);
    // An odd entry has its low 4 bits in the upper half of the first byte: 0xFF7 in entry 3 puts 7
    // into the upper half of byte 4 and FF into byte 5. The lower half belongs to entry 2 and is
    // kept.
    if (n & 1) {
      p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((v & 0x0F) << 4));
      p[1] = static_cast<uint8_t>(v >> 4);
    } else {
      // An even entry has its low 8 bits first: 0xFF7 in entry 2 gives F7 in byte 3 and F in the
      // lower half of byte 4, whose upper half is entry 3's.
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
  }
}

// The offset of the root entry whose stored name is raw (11 bytes).
std::size_t RootEntry(const std::string& img, const std::string& raw) {
  // Stored names are padded with spaces to 8 and 3 and have no dot: FILE.DAT is "FILE    DAT".
  for (std::size_t at = kRoot; at < kData; at += 32)
    if (img.compare(at, 11, raw) == 0) return at;
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and an offset inside the image is returned.
  ADD_FAILURE() << "no entry " << raw;
  return kRoot;
}

// Reads bytes 26 and 27 of the entry, low byte first. The casts to uint8_t keep a byte of 0x80 or
// more from being extended as a negative number.
uint32_t FirstCluster(const std::string& img, std::size_t entry) {
  return static_cast<uint8_t>(img[entry + 26]) | (static_cast<uint8_t>(img[entry + 27]) << 8);
}
// Stores the low byte first, as FAT does: 8192 (0x2000) becomes 00 20.
void SetU16(std::string& img, std::size_t at, uint32_t v) {
  img[at] = static_cast<char>(v & 0xFF);
  img[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void SetU32(std::string& img, std::size_t at, uint32_t v) {
  SetU16(img, at, v & 0xFFFF);
  SetU16(img, at + 2, v >> 16);
}

// One way to damage a good image and the codes expected from four calls, 0 for success. In the
// table 31 goes with structures that contradict themselves, 30 with data that lies beyond the end
// of the image.
struct Damage {
  const char* What;
  std::function<void(std::string&)> Plant;
  int Open;  // OpenRead A:FILE.DAT (4 clusters, 2048 bytes)
  int Read;  // reading it whole, when the open succeeded
  int Find;  // FindFirst A:\DIR\*.*
  int Attr;  // GetAttributes A:FILE.DAT
};

TEST_F(DosImage, DamagedImagesGiveTheirCodes) {
  const std::string img = T.P("good.img");
  Format(img, 1440);
  T.File("host/file", Bytes(2048, 3));
  Put(img, T.P("host/file"), "FILE.DAT");
  ASSERT_TRUE(Sh("mmd -i " + Quote(img) + " ::DIR"));
  Put(img, T.P("host/file"), "DIR/INNER.DAT");
  const std::string good = ReadHostFile(img);
  const std::size_t file = RootEntry(good, "FILE    DAT");
  const std::size_t dir = RootEntry(good, "DIR        ");
  const uint32_t first = FirstCluster(good, file);
  // 2048 bytes take four clusters of 512, and as the first file on an empty image they follow one
  // another, so the last is first + 3.
  const uint32_t last = first + 3;

  // Boot sector offsets 11, 13, 16, 17 and 22 hold bytes per sector, sectors per cluster, number
  // of FATs, root entries and sectors per FAT. A FAT of 8 sectors has room for 2730 entries, fewer
  // than the 2849 needed; 0xFFF0 root entries alone take 4095 sectors of a 2880-sector disk. The
  // row cut inside the file's data keeps two of its clusters: the open, which needs just the FAT,
  // succeeds and the read fails.
  const std::vector<Damage> rows = {
      {"none", [](std::string&) {}, 0, 0, 0, 0},
      {"boot sector zeroed", [](std::string& s) { std::fill(s.begin(), s.begin() + 512, '\0'); }, 31, 0, 31, 31},
      {"511 bytes: no whole boot sector", [](std::string& s) { s.resize(511); }, 31, 0, 31, 31},
      {"512 bytes: boot sector, FAT cut off", [](std::string& s) { s.resize(512); }, 30, 0, 30, 30},
      {"sector size 256", [](std::string& s) { SetU16(s, 11, 256); }, 31, 0, 31, 31},
      {"sector size 8192", [](std::string& s) { SetU16(s, 11, 8192); }, 31, 0, 31, 31},
      {"3 sectors per cluster", [](std::string& s) { s[13] = 3; }, 31, 0, 31, 31},
      {"no FAT", [](std::string& s) { s[16] = 0; }, 31, 0, 31, 31},
      {"FAT too small for its clusters", [](std::string& s) { SetU16(s, 22, 8); }, 31, 0, 31, 31},
      {"system area past the total", [](std::string& s) { SetU16(s, 17, 0xFFF0); }, 31, 0, 31, 31},
      {"image cut inside the root", [](std::string& s) { s.resize(kRoot + 100); }, 30, 0, 30, 30},
      {"image cut inside the file's data", [&](std::string& s) { s.resize(kData + (first - 2 + 2) * 512); }, 0, 30, 30, 0},
      {"chain loops", [&](std::string& s) { SetFat12(s, last, first); }, 31, 0, 0, 0},
      {"chain to its own cluster", [&](std::string& s) { SetFat12(s, first, first); }, 31, 0, 0, 0},
      {"chain to the last cluster",
       [&](std::string& s) {
         // 2848 is the highest valid cluster. With it marked as the end, the file still has four
         // clusters and opens; the next row goes one further, to 2849, and is refused.
         SetFat12(s, last - 1, kClusters + 1);
         SetFat12(s, kClusters + 1, 0xFFF);
       },
       0, 0, 0, 0},
      {"chain past the last cluster", [&](std::string& s) { SetFat12(s, last - 1, kClusters + 2); }, 31, 0, 0, 0},
      {"free cluster in the chain", [&](std::string& s) { SetFat12(s, first + 1, 0); }, 31, 0, 0, 0},
      {"bad cluster in the chain", [&](std::string& s) { SetFat12(s, first + 1, 0xFF7); }, 31, 0, 0, 0},
      {"size the whole chain", [&](std::string& s) { SetU32(s, file + 28, 4 * 512); }, 0, 0, 0, 0},
      {"size beyond the chain", [&](std::string& s) { SetU32(s, file + 28, 4 * 512 + 1); }, 31, 0, 0, 0},
      {"size with no cluster", [&](std::string& s) { SetU16(s, file + 26, 0); }, 31, 0, 0, 0},
      {"first cluster past the end", [&](std::string& s) { SetU16(s, file + 26, 0xFF0); }, 31, 0, 0, 0},
      {"directory past the end", [&](std::string& s) { SetU16(s, dir + 26, 0xFF0); }, 0, 0, 31, 0},
      {"directory with no cluster", [&](std::string& s) { SetU16(s, dir + 26, 0); }, 0, 0, 31, 0},
      {"directory chain loops", [&](std::string& s) { SetFat12(s, FirstCluster(s, dir), FirstCluster(s, dir)); }, 0, 0, 31,
       0},
  };
  const std::string bad = T.P("bad.img");
  // Mapped once for all rows, before the file exists. The rows expect different codes without
  // another InitDrives, so the layer has to notice that the image was rewritten.
  MapA(bad);
  for (const Damage& row : rows) {
    SCOPED_TRACE(row.What);
    // A fresh copy for each row, so that damages do not add up.
    std::string bytes = good;
    row.Plant(bytes);
    WriteHostFile(bad, bytes);
    dos::File f;
    EXPECT_EQ(Code(dos::OpenRead("A:FILE.DAT", f)), row.Open);
    if (f.IsOpen()) {
      char buf[4096];
      std::size_t got = 0;
      EXPECT_EQ(Code(dos::Read(f, buf, sizeof buf, got)), row.Read);
      // The buffer is larger than the file, so one read brings all 2048 bytes. A failed read
      // reports 0, even where the first clusters are still there.
      EXPECT_EQ(got, row.Read == 0 ? 2048u : 0u);
      (void)dos::Close(f);
    }
    dos::SearchRec rec;
    // With a mask of 0 the entries "." and ".." do not match, so success means that INNER.DAT was
    // found.
    std::error_code ec = dos::FindFirst("A:\\DIR\\*.*", 0, rec);
    EXPECT_EQ(Code(ec), row.Find == 0 ? 0 : row.Find);
    uint8_t attr = 0;
    EXPECT_EQ(Code(dos::GetAttributes("A:FILE.DAT", attr)), row.Attr);
    // Expected in all rows, unreadable images included: the refusal does not depend on what the
    // image holds.
    EXPECT_EQ(Code(dos::Create("A:NEW", f)), 19);
  }
}

// Random bytes over the system area and the first directory never crash
// or read outside the image.
TEST_F(DosImage, ScrambledImagesGiveCodesOnly) {
  const std::string img = T.P("good.img");
  Format(img, 1440);
  ASSERT_TRUE(Sh("mmd -i " + Quote(img) + " ::DIR ::DIR/SUB"));
  const std::string good = ReadHostFile(img);
  MapA(T.P("bad.img"));
  // The fixed seed gives the same 200 images in every run, so a failure can be repeated.
  std::mt19937 r(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    // The range covers the boot sector, both FATs, the root and the first four data clusters.
    // Starting again from the good image leaves most of it intact, so the calls get beyond the
    // first checks.
    for (int k = 0; k < 40; ++k) bytes[r() % (kData + 4 * 512)] = static_cast<char>(r());
    WriteHostFile(T.P("bad.img"), bytes);
    // The results are dropped, since any code or listing is acceptable; what counts is that the
    // calls return.
    Found("A:\\DIR\\SUB\\*.*", 0x3F);
    Found("A:*.*", 0x3F);
    ReadDos("A:\\DIR\\SUB\\..\\X");
  }
}

// --- lists of images --------------------------------------------------------

TEST_F(DosImage, AnOpenAtTheRootChangesToTheImageThatHoldsTheFile) {
  // Each image has a file of its own, VELTA.1 to VELTA.3, and a COMMON whose text of 8 bytes tells
  // which image was read.
  for (int v = 1; v <= 3; ++v) {
    const std::string img = T.P("v" + std::to_string(v) + ".img");
    Format(img, 360, 0, "VELTA" + std::to_string(v));
    T.File("host/vol", "volume " + std::to_string(v));
    Put(img, T.P("host/vol"), "VELTA." + std::to_string(v));
    Put(img, T.P("host/vol"), "COMMON");
  }
  ASSERT_TRUE(Sh("mmd -i " + Quote(T.P("v3.img")) + " ::SUB"));
  Put(T.P("v3.img"), T.P("host/vol"), "SUB/ONLY3");
  MapA(T.P("v1.img") + ":" + T.P("v2.img") + ":" + T.P("v3.img"));
  uint8_t attr = 0;

  EXPECT_EQ(Found("A:*.*", dos::faVolumeId), "VELTA1 08 0\n");
  EXPECT_EQ(ReadDos("A:COMMON"), "volume 1");
  EXPECT_EQ(ReadDos("A:\\SUB\\ONLY3"), "error 3");  // below the root: no change
  EXPECT_EQ(AttrCode("A:VELTA.3", attr), 2);        // only an open changes
  // The open looks through the other images and leaves the one with the file in the drive, as the
  // label in the next line shows.
  EXPECT_EQ(ReadDos("A:VELTA.3"), "volume 3");
  EXPECT_EQ(Found("A:*.*", dos::faVolumeId), "VELTA3 08 0\n");
  EXPECT_EQ(ReadDos("A:\\SUB\\ONLY3"), "volume 3");
  EXPECT_EQ(ReadDos("A:COMMON"), "volume 3");  // the image in the drive first
  EXPECT_EQ(ReadDos("a:velta.2"), "volume 2");
  EXPECT_EQ(Found("A:VELTA.*", 0), "VELTA.2 20 8\n");
  EXPECT_EQ(ReadDos("A:NOWHERE"), "error 2");
  // The open of NOWHERE failed on all three images, and the one that was in the drive before is
  // still there.
  EXPECT_EQ(Found("A:*.*", dos::faVolumeId), "VELTA2 08 0\n");

  // A missing or damaged image is a wrong diskette; the one in the drive
  // missing is an empty drive.
  MapA(T.P("v1.img") + ":" + T.P("gone.img") + "::" + T.P("v3.img"));
  WriteHostFile(T.P("junk.img"), std::string(4096, 'j'));
  // None of the readable images has the file, so the answer is 2; the missing image and the empty
  // item between the two colons add no error of their own.
  EXPECT_EQ(ReadDos("A:VELTA.2"), "error 2");
  EXPECT_EQ(ReadDos("A:VELTA.3"), "volume 3");
  MapA(T.P("gone.img") + ":" + T.P("junk.img") + ":" + T.P("v2.img"));
  // Asking for attributes does not change images, so the missing first one answers with 15
  // although v2 has the file. The open below finds it there.
  EXPECT_EQ(AttrCode("A:VELTA.2", attr), 15);
  EXPECT_EQ(Found("A:*.*", 0), "error 15\n");
  // No image in this list has VELTA.1, so the code is that of the drive as it stands, 15 and not
  // 2.
  EXPECT_EQ(ReadDos("A:VELTA.1"), "error 15");
  EXPECT_EQ(ReadDos("A:VELTA.2"), "volume 2");
  MapA(T.P("junk.img") + ":" + T.P("v1.img"));
  EXPECT_EQ(Found("A:*.*", 0), "error 31\n");
  EXPECT_EQ(ReadDos("A:VELTA.1"), "volume 1");

  // The image replaced between two calls is read again; an open file keeps
  // reading the image it was opened from.
  MapA(T.P("v1.img"));
  dos::File f;
  ASSERT_FALSE(dos::OpenRead("A:COMMON", f));
  // The rename keeps the file that f has open and only frees its path for the copy, so two
  // different images are in use at once: the path gives volume 2, f still volume 1.
  fs::rename(T.P("v1.img"), T.P("v1.old"));
  fs::copy_file(T.P("v2.img"), T.P("v1.img"));
  EXPECT_EQ(ReadDos("A:VELTA.2"), "volume 2");
  char buf[32];
  std::size_t got = 0;
  EXPECT_FALSE(dos::Read(f, buf, sizeof buf, got));
  EXPECT_EQ(std::string(buf, got), "volume 1");
  EXPECT_FALSE(dos::Close(f));
  fs::remove(T.P("v1.img"));
  // The drive follows the path at the time of each call: with the file gone it is empty, and with
  // another copied there it reads again, without InitDrives.
  EXPECT_EQ(ReadDos("A:VELTA.2"), "error 15");
  fs::copy_file(T.P("v3.img"), T.P("v1.img"));
  EXPECT_EQ(ReadDos("A:VELTA.3"), "volume 3");
}

// A value that exists as a path is taken whole, colon and all; otherwise it is split as a list.
TEST_F(DosImage, AColonInAPath) {
  const std::string dir = T.P("odd:dir");
  fs::create_directories(dir);
  Format(dir + "/x.img", 360);
  T.File("host/f", "in the image");
  Put(dir + "/x.img", T.P("host/f"), "F");
  T.File("odd:dir/PLAIN", "on the directory");
  MapA(dir);  // a directory, named whole
  EXPECT_EQ(ReadDos("A:PLAIN"), "on the directory");
  MapA(dir + "/x.img");  // one image, named whole
  EXPECT_EQ(ReadDos("A:F"), "in the image");
  // The whole value names nothing, so it is split, also inside "odd:dir". None of the pieces is an
  // image, and the missing first one makes an empty drive.
  MapA(T.P("nothing:") + dir + "/x.img");  // a list: split at each ":"
  EXPECT_EQ(ReadDos("A:F"), "error 15");
}

}  // namespace
