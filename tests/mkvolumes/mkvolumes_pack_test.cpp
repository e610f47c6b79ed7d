// mkvolumes packs trees into sets of volumes that read back whole; a failed
// run keeps the set that was there.
#include "tests/mkvolumes/mkvolumes_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Packing and reading back

struct PackCase {
  const char* Tree;
  const char* Size;  // nullptr: the default
  // The exact count, which is the stream length divided by the volume size, rounded up.
  int Volumes;
  const char* What;
};

// The sizes are chosen against the layout of the stream. Tree "one" makes 23 bytes: the name
// length at 0, the name at 1-7, the size field at 8-11, the data at 12-21 and the end marker at
// 22. So size 10 leaves 2 bytes of the size field for volume 2, and size 16 leaves 6 bytes of
// data. A change to the format or to the trees moves these borders, and the cases would then no
// longer test what they say.
const PackCase kPackCases[] = {
    {"empty", nullptr, 1, "an empty tree is a set of one volume holding the end marker"},
    {"one", "4", 6, "the name spans volumes 1 and 2"},
    {"one", "10", 3, "the size field spans volumes 1 and 2"},
    {"one", "8", 3, "the size field starts a volume"},
    {"one", "16", 2, "the data spans volumes 1 and 2"},
    {"one", "22", 2, "the end marker is the first byte of volume 2"},
    {"one", "23", 1, "the stream fills its one volume exactly"},
    {"one", "1", 23, "one byte per volume"},
    {"two", "14", 3, "second entry starts on volume 2, end marker first byte of volume 3"},
    {"two", "11", 3, "data ends a volume exactly"},
    {"mixed", nullptr, 1, "default size"},
    {"mixed", "1000", 199, "small volumes"},
    {"mixed", "32768", 7, "volumes of the buffer size"},
    {"mixed", "360K", 1, "a diskette size"},
};

// GoogleTest finds this through the namespace of PackCase and prints the description for a failing
// parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.What; }

class PackTest : public testing::TestWithParam<PackCase> {};

TEST_P(PackTest, RoundTrip) {
  const PackCase& c = GetParam();
  SCOPED_TRACE(c.What);
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  fs::create_directories(src);
  kTrees.at(c.Tree)(src);

  std::vector<std::string> args;
  if (c.Size) args = {"--size", c.Size};
  args.push_back(src.native());
  args.push_back(out.native());
  const RunResult r = RunTool(args);
  ASSERT_EQ(r.Exit, 0) << r.Err;

  ASSERT_EQ(VolumeCount(out), c.Volumes);
  // strtoull stops at the first character that is no digit, so "360K" would give 360; the next
  // line puts in the label's real size. That is 362496 and not 360 * 1024 = 368640, because a
  // label stands for the usable bytes of a diskette. Any new case with a suffix needs the same
  // treatment.
  std::uint64_t size = c.Size ? std::strtoull(c.Size, nullptr, 10) : 1457664;
  if (c.Size && std::string(c.Size) == "360K") size = 362496;
  std::uintmax_t streamBytes = 0;
  for (int n = 1; n <= c.Volumes; ++n) {
    const auto bytes = fs::file_size(out / ("VELTA." + std::to_string(n)));
    streamBytes += bytes;
    // Every volume but the last must be full. The last holds at least one byte, so a stream that
    // fills its volume exactly, as 23 bytes at size 23, must not be followed by an empty one.
    if (n < c.Volumes) EXPECT_EQ(bytes, size) << "volume " << n;
    else
      EXPECT_TRUE(bytes >= 1 && bytes <= size) << "last volume holds " << bytes;
  }

  const std::vector<Entry> got = ReadSet(out, "VELTA", c.Volumes);
  // Entries are compared by position, so the order in the set counts as well as the names and
  // data.
  std::vector<Entry> want = ExpectedEntries(src);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Name, want[i].Name);
    EXPECT_TRUE(got[i].Data == want[i].Data) << "data of " << want[i].Name << " differs";
  }

  const RunResult l = RunTool({"--list", out.native()});
  ASSERT_EQ(l.Exit, 0) << l.Err;
  // The expected rows are built from the volumes on disk and the entries read back, so the listing
  // is checked against the set itself and not against the packer's own report.
  EXPECT_EQ(ParseListing(l.Out), ExpectedRows(out, c.Volumes, got)) << l.Out;
  EXPECT_NE(l.Out.find(Count(got.size(), "file") + ","), std::string::npos) << l.Out;
  EXPECT_NE(l.Out.find(Count(streamBytes, "byte") + " in " + Count(c.Volumes, "volume") + "\n"), std::string::npos) << l.Out;
  EXPECT_TRUE(Snapshot(out).size() == static_cast<std::size_t>(c.Volumes)) << "only the volumes are written";
}

// GoogleTest allows only letters, digits and underscores here and wants each name once in the
// suite. "two" with size 14 becomes two_14, and no size gives empty_default. Two cases with the
// same tree and size would clash, whatever their descriptions.
std::string PackCaseName(const testing::TestParamInfo<PackCase>& info) {
  std::string name = std::string(info.param.Tree) + "_" + (info.param.Size ? info.param.Size : "default");
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sets, PackTest, testing::ValuesIn(kPackCases), PackCaseName);

TEST(PackSample, ShippedTreeSpansSeveral360KVolumes) {
  TempDir t;
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";
  const RunResult r = RunTool({"--size", "360K", src.native(), t.Path.native()});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const int volumes = VolumeCount(t.Path);
  // Only a lower bound is asked for, and the entries are worked out from the tree, so the sample
  // may change as long as it needs more than one 360K volume.
  EXPECT_GE(volumes, 2);
  const std::vector<Entry> got = ReadSet(t.Path, "VELTA", volumes);
  const std::vector<Entry> want = ExpectedEntries(src);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].Name == want[i].Name && got[i].Data == want[i].Data);
  EXPECT_EQ(RunTool({"--list", t.Path.native()}).Exit, 0);
}

TEST(PackBase, OtherBaseNameNamesTheVolumes) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  ASSERT_EQ(RunTool({"--base", "DEMO", "--size", "16", src.native(), out.native()}).Exit, 0);
  // 23 bytes at 16 a volume make exactly two volumes, so a DEMO.3 would be one too many.
  EXPECT_TRUE(fs::exists(out / "DEMO.1") && fs::exists(out / "DEMO.2") && !fs::exists(out / "DEMO.3"));
  EXPECT_EQ(ReadSet(out, "DEMO", 2).size(), 1u);
  EXPECT_EQ(RunTool({"--list", out.native(), "--base", "DEMO"}).Exit, 0);
  EXPECT_NE(RunTool({"--list", out.native()}).Exit, 0) << "no VELTA set there";
}

// Byte counts with K (1024) and M (1048576) suffixes, in any case, and the
// diskette labels, which stand for a formatted diskette's usable bytes.
TEST(PackSize, SuffixesAndDisketteLabels) {
  // With a B the suffix is a plain count: 720kb is 720 * 1024 = 737280, while 720K is a diskette
  // label of 730112 bytes. 1440K is no label, so it counts as 1474560 bytes and brings the note.
  struct Case {
    const char* Size;
    std::uint64_t Bytes;
    bool Note;  // the count is a whole unformatted diskette: a note points to its label
  } cases[] = {
      {"1440K", 1474560, true},
      {"1440k", 1474560, true},
      {"1440KB", 1474560, true},
      {"720kb", 737280, true},
      {"1M", 1048576, false},
      {"2MB", 2097152, false},
      {"3m", 3145728, false},
      {"1474560", 1474560, true},
      {"4K", 4096, false},
      {"720K", 730112, false},
      {"1.44m", 1457664, false},
      {"5000", 5000, false},
      {"8796093022207M", 9223372035781033984ull, false},
      {"9223372036854775807", 9223372036854775807ull, false},
  };
  TempDir t;
  const fs::path src = t.Path / "src";
  // The 13 bytes beyond the data are the length byte, the 7 characters of the name, the 4-byte
  // size and the end marker.
  WriteFile(src / "BIG.DAT", Pattern(3000000, 9));  // 3,000,013 stream bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    // Each size has a directory of its own. The names differ only in case for 1440K and 1440k, so
    // the file system must tell them apart.
    const fs::path out = t.Path / (std::string("out-") + c.Size);
    const RunResult r = RunTool({"--size", c.Size, src.native(), out.native()});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::uint64_t stream = 3000013;
    // Division rounded up: at 5000 bytes, 600 full volumes and one of 13 bytes make 601. The sum
    // cannot wrap, since the largest size here is 2^63 - 1 and the arithmetic is unsigned with 64
    // bits.
    const std::uint64_t volumes = (stream + c.Bytes - 1) / c.Bytes;
    EXPECT_EQ(VolumeCount(out), static_cast<int>(volumes));
    // A volume larger than the stream is not padded: it has the 3000013 bytes of the stream and no
    // more.
    EXPECT_EQ(fs::file_size(out / "VELTA.1"), std::min(c.Bytes, stream));
    // Comparing two truth values also fails the test when a note appears for a size that should
    // have none.
    EXPECT_EQ(r.Err.find("note:") != std::string::npos, c.Note) << r.Err;
    if (c.Note) {
      EXPECT_NE(r.Err.find("--size "), std::string::npos) << r.Err;
    }
  }
}

TEST(CommandLine, VersionAndShortOptions) {
  for (const char* v : {"--version", "-V"}) {
    SCOPED_TRACE(v);
    const RunResult r = RunTool({v});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out.rfind("mkvolumes ", 0), 0u) << r.Out;
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
    EXPECT_EQ(r.Err, "");
  }
  TempDir t;
  const fs::path src = t.Path / "src";
  kTrees.at("one")(src);
  // The same options in three spellings: value as the next word, value joined to the short option,
  // and value after an equals sign. The second form also puts -l after the base.
  const struct {
    std::vector<std::string> Pack, List;
  } forms[] = {
      {{"-s", "16", "-b", "DEMO"}, {"-l", "-b", "DEMO"}},
      {{"-s16", "-bDEMO"}, {"-bDEMO", "-l"}},
      {{"--size=16", "--base=DEMO"}, {"--list", "--base=DEMO"}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.Pack[0]);
    const fs::path out = t.Path / "out";
    // All forms write to the same directory, so without this the volumes of the form before could
    // satisfy the checks.
    fs::remove_all(out);
    std::vector<std::string> args = f.Pack;
    args.push_back(src.native());
    args.push_back(out.native());
    ASSERT_EQ(RunTool(args).Exit, 0);
    // Two volumes prove that the size was taken too: at the default size the 23 bytes would fit in
    // DEMO.1 alone.
    EXPECT_TRUE(fs::exists(out / "DEMO.1") && fs::exists(out / "DEMO.2") && !fs::exists(out / "DEMO.3"));
    args = f.List;
    args.push_back(out.native());
    const RunResult l = RunTool(args);
    EXPECT_EQ(l.Exit, 0) << l.Err;
    EXPECT_NE(l.Out.find("A\\B.TXT"), std::string::npos) << l.Out;
  }
  const RunResult h = RunTool({"-h"});
  EXPECT_EQ(h.Exit, 0);
  for (const char* word : {"--version", "-s", "-b", "-l", "1440K"}) EXPECT_NE(h.Out.find(word), std::string::npos) << word;
}

// A new set replaces every volume of the same base, whatever its case, and
// nothing else in the directory.
TEST(PackReplace, OldSetIsReplacedWhole) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("mixed")(src);
  ASSERT_EQ(RunTool({"--size", "20000", src.native(), out.native()}).Exit, 0);
  // The old set must be longer than the new one, which has a single volume. Otherwise overwriting
  // would be enough and left-over volumes would go unnoticed.
  ASSERT_GT(VolumeCount(out), 5);
  // Number 40 lies far beyond the end of the old set, so clearing that counts up from 1 and stops
  // at the first gap would leave it. VELTA.01 must stay, since a number with a leading zero names
  // no volume.
  WriteFile(out / "velta.40", "stale");
  WriteFile(out / "VELTA.01", "not a volume name");
  WriteFile(out / "README", "keep");
  fs::remove_all(src);
  kTrees.at("one")(src);

  ASSERT_EQ(RunTool({src.native(), out.native()}).Exit, 0);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Snapshot(out)) names.push_back(name);
  // The names come in byte order, where VELTA.01 sorts before VELTA.1.
  EXPECT_EQ(names, (std::vector<std::string>{"README", "VELTA.01", "VELTA.1"}));
  EXPECT_EQ(ReadFile(out / "README"), "keep");
  const std::vector<Entry> got = ReadSet(out, "VELTA", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "A\\B.TXT");
  EXPECT_EQ(RunTool({"--list", out.native()}).Exit, 0);
}

// A write that fails (here the file size limit, as a full disk) leaves the
// old set as it was and no partial new one.
TEST(PackFailure, WriteErrorKeepsOldSet) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
  const auto before = Snapshot(out);
  fs::remove_all(src);
  kTrees.at("mixed")(src);

  // The last argument is the file size limit. One volume of 200000 bytes would take the whole
  // stream, a little over 198000 bytes, so the write fails at 50000, inside VELTA.1.
  const RunResult r = RunTool({"--size", "200000", src.native(), out.native()}, 50000);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("cannot write"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("VELTA.1"), std::string::npos) << r.Err;
  // The whole directory is compared, so a temporary file left behind fails this as surely as a
  // damaged volume.
  EXPECT_EQ(Snapshot(out), before);
}

// The same on a really full disk: a small tmpfs, where the test may mount
// one.
TEST(PackFailure, FullDiskKeepsOldSet) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "disk";
  fs::create_directories(out);
  // The mount is tried only after OwnMountNamespace() has succeeded, and the directory must exist
  // by then to be the mount point.
  if (!test_support::OwnMountNamespace() || ::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // Declared after t, so it is destroyed first and the disk is unmounted before t goes. It also
  // runs when an ASSERT leaves the test early. MNT_DETACH lets the unmount succeed while something
  // still uses the disk.
  struct Unmount {
    fs::path P;
    ~Unmount() { ::umount2(P.c_str(), MNT_DETACH); }
  } unmount{out};
  kTrees.at("one")(src);
  ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
  const auto before = Snapshot(out);
  fs::remove_all(src);
  kTrees.at("mixed")(src);  // about 200 KB

  // The disk has 131072 bytes, so three volumes of 50000 cannot fit. The failure can thus come
  // after whole volumes have been written, unlike the file size limit, which stops the first one.
  // The source lies outside the mount and takes no space from it.
  const RunResult r = RunTool({"--size", "50000", src.native(), out.native()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("No space left"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(out), before);
}

// The summaries of packing and listing, one and several of each thing.
TEST(Summary, SingularAndPlural) {
  // The counts follow from the format: an empty tree is the end marker alone, 1 byte, and a file X
  // of one byte makes 1 + 1 + 4 + 1 + 1 = 8 bytes.
  struct Case {
    const char* Tree;
    std::vector<std::string> Options;
    std::string Pack;  // after "<first volume>[ to <last>] in <dir>: "
    std::string List;
  } cases[] = {
      {"empty",
       {},
       "VELTA.1 in OUT: 0 files, 0 bytes of data, 1 byte in 1 volume of 1457664 bytes",
       "0 files, 0 bytes of data, 1 byte in 1 volume"},
      {"byte",
       {"--size", "1"},
       "VELTA.1 to VELTA.8 in OUT: 1 file, 1 byte of data, 8 bytes in 8 volumes of 1 byte",
       "1 file, 1 byte of data, 8 bytes in 8 volumes"},
      {"two",
       {"--size", "14"},
       "VELTA.1 to VELTA.3 in OUT: 2 files, 10 bytes of data, 29 bytes in 3 volumes of 14 bytes",
       "2 files, 10 bytes of data, 29 bytes in 3 volumes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tree);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "OUT";
    fs::create_directories(src);
    if (std::string(c.Tree) == "byte") {
      WriteFile(src / "X", "x");
    } else {
      kTrees.at(c.Tree)(src);
    }
    std::vector<std::string> args = c.Options;
    args.push_back(src.native());
    args.push_back(out.native());
    const RunResult r = RunTool(args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    std::string pack = c.Pack;
    // OUT in the expected text gives way to the real path, which differs from run to run.
    pack.replace(pack.find("OUT"), 3, out.native());
    EXPECT_EQ(r.Out, pack + "\n");
    const RunResult l = RunTool({"--list", out.native()});
    ASSERT_EQ(l.Exit, 0) << l.Err;
    // The leading newline makes the summary a whole line, so extra words before it would fail.
    EXPECT_TRUE(l.Out.ends_with("\n" + c.List + "\n")) << l.Out;
  }
}

// A failed run leaves the output directory as it found it: one that it
// made itself goes again, with the parents it made.
TEST(PackFailure, MadeDirectoriesGoAgain) {
  // Existing and Output together tell how much the run has to make: with "out" there and "out/a/b"
  // asked for, a and b must go again and out must stay.
  struct Case {
    const char* What;
    const char* Existing;  // below the temporary directory; nullptr for none
    const char* Output;
    const char* Message;
  } cases[] = {
      {"an existing directory", "out", "out", "is as it was"},
      {"a new directory", nullptr, "out", "removed again"},
      {"new parents too", nullptr, "out/a/b", "removed again"},
      {"a new directory in an existing one", "out", "out/a/b", "removed again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src";
    kTrees.at("mixed")(src);
    // WriteFile makes the directory along with README, so that a cleanup that removed too much
    // would lose a file.
    if (c.Existing) WriteFile(t.Path / c.Existing / "README", "keep");
    // Taken of the whole temporary directory, after the source and the existing directory are in
    // place, so it shows changes outside the output directory as well.
    const auto before = Snapshot(t.Path);
    const RunResult r = RunTool({"--size", "200000", src.native(), (t.Path / c.Output).native()}, 50000);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("no set was written"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(Snapshot(t.Path), before);
  }
}

}  // namespace
