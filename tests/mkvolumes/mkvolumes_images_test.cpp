// mkvolumes --images: diskette images checked with the standard FAT tools,
// and listed and verified as the plain volumes are.
#include "tests/mkvolumes/mkvolumes_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Diskette images (--images), checked with the standard FAT tools

// A program of mtools or dosfstools: on the search path, or in the system
// directories that a user's path may lack.
std::string FatTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).native();
  return "";
}

RunResult RunFatTool(const std::string& name, const std::vector<std::string>& args) {
  const std::string tool = FatTool(name);
  if (tool.empty()) {
    ADD_FAILURE() << name << " is missing; tools/deps installs mtools and dosfstools";
    return {};
  }
  // mtools checks the boot sector's geometry unless told not to.
  return test_support::RunProgram(tool, args, "", [] { ::unsetenv("MTOOLS_SKIP_CHECK"); });
}

// The standard DOS formats of the diskette labels.
struct ImageFormat {
  const char* Label;
  std::uint64_t Usable, Raw;  // data area and whole diskette, in bytes
  int Sectors, SectorsPerTrack, ClusterSectors, RootEntries, FatSectors;
  const char* Media;
};
const ImageFormat kImageFormats[] = {
    {"360K", 362496, 368640, 720, 9, 2, 112, 2, "0xfd"},      {"720K", 730112, 737280, 1440, 9, 2, 112, 3, "0xf9"},
    {"1.2M", 1213952, 1228800, 2400, 15, 1, 224, 7, "0xf9"},  {"1.44M", 1457664, 1474560, 2880, 18, 1, 224, 9, "0xf0"},
    {"2.88M", 2931712, 2949120, 5760, 36, 2, 240, 9, "0xf0"},
};

// The volumes that a plain run with the same size makes of src.
std::vector<std::string> PlainVolumes(const fs::path& src, const std::string& size) {
  TempDir plain;
  const RunResult r = RunTool({"--size", size, src.native(), plain.Path.native()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  std::vector<std::string> volumes;
  for (int n = 1; fs::exists(plain.Path / ("VELTA." + std::to_string(n))); ++n)
    volumes.push_back(ReadFile(plain.Path / ("VELTA." + std::to_string(n))));
  return volumes;
}

// img is a clean diskette labelled label that holds one file, name, with
// the bytes volume.
void ExpectDiskette(const fs::path& img, const std::string& label, const std::string& name, const std::string& volume) {
  SCOPED_TRACE(img.filename().native());
  const RunResult f = RunFatTool("fsck.fat", {"-n", img.native()});
  EXPECT_EQ(f.Exit, 0) << f.Out << f.Err;
  // Only its version and the summary: anything else is a problem found.
  EXPECT_EQ(std::count(f.Out.begin(), f.Out.end(), '\n'), 2) << f.Out;
  EXPECT_NE(f.Out.find(": 2 files, "), std::string::npos) << f.Out;  // the label and the file
  EXPECT_EQ(f.Err, "");

  const RunResult d = RunFatTool("mdir", {"-i", img.native(), "::"});
  EXPECT_EQ(d.Exit, 0) << d.Err;
  std::string shownLabel = label;  // blank-padded to its 11 characters
  shownLabel.resize(11, ' ');
  EXPECT_NE(d.Out.find("Volume in drive : is " + shownLabel + "\n"), std::string::npos) << d.Out;
  const std::size_t dot = name.find('.');
  std::string listed = name.substr(0, dot);
  listed.resize(8, ' ');
  listed += " " + name.substr(dot + 1);
  EXPECT_NE(d.Out.find("\n" + listed + " "), std::string::npos) << d.Out;
  EXPECT_NE(d.Out.find(" 1 file "), std::string::npos) << d.Out;

  TempDir x;
  const RunResult c = RunFatTool("mcopy", {"-n", "-i", img.native(), "::" + name, (x.Path / "out").native()});
  EXPECT_EQ(c.Exit, 0) << c.Err;
  EXPECT_TRUE(ReadFile(x.Path / "out") == volume) << "the volume file differs from the plain volume";
}

// The image files in dir, by name.
std::vector<std::string> ImageNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Snapshot(dir)) names.push_back(name);
  return names;
}

std::vector<std::string> ImageNamesUpTo(const std::string& base, int count) {
  std::vector<std::string> names;
  for (int n = 1; n <= count; ++n) names.push_back(base + "." + std::to_string(n) + ".IMG");
  std::sort(names.begin(), names.end());
  return names;
}

// Every format: as many images as the plain run makes volumes, each the
// whole diskette, clean to fsck.fat, its geometry as minfo reads it, its one
// file the plain volume byte for byte.
TEST(Images, EveryDisketteFormat) {
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";  // 805,360 stream bytes
  for (const ImageFormat& f : kImageFormats) {
    SCOPED_TRACE(f.Label);
    TempDir t;
    const RunResult r = RunTool({"--images", "--size", f.Label, src.native(), t.Path.native()});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::vector<std::string> volumes = PlainVolumes(src, f.Label);
    const int count = static_cast<int>((805360 + f.Usable - 1) / f.Usable);
    ASSERT_EQ(static_cast<int>(volumes.size()), count);
    EXPECT_EQ(ImageNames(t.Path), ImageNamesUpTo("VELTA", count));
    EXPECT_NE(r.Out.find(" in " + Count(static_cast<std::uint64_t>(count), "volume") + " of " + Count(f.Usable, "byte") +
                         ", on " + f.Label + " diskette images of " + Count(f.Raw, "byte") + "\n"),
              std::string::npos)
        << r.Out;
    for (int n = 1; n <= count; ++n) {
      const fs::path img = t.Path / ("VELTA." + std::to_string(n) + ".IMG");
      EXPECT_EQ(fs::file_size(img), f.Raw);
      ExpectDiskette(img, "VELTA " + std::to_string(n), "VELTA." + std::to_string(n),
                     volumes[static_cast<std::size_t>(n - 1)]);
    }
    const RunResult m = RunFatTool("minfo", {"-i", (t.Path / "VELTA.1.IMG").native(), "::"});
    EXPECT_EQ(m.Exit, 0) << m.Err;
    for (const std::string& line : std::vector<std::string>{
             "sector size: 512 bytes", "cluster size: " + std::to_string(f.ClusterSectors) + " sectors",
             "reserved (boot) sectors: 1", "fats: 2", "max available root directory slots: " + std::to_string(f.RootEntries),
             "small size: " + std::to_string(f.Sectors) + " sectors", "media descriptor byte: " + std::string(f.Media),
             "sectors per fat: " + std::to_string(f.FatSectors), "sectors per track: " + std::to_string(f.SectorsPerTrack),
             std::string("heads: 2")})
      EXPECT_NE(m.Out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << m.Out;
  }
}

// A stream that fills the data area exactly is one image whose file takes
// every cluster; one byte more starts a second image.
TEST(Images, VolumeFillsTheDataAreaOrSplits) {
  for (const ImageFormat& f : kImageFormats) {
    for (const int extra : {0, 1}) {
      SCOPED_TRACE(std::string(f.Label) + " + " + std::to_string(extra));
      TempDir t;
      const fs::path src = t.Path / "src", out = t.Path / "out";
      WriteFile(src / "F", Pattern(f.Usable - 7 + static_cast<std::uint64_t>(extra), 3));  // 6 header bytes, 1 end marker
      const RunResult r = RunTool({"-i", "-s", f.Label, src.native(), out.native()});
      ASSERT_EQ(r.Exit, 0) << r.Err;
      const std::vector<std::string> volumes = PlainVolumes(src, f.Label);
      ASSERT_EQ(volumes.size(), static_cast<std::size_t>(1 + extra));
      EXPECT_EQ(volumes[0].size(), f.Usable);
      EXPECT_EQ(ImageNames(out), ImageNamesUpTo("VELTA", 1 + extra));
      for (int n = 1; n <= 1 + extra; ++n)
        ExpectDiskette(out / ("VELTA." + std::to_string(n) + ".IMG"), "VELTA " + std::to_string(n),
                       "VELTA." + std::to_string(n), volumes[static_cast<std::size_t>(n - 1)]);
    }
  }
}

// The label is the base in upper case, a blank and the number, within 11
// characters: the blank goes when base and number need all of them.
TEST(Images, LabelsAndNames) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  {
    kTrees.at("one")(src);
    ASSERT_EQ(RunTool({"--images", "-s", "360K", "-b", "demo", src.native(), out.native()}).Exit, 0);
    EXPECT_EQ(ImageNames(out), (std::vector<std::string>{"demo.1.IMG"}));
    ExpectDiskette(out / "demo.1.IMG", "DEMO 1", "DEMO.1", PlainVolumes(src, "360K").at(0));
  }
  // 100 volumes of 360K: the stream is 99 full volumes and the end marker.
  fs::remove_all(src);
  fs::remove_all(out);
  WriteFile(src / "F", "");
  fs::resize_file(src / "F", 99 * 362496 - 6);  // sparse: costs no disk
  ASSERT_EQ(RunTool({"--images", "-s", "360K", "-b", "EIGHTCHR", src.native(), out.native()}).Exit, 0);
  ASSERT_EQ(ImageNames(out).size(), 100u);
  const std::string zeros(362496, '\0');
  ExpectDiskette(out / "EIGHTCHR.99.IMG", "EIGHTCHR 99", "EIGHTCHR.99", zeros);  // 11 characters
  ExpectDiskette(out / "EIGHTCHR.100.IMG", "EIGHTCHR100", "EIGHTCHR.100", std::string(1, '\0'));
  // The boot sector holds the same label as the root directory.
  EXPECT_EQ(ReadFile(out / "EIGHTCHR.100.IMG").substr(43, 11), "EIGHTCHR100");
  EXPECT_EQ(ReadFile(out / "EIGHTCHR.1.IMG").substr(43, 11), "EIGHTCHR 1 ");
}

// The same tree gives the same images, byte for byte; the images of a set
// have different serial numbers, by which DOS tells one diskette from the
// next.
TEST(Images, ReproducibleWithASerialPerVolume) {
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";
  TempDir a, b;
  ASSERT_EQ(RunTool({"--images", "--size=360K", src.native(), a.Path.native()}).Exit, 0);
  ASSERT_EQ(RunTool({"--images", "--size=360K", src.native(), b.Path.native()}).Exit, 0);
  const auto first = Snapshot(a.Path);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(first == Snapshot(b.Path));
  std::set<std::string> serials;
  for (const auto& [name, bytes] : first) serials.insert(bytes.substr(39, 4));
  EXPECT_EQ(serials.size(), 3u);
}

// An image set replaces the images of its base whole, as a plain set
// replaces its volumes; plain volumes and other files stay, and a plain set
// leaves images alone.
TEST(Images, ExistingImagesAreReplacedWhole) {
  TempDir t;
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample", out = t.Path / "out";
  ASSERT_EQ(RunTool({"--images", "-s", "360K", src.native(), out.native()}).Exit, 0);
  WriteFile(out / "velta.7.img", "stale");
  WriteFile(out / "VELTA.01.IMG", "not an image name");
  WriteFile(out / "README", "keep");
  const fs::path small = t.Path / "small";
  kTrees.at("one")(small);
  ASSERT_EQ(RunTool({"-s", "360K", small.native(), out.native()}).Exit, 0);
  EXPECT_EQ(ImageNames(out), (std::vector<std::string>{"README", "VELTA.01.IMG", "VELTA.1", "VELTA.1.IMG", "VELTA.2.IMG",
                                                       "VELTA.3.IMG", "velta.7.img"}));
  const std::string plain = ReadFile(out / "VELTA.1");

  ASSERT_EQ(RunTool({"--images", "-s", "360K", small.native(), out.native()}).Exit, 0);
  EXPECT_EQ(ImageNames(out), (std::vector<std::string>{"README", "VELTA.01.IMG", "VELTA.1", "VELTA.1.IMG"}));
  EXPECT_EQ(ReadFile(out / "VELTA.1"), plain);
  ExpectDiskette(out / "VELTA.1.IMG", "VELTA 1", "VELTA.1", plain);

  // A directory named like an image is in the way: nothing is written.
  fs::create_directories(out / "VELTA.2.IMG");
  const auto before = Snapshot(out);
  const RunResult r = RunTool({"--images", "-s", "360K", src.native(), out.native()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("VELTA.2.IMG"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(out), before);
}

// A directory the run cannot write to, and a write that fails while an
// image is padded to its diskette's size: the image is named, and the
// directory stays as it was.
TEST(Images, WriteFailuresKeepTheDirectory) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  fs::create_directories(out);
  {
    struct Unmount {
      fs::path P;
      bool Mounted = false;
      ~Unmount() {
        if (Mounted) ::umount2(P.c_str(), MNT_DETACH);
      }
    } unmount{out};
    if (::geteuid() == 0) {  // root writes anywhere: a read-only file system stops it
      if (!test_support::OwnMountNamespace() || ::mount("tmpfs", out.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
      unmount.Mounted = true;
    } else {
      fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const RunResult r = RunTool({"--images", "-s", "360K", src.native(), out.native()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("cannot create " + (out / "VELTA.1.IMG").native()), std::string::npos) << r.Err;
    EXPECT_TRUE(Snapshot(out).empty());
  }
  fs::permissions(out, fs::perms::owner_all);
  ASSERT_EQ(RunTool({"-i", "-s", "720K", src.native(), out.native()}).Exit, 0);
  const auto before = Snapshot(out);
  // The 23 bytes of the volume fit below the limit; the zeros after them do not.
  const RunResult r = RunTool({"-i", "-s", "360K", src.native(), out.native()}, 100000);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("cannot write " + (out / "VELTA.1.IMG").native()), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(out), before);
}

TEST(Images, CommandLine) {
  TempDir t;
  const fs::path src = t.Path / "src";
  kTrees.at("one")(src);
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } wrong[] = {
      {{"--images", "-s", "1440K", src.native(), (t.Path / "o").native()}, "diskette size"},
      {{"-i", "-s", "1000000", src.native(), (t.Path / "o").native()}, "diskette size"},
      {{"--images", "--list", "-s", "360K", t.Path.native()}, "--size does not go with --list"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.Message);
    const RunResult r = RunTool(w.Args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_NE(r.Err.find(w.Message), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(fs::exists(t.Path / "o"));
  // The default size is a diskette too.
  ASSERT_EQ(RunTool({"--images", src.native(), (t.Path / "o").native()}).Exit, 0);
  EXPECT_EQ(fs::file_size(t.Path / "o" / "VELTA.1.IMG"), 1474560u);
  const RunResult h = RunTool({"--help"});
  for (const char* word : {"--images", "data area"}) EXPECT_NE(h.Out.find(word), std::string::npos) << word;
}

// ---------------------------------------------------------------------------
// Listing and verifying a set of images

// The set of base made of src at size: plain volumes in plain, images in
// images.
void PackBoth(const fs::path& src, const std::string& size, const fs::path& plain, const fs::path& images,
              const std::string& base = "VELTA") {
  ASSERT_EQ(RunTool({"-b", base, "--size", size, src.native(), plain.native()}).Exit, 0);
  ASSERT_EQ(RunTool({"-b", base, "--images", "--size", size, src.native(), images.native()}).Exit, 0);
}

// --list and --verify of the images give what they give of the plain
// volumes, character for character, for a set of one image and of several,
// a stream that fills an image exactly and one a byte longer, and another
// base name in lower case.
TEST(ImageList, ImagesListAndVerifyAsThePlainVolumes) {
  const fs::path sample = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";
  const struct {
    const char* What;
    std::function<void(const fs::path&)> Make;  // the tree, in a folder of its own
    std::string Size, Base;
    int Images;
  } cases[] = {
      {"the sample on 360K", [&](const fs::path& s) { fs::copy(sample, s, fs::copy_options::recursive); }, "360K", "VELTA",
       3},
      {"an empty tree", kTrees.at("empty"), "1.44M", "VELTA", 1},
      {"the mixed tree, another base", kTrees.at("mixed"), "720K", "demo", 1},
      {"a 360K image filled exactly", [](const fs::path& s) { WriteFile(s / "F", Pattern(362496 - 7, 1)); }, "360K", "VELTA",
       1},
      {"one byte more", [](const fs::path& s) { WriteFile(s / "F", Pattern(362496 - 6, 1)); }, "360K", "VELTA", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src", plain = t.Path / "plain", images = t.Path / "images";
    fs::create_directories(src);
    c.Make(src);
    PackBoth(src, c.Size, plain, images, c.Base);
    EXPECT_EQ(ImageNames(images), ImageNamesUpTo(c.Base, c.Images));
    const RunResult lp = RunTool({"-b", c.Base, "--list", plain.native()});
    const RunResult li = RunTool({"-b", c.Base, "--list", images.native()});
    EXPECT_EQ(lp.Exit, 0) << lp.Err;
    EXPECT_EQ(li.Exit, 0) << li.Err;
    EXPECT_EQ(li.Out, lp.Out);
    EXPECT_EQ(li.Err, "");
    EXPECT_NE(li.Out.find(Count(static_cast<std::uint64_t>(c.Images), "volume") + "\n"), std::string::npos) << li.Out;
    const RunResult vp = RunTool({"-b", c.Base, "--verify", src.native(), plain.native()});
    const RunResult vi = RunTool({"-b", c.Base, "--verify", src.native(), images.native()});
    EXPECT_EQ(vi.Exit, 0) << vi.Err;
    EXPECT_EQ(vi.Err, "");
    std::string want = vp.Out;
    want.replace(want.find(plain.native()), plain.native().size(), images.native());
    EXPECT_EQ(vi.Out, want);
  }
}

// The hand-made sets of the listing's own tests, each volume put on an image
// of its own (mformat and mcopy): the same listing, exit code and messages
// as the plain volumes, with the images named where the volumes were.
TEST(ImageList, HandMadeSetsOnImages) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    for (const auto& [name, bytes] : c.Volumes) WriteFile(t.Path / name, bytes);
    const RunResult plain = RunTool({"--list", t.Path.native()});
    for (const auto& [name, bytes] : c.Volumes) {
      const fs::path img = t.Path / (name + ".IMG");
      ASSERT_EQ(RunFatTool("mformat", {"-i", img.native(), "-C", "-f", "360", "::"}).Exit, 0);
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      ASSERT_EQ(RunFatTool("mcopy", {"-i", img.native(), (t.Path / name).native(), "::" + upper}).Exit, 0);
      fs::remove(t.Path / name);
    }
    const RunResult images = RunTool({"--list", t.Path.native()});
    EXPECT_EQ(images.Exit, plain.Exit);
    EXPECT_EQ(images.Out, plain.Out);
    std::string err = images.Err;  // the images' names without ".IMG" are the volumes'
    for (std::size_t at; (at = err.find(".IMG")) != std::string::npos;) err.erase(at, 4);
    EXPECT_EQ(err, plain.Err);
    if (!c.Volumes.empty() && plain.Err.find(t.Path.native()) != std::string::npos) {
      EXPECT_NE(images.Err.find(".IMG"), std::string::npos) << images.Err;
    }
  }
}

// An image that is missing, cut short, damaged or holding the wrong file:
// --list and --verify fail with a message that names the image.
TEST(ImageList, DamagedImages) {
  TempDir t;
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample", good = t.Path / "good";
  ASSERT_EQ(RunTool({"--images", "--size", "360K", src.native(), good.native()}).Exit, 0);
  const std::string image2 = ReadFile(good / "VELTA.2.IMG");
  // 360K: boot sector 0-511, FAT 512-1535 (and its copy), root directory
  // 2560-6143, cluster 2 from 6144.
  const struct {
    const char* What;
    std::function<void(const fs::path& out)> Damage;
    std::string Message;  // OUT stands for the set's directory
    bool Listed;          // the rows of VELTA.1 come before the message
  } cases[] = {
      {"image 2 missing", [](const fs::path& o) { fs::remove(o / "VELTA.2.IMG"); },
       "missing volume OUT/VELTA.2.IMG (the set has volumes up to VELTA.3.IMG)", false},
      {"the last image missing", [](const fs::path& o) { fs::remove(o / "VELTA.3.IMG"); },
       "truncated entry LIB\\VELTA.HLP at VELTA.2 byte 337452: 80367 of its 105393 bytes are missing after OUT/VELTA.2.IMG",
       true},
      {"cut inside the volume file", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 100000)); },
       "cannot read VELTA.2 of OUT/VELTA.2.IMG: the image is truncated or unreadable", true},
      {"cut inside the root directory", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 6143)); },
       "cannot read the root directory of OUT/VELTA.2.IMG: the image is truncated or unreadable", true},
      {"only the whole boot sector", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 512)); },
       "cannot read the boot sector and FAT of OUT/VELTA.2.IMG: the image is truncated or unreadable", true},
      {"less than the boot sector", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 511)); },
       "OUT/VELTA.2.IMG is damaged: no valid FAT12 or FAT16 boot sector", true},
      {"boot sector zeroed",
       [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", std::string(512, '\0') + image2.substr(512)); },
       "OUT/VELTA.2.IMG is damaged: no valid FAT12 or FAT16 boot sector", true},
      {"FAT zeroed",
       [&](const fs::path& o) {
         WriteFile(o / "VELTA.2.IMG", image2.substr(0, 512) + std::string(1024, '\0') + image2.substr(1536));
       },
       "OUT/VELTA.2.IMG is damaged: the clusters of VELTA.2 do not hold its 362496 bytes", true},
      {"the wrong volume in it",
       [](const fs::path& o) { fs::copy_file(o / "VELTA.3.IMG", o / "VELTA.2.IMG", fs::copy_options::overwrite_existing); },
       "OUT/VELTA.2.IMG does not hold the volume file VELTA.2", true},
      {"a directory",
       [](const fs::path& o) {
         fs::remove(o / "VELTA.2.IMG");
         fs::create_directory(o / "VELTA.2.IMG");
       },
       "OUT/VELTA.2.IMG is not a file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    const fs::path out = d.Path / "out";
    fs::copy(good, out);
    c.Damage(out);
    std::string message = c.Message;
    message.replace(message.find("OUT"), 3, out.native());
    const RunResult l = RunTool({"--list", out.native()});
    EXPECT_EQ(l.Exit, 1);
    EXPECT_EQ(l.Err, "mkvolumes: " + message + "\n");
    EXPECT_EQ(l.Out.find("VELTA.1 ") != std::string::npos, c.Listed) << l.Out;
    EXPECT_EQ(l.Out.find(" volumes\n"), std::string::npos) << "no summary";
    const RunResult v = RunTool({"--verify", src.native(), out.native()});
    EXPECT_EQ(v.Exit, 1);
    EXPECT_EQ(v.Err, "mkvolumes: " + message + "\n");
    EXPECT_EQ(v.Out, "") << "nothing is called missing after the damage";
  }
}

// Plain volumes and images of one base side by side: --list and --verify
// read the volumes and say that the images are there too; with --images
// they read the images, found whatever their case.
TEST(ImageList, PlainVolumesAndImagesSideBySide) {
  TempDir t;
  const fs::path one = t.Path / "one", two = t.Path / "two", out = t.Path / "out";
  kTrees.at("one")(one);
  kTrees.at("two")(two);
  ASSERT_EQ(RunTool({"--size", "14", two.native(), out.native()}).Exit, 0);
  ASSERT_EQ(RunTool({"--images", "-s", "360K", one.native(), out.native()}).Exit, 0);
  fs::rename(out / "VELTA.1.IMG", out / "velta.1.img");
  const std::string note =
      "mkvolumes: note: " + out.native() +
      " holds both volumes and diskette images of VELTA; reading the volumes (--images reads the images)\n";
  const RunResult plain = RunTool({"--list", out.native()});
  EXPECT_EQ(plain.Exit, 0);
  EXPECT_EQ(plain.Err, note);
  EXPECT_NE(plain.Out.find("2 files, 10 bytes of data, 29 bytes in 3 volumes\n"), std::string::npos) << plain.Out;
  const RunResult images = RunTool({"-l", "-i", out.native()});
  EXPECT_EQ(images.Exit, 0) << images.Err;
  EXPECT_EQ(images.Err, "");
  EXPECT_EQ(images.Out,
            "Volume   First byte  Last byte  Entry         Size\n"
            "velta.1           0         22  A\\B.TXT         10  begins\n"
            "                                (end marker)\n"
            "1 file, 10 bytes of data, 23 bytes in 1 volume\n");
  const RunResult v = RunTool({"--verify", two.native(), out.native()});
  EXPECT_EQ(v.Exit, 0) << v.Err;
  EXPECT_EQ(v.Err, note);
  EXPECT_EQ(RunTool({"--verify", "--images", one.native(), out.native()}).Exit, 0);
  EXPECT_EQ(RunTool({"--verify", "--images", two.native(), out.native()}).Exit, 1);
  // --images finds no images where there are none.
  fs::remove(out / "velta.1.img");
  const RunResult none = RunTool({"-l", "-i", out.native()});
  EXPECT_EQ(none.Exit, 1);
  EXPECT_EQ(none.Err, "mkvolumes: missing volume " + (out / "VELTA.1.IMG").native() + "\n");
}

}  // namespace
