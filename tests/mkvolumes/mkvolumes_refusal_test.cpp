// mkvolumes refuses what it cannot pack, and writes nothing then.
#include "tests/mkvolumes/mkvolumes_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Refusals: a clear message naming the cause, a non-zero exit, and the
// output directory (holding an older set) left exactly as it was.

struct RefusalCase {
  // Setup runs after a good set has been packed from the same source, so the set already in the
  // output is a real one and the refusal comes from what Setup or Options add.
  const char* What;
  std::function<void(const fs::path& src, const fs::path& outside)> Setup;
  std::vector<std::string> Options;
  // 1 when the tree cannot be packed or needs too many volumes, 2 when the command line itself is
  // refused.
  int Exit;
  std::string Message;
};

// The limits are passed by the smallest step. The long name has 10 + 1 + 49 + 4 = 64 characters
// with its "\". The set of 1029 one-byte volumes is 22 bytes for A\B.TXT, 6 + 1000 for F and 1 for
// the end marker.
const std::vector<RefusalCase> kRefusals = {
    {"name of 64 characters",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "D123456789" / (std::string(49, 'N') + ".DAT"), "x"); },
     {},
     1,
     std::string(49, 'N') + ".DAT"},
    {"file of 2^31 bytes",
     [](const fs::path& s, const fs::path&) {
       WriteFile(s / "BIG.DAT", "");
       fs::resize_file(s / "BIG.DAT", std::uintmax_t{1} << 31);  // sparse
     },
     {},
     1,
     "BIG.DAT"},
    {"control character in a name",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "BAD\x01.TXT", "x"); },
     {},
     1,
     "BAD\\x01.TXT"},
    {"non-ASCII name",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "SUB" / "CAF\xC3\x89", "x"); },
     {},
     1,
     "CAF\\xC3\\x89"},
    {"backslash in a host name", [](const fs::path& s, const fs::path&) { WriteFile(s / "A\\B", "x"); }, {}, 1, "A\\B"},
    {"colon in a host name", [](const fs::path& s, const fs::path&) { WriteFile(s / "C:X", "x"); }, {}, 1, "C:X"},
    {"link to a file",
     [](const fs::path& s, const fs::path&) {
       WriteFile(s / "REAL", "x");
       // The target is relative to the link's own directory, so ALIAS leads to a file inside the
       // tree that could be packed by itself; being a link is what gets it refused.
       fs::create_symlink("REAL", s / "ALIAS");
     },
     {},
     1,
     "ALIAS"},
    {"link to a directory outside",
     [](const fs::path& s, const fs::path& o) {
       WriteFile(o / "SECRET", "x");
       fs::create_directory_symlink(o, s / "OUT");
     },
     {},
     1,
     "OUT"},
    {"FIFO", [](const fs::path& s, const fs::path&) { ::mkfifo((s / "PIPE").c_str(), 0600); }, {}, 1, "PIPE"},
    {"names differing in case",
     [](const fs::path& s, const fs::path&) {
       // These two names need a host file system that tells upper from lower case.
       WriteFile(s / "A.TXT", "1");
       WriteFile(s / "a.txt", "2");
     },
     {},
     1,
     "a.txt"},
    {"a file and a directory of one name",
     [](const fs::path& s, const fs::path&) {
       WriteFile(s / "LIB", "1");
       WriteFile(s / "lib" / "X", "2");
     },
     {},
     1,
     "LIB"},
    {"more than 999 volumes",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "F", std::string(1000, 'x')); },
     {"--size", "1"},
     1,
     "999"},
    {"more than 999 volumes of one byte",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "F", std::string(1000, 'x')); },
     {"--size", "1"},
     1,
     "1029 volumes of 1 byte;"},
    {"size 0", [](const fs::path&, const fs::path&) {}, {"--size", "0"}, 2, "\"0\""},
    {"size not a number", [](const fs::path&, const fs::path&) {}, {"--size", "12X"}, 2, "\"12X\""},
    {"size with an unknown suffix", [](const fs::path&, const fs::path&) {}, {"--size", "12G"}, 2, "\"12G\""},
    {"size with a fraction", [](const fs::path&, const fs::path&) {}, {"--size", "1.5M"}, 2, "\"1.5M\""},
    {"a suffix alone", [](const fs::path&, const fs::path&) {}, {"--size", "K"}, 2, "\"K\""},
    {"size 0K", [](const fs::path&, const fs::path&) {}, {"-s", "0K"}, 2, "\"0K\""},
    {"negative size", [](const fs::path&, const fs::path&) {}, {"--size", "-5"}, 2, "\"-5\""},
    {"size too large",
     [](const fs::path&, const fs::path&) {},
     {"--size", "99999999999999999999"},
     2,
     "99999999999999999999"},
    {"size of 2^63 bytes",
     [](const fs::path&, const fs::path&) {},
     {"--size", "9223372036854775808"},
     2,
     "9223372036854775808"},
    {"size of 2^63 bytes in M", [](const fs::path&, const fs::path&) {}, {"--size", "8796093022208M"}, 2, "8796093022208M"},
    {"short option without its value: it takes the next word",
     [](const fs::path&, const fs::path&) {},
     {"-b"},
     2,
     "base name"},
    {"unknown short option", [](const fs::path&, const fs::path&) {}, {"-x"}, 2, "-x"},
    {"base with a separator", [](const fs::path&, const fs::path&) {}, {"--base", "../X"}, 2, "\"../X\""},
    {"base with a dot", [](const fs::path&, const fs::path&) {}, {"--base", "A.B"}, 2, "\"A.B\""},
    {"empty base", [](const fs::path&, const fs::path&) {}, {"--base", ""}, 2, "\"\""},
    {"base of 9 characters", [](const fs::path&, const fs::path&) {}, {"--base", "ABCDEFGHI"}, 2, "ABCDEFGHI"},
    {"unknown option", [](const fs::path&, const fs::path&) {}, {"--sise", "1"}, 2, "--sise"},
    {"size with --list", [](const fs::path&, const fs::path&) {}, {"--list", "--size", "1"}, 2, "--size"},
};

// Each case gets directories of its own, so what one Setup leaves behind cannot cause the refusal
// of the next.
TEST(PackRefusal, NothingIsWritten) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "out", outside = t.Path / "outside";
    kTrees.at("one")(src);
    // The tree makes 23 stream bytes, so this older set is VELTA.1 to VELTA.3 with 10, 10 and 3
    // bytes.
    ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
    // A successful run would remove this lower-case volume of the same base, so its survival shows
    // that clearing the old set had not begun.
    WriteFile(out / "velta.9", "stale");
    fs::create_directories(outside);
    c.Setup(src, outside);
    const auto before = Snapshot(out);

    // The options come first, so that a lone "-b" takes the source path as its value.
    std::vector<std::string> args = c.Options;
    args.push_back(src.native());
    args.push_back(out.native());
    const RunResult r = RunTool(args);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    // A refusal speaks on standard error; a summary on standard output would claim a set that was
    // not written.
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(Snapshot(out), before);
  }
}

// The cases share one temporary directory and run in turn; every run must leave it unchanged, or
// the next case would start from a different tree.
TEST(PackRefusal, BadDirectories) {
  TempDir t;
  const fs::path src = t.Path / "src";
  kTrees.at("one")(src);
  WriteFile(t.Path / "FILE", "x");
  fs::create_directories(t.Path / "blocked" / "VELTA.2");
  struct Case {
    const char* What;
    fs::path Source, Output;
    std::string Message;
  } cases[] = {
      {"missing source", t.Path / "nothing", t.Path / "o1", "nothing"},
      {"source is a file", t.Path / "FILE", t.Path / "o2", "FILE"},
      {"output is a file", src, t.Path / "FILE", "FILE"},
      {"output inside the source", src, src / "A" / "SET", "inside"},
      {"output is the source", src, src, "inside"},
      {"a directory named like a volume", src, t.Path / "blocked", "VELTA.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The snapshot covers the parent of source and output, so an output directory such as o1, made
    // and left empty by a refused run, would show up as a new "<dir>" entry.
    const auto before = Snapshot(t.Path);
    const RunResult r = RunTool({c.Source.native(), c.Output.native()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(Snapshot(t.Path), before);
  }
  // Too few operands is an error of the command line, hence 2 where the bad directories above give
  // 1.
  EXPECT_EQ(RunTool({}).Exit, 2);
  EXPECT_EQ(RunTool({src.native()}).Exit, 2);
}

}  // namespace
