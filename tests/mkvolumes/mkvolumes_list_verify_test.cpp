// mkvolumes --list and --verify on sets made by hand and on damaged sets.
#include "tests/mkvolumes/mkvolumes_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Listing sets made by hand

TEST(List, HandMadeSets) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    for (const auto& [name, bytes] : c.Volumes) WriteFile(t.Path / name, bytes);
    const RunResult r = RunTool({"--list", t.Path.native()});
    EXPECT_EQ(r.Exit, c.Exit);
    // The expected exit decides where the message must be: a listing that works has it on standard
    // output, a refused set on standard error.
    EXPECT_NE((c.Exit == 0 ? r.Out : r.Err).find(c.Message), std::string::npos) << r.Out << r.Err;
  }
  // A directory that does not exist is an error with exit 1 that names the path, not a listing of
  // no files.
  TempDir t;
  const RunResult r = RunTool({"--list", (t.Path / "none").native()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("none"), std::string::npos);
}

TEST(List, ShowsEachVolumeWithItsBytesAndEntries) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("two")(src);
  ASSERT_EQ(RunTool({"--size", "14", src.native(), out.native()}).Exit, 0);
  const RunResult l = RunTool({"--list", out.native()});
  EXPECT_EQ(l.Exit, 0) << l.Err;
  EXPECT_EQ(l.Out,
            "Volume   First byte  Last byte  Entry         Size\n"
            "VELTA.1           0         13  A\\B.TXT         10  begins\n"
            "VELTA.2          14         27  A\\B.TXT         10  continues\n"
            "                                C                0  begins\n"
            "VELTA.3          28         28  (end marker)\n"
            "2 files, 10 bytes of data, 29 bytes in 3 volumes\n");

  // A set made by hand, with an empty volume inside.
  TempDir h;
  // The first 4 of the entry's 9 bytes end in the middle of its size field, so the reader must
  // carry a partly read number across the empty VELTA.2. That volume takes up no byte positions:
  // VELTA.3 goes on at 4, and the appended zero byte, the end marker, is byte 9.
  WriteFile(h.Path / "VELTA.1", kEntryA.substr(0, 4));
  WriteFile(h.Path / "VELTA.2", "");
  WriteFile(h.Path / "VELTA.3", kEntryA.substr(4) + '\0');
  const RunResult e = RunTool({"--list", h.Path.native()});
  EXPECT_EQ(e.Exit, 0) << e.Err;
  EXPECT_EQ(e.Out,
            "Volume   First byte  Last byte  Entry         Size\n"
            "VELTA.1           0          3  A                3  begins\n"
            "VELTA.2           -          -  (empty)\n"
            "VELTA.3           4          9  A                3  continues\n"
            "                                (end marker)\n"
            "1 file, 3 bytes of data, 10 bytes in 3 volumes\n");
}

// ---------------------------------------------------------------------------
// Verifying a set against its source tree

struct VerifyCase {
  const char* What;
  std::function<void(const fs::path& src)> Change;  // to the source after packing
  int Exit;
  // SOURCE stands for the source path, which is known only when the test runs. The lines must
  // match in number, text and order.
  std::vector<std::string> Lines;  // on standard output, before the summary
  std::string Err;                 // in standard error
};

// Each case changes only the source, after packing, so the set is the fixed side. Lines are
// expected in byte order of the names: .HIDDEN before ONE, and ONE before one.
const std::vector<VerifyCase> kVerifyCases = {
    {"unchanged", [](const fs::path&) {}, 0, {}, ""},
    {"one byte changed deep inside a file",
     [](const fs::path& s) {
       std::string d = ReadFile(s / "LIB/DEEP/ER/NEST.HLP");
       // Flipping one bit changes the byte whatever it held and keeps the size, so only comparing
       // contents can find it. Reported offsets count from 0.
       d[50000] = static_cast<char>(d[50000] ^ 1);
       WriteFile(s / "LIB/DEEP/ER/NEST.HLP", d);
     },
     1,
     {"LIB\\DEEP\\ER\\NEST.HLP: contents differ from byte 50000"},
     ""},
    {"last byte changed",
     [](const fs::path& s) {
       std::string d = ReadFile(s / "BIN/VELTA167.EXE");
       // The last byte is at offset 32768, so the file has 32769 bytes. A comparison in blocks of
       // 32768 that dropped a short last block would miss this change.
       d.back() = static_cast<char>(d.back() ^ 1);
       WriteFile(s / "BIN/VELTA167.EXE", d);
     },
     1,
     {"BIN\\VELTA167.EXE: contents differ from byte 32768"},
     ""},
    {"a size changed",
     [](const fs::path& s) { WriteFile(s / "ONE", "xy"); },
     1,
     {"ONE: size differs: 1 byte in the set, 2 bytes in SOURCE"},
     ""},
    {"an empty file got data",
     [](const fs::path& s) { WriteFile(s / "EMPTY.DAT", "x"); },
     1,
     {"EMPTY.DAT: size differs: 0 bytes in the set, 1 byte in SOURCE"},
     ""},
    {"a file removed",
     [](const fs::path& s) { fs::remove(s / "with space.txt"); },
     1,
     {"with space.txt: in the set, not in SOURCE"},
     ""},
    {"a file added",
     [](const fs::path& s) { WriteFile(s / "LIB/NEW.TXT", "new"); },
     1,
     {"LIB\\NEW.TXT: in SOURCE, not in the set"},
     ""},
    {"a name changed in case only",
     [](const fs::path& s) { fs::rename(s / "ONE", s / "one"); },
     1,
     {"ONE: in the set, not in SOURCE", "one: in SOURCE, not in the set"},
     ""},
    {"several at once",
     [](const fs::path& s) {
       // The new text is as long as the old one, a single byte, so ONE is reported for its
       // contents and not for its size.
       WriteFile(s / "ONE", "y");
       fs::remove(s / ".HIDDEN");
       WriteFile(s / "ZZZ", "");
     },
     1,
     {".HIDDEN: in the set, not in SOURCE", "ONE: contents differ from byte 0", "ZZZ: in SOURCE, not in the set"},
     ""},
    {"a link in the source",
     [](const fs::path& s) { fs::create_symlink("ONE", s / "ALIAS"); },
     1,
     {},
     "ALIAS is a symbolic link"},
    {"an unreadable file",
     [](const fs::path& s) {
       if (::geteuid() == 0) {  // root reads anything: a FIFO stands in for it
         ::mkfifo((s / "PIPE").c_str(), 0600);
       } else {
         // The temporary tree can still be removed afterwards, since deleting a file needs write
         // permission on its directory and not on the file.
         fs::permissions(s / "ONE", fs::perms::none);
       }
     },
     1,
     {},
     ""},
};

TEST(Verify, ReportsEveryFileThatDiffers) {
  for (const VerifyCase& c : kVerifyCases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "out";
    kTrees.at("mixed")(src);
    // The stream of the mixed tree is a little over 198000 bytes, so this makes 10 volumes, and
    // any file longer than 20000 bytes crosses a volume border.
    ASSERT_EQ(RunTool({"--size", "20000", src.native(), out.native()}).Exit, 0);
    const auto before = Snapshot(out);
    c.Change(src);
    const RunResult r = RunTool({"--verify", src.native(), out.native()});
    EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
    std::vector<std::string> lines;
    std::istringstream in(r.Out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // This must end the test, because back() on an empty vector is undefined. It also requires a
    // last line on standard output from runs that report errors.
    ASSERT_FALSE(lines.empty()) << r.Err;
    const std::string summary = lines.back();
    lines.pop_back();
    std::vector<std::string> want = c.Lines;
    for (std::string& w : want)
      if (auto at = w.find("SOURCE"); at != std::string::npos) w.replace(at, 6, src.native());
    EXPECT_EQ(lines, want) << r.Err;
    if (c.Exit == 0) {
      std::uint64_t data = 0;
      for (const Entry& e : ExpectedEntries(src)) data += e.Data.size();
      // The byte total is worked out from the tree, but the 10 files are fixed in the text: adding
      // a file to the mixed tree means changing this line.
      EXPECT_EQ(summary, "VELTA.1 to VELTA." + std::to_string(VolumeCount(out)) + " in " + out.native() + " match " +
                             src.native() + ": 10 files, " + std::to_string(data) + " bytes of data");
      EXPECT_EQ(r.Err, "");
    } else if (!c.Lines.empty()) {
      // The summary counts report lines, so ONE renamed to one gives "2 files differ".
      EXPECT_EQ(summary, Count(c.Lines.size(), "file") + (c.Lines.size() == 1 ? " differs" : " differ"));
    }
    if (!c.Err.empty()) {
      EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    }
    // For the unreadable file, either branch of the case may give its own wording, so any text on
    // standard error will do.
    if (c.Exit != 0 && c.Lines.empty()) {
      EXPECT_NE(r.Err, "");
    }
    EXPECT_TRUE(Snapshot(out) == before) << "the set is only read";
  }
}

// Exit 1 is for a set or source that fails the check, exit 2 for a command line that is refused.
// The option forms are mixed on purpose here: -d for --verify, and --base after the directories.
TEST(Verify, DamagedSetsAndTheCommandLine) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("two")(src);
  ASSERT_EQ(RunTool({"-b", "DEMO", "--size", "14", src.native(), out.native()}).Exit, 0);
  EXPECT_EQ(RunTool({"-d", "-b", "DEMO", src.native(), out.native()}).Exit, 0);
  EXPECT_EQ(RunTool({"--verify", src.native(), out.native(), "--base=DEMO"}).Exit, 0);

  struct Usage {
    std::vector<std::string> Args;
    std::string Message;
  } usages[] = {
      {{"--verify", src.native()}, "--verify"},
      {{"--verify", "--size", "14", src.native(), out.native()}, "--size"},
      {{"--verify", "--list", src.native(), out.native()}, "--list"},
  };
  for (const Usage& u : usages) {
    SCOPED_TRACE(u.Message);
    const RunResult r = RunTool(u.Args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_NE(r.Err.find(u.Message), std::string::npos) << r.Err;
  }

  struct Damage {
    const char* What;
    // Volumes hold zero bytes, so each string is given its length: 16 is a 12-byte header and 4 of
    // the 10 data bytes it announces, 51 is 22 + 22 + 6 + 1. The literals are split after \x07 and
    // \x01 because the A or C that follows is a hex digit and would join the escape.
    std::map<std::string, std::string> Volumes;
    std::string Message;
  } damages[] = {
      {"no such set", {}, "missing volume"},
      {"truncated",
       {{"DEMO.1", std::string("\x07"
                               "A\\B.TXT\x0A\0\0\0"
                               "0123",
                               16)}},
       "truncated entry A\\B.TXT"},
      {"an entry twice",
       {{"DEMO.1", std::string("\x07"
                               "A\\B.TXT\x0A\0\0\0"
                               "0123456789"
                               "\x07"
                               "A\\B.TXT\x0A\0\0\0"
                               "0123456789"
                               "\x01"
                               "C\0\0\0\0\0",
                               51)}},
       "A\\B.TXT: twice in the set"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.What);
    TempDir set;
    for (const auto& [name, bytes] : d.Volumes) WriteFile(set.Path / name, bytes);
    const RunResult r = RunTool({"-d", "-b", "DEMO", src.native(), set.Path.native()});
    EXPECT_EQ(r.Exit, 1);
    // The two streams are searched together, so a case does not fix which of them carries the
    // message.
    EXPECT_NE((r.Out + r.Err).find(d.Message), std::string::npos) << r.Out << r.Err;
  }
  const RunResult r = RunTool({"--verify", (t.Path / "nothing").native(), out.native(), "-b", "DEMO"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("nothing"), std::string::npos) << r.Err;
}

}  // namespace
