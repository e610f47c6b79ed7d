// End-to-end tests: the built remover on real directories mapped as drive C.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"

namespace fs = std::filesystem;

namespace {

using test_support::RunResult;

// Runs the remover with drive C mapped to root and the working directory
// at cwd.
RunResult RunRemover(const fs::path& root, const fs::path& cwd, const std::vector<std::string>& args = {}) {
  // The lambda runs in the forked child just before the program is executed, so the new directory
  // and environment never reach the test process or a later run.
  return test_support::RunProgram(REMOVER_PATH, args, "", [&] {
    // 126 stays apart from the 127 that RunProgram gives when the program can't be executed, and
    // no test here expects either.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // All 26 drive letters are cleared first, so a mapping inherited from the caller's environment
    // can't lead the remover to a real directory; only C is then set.
    for (char c = 'A'; c <= 'Z'; ++c) unsetenv((std::string("DOS_DRIVE_") + c).c_str());
    setenv("DOS_DRIVE_C", root.c_str(), 1);
  });
}

void WriteFile(const fs::path& p, const std::string& text = "data") { test_support::WriteHostFile(p, text); }

// Each test gets its own base_ directory, whose destructor removes it with everything inside. The
// drive is one level below it, so a test can put files outside drive C, as the link test does, and
// still have them cleaned up.
class Remover : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base_.Path / "drive_c";
    fs::create_directories(root_);
  }
  test_support::TempDir base_{"remover-test"};
  fs::path root_;
};

TEST_F(Remover, RemovesThreeLevelTreeAndLeavesSiblings) {
  WriteFile(root_ / "VELTA/README.TXT");
  WriteFile(root_ / "VELTA/BIN/VELTA.EXE");
  WriteFile(root_ / "VELTA/BIN/TOOLS/T.EXE");
  WriteFile(root_ / "VELTA/BIN/TOOLS/DEEP/D.DAT");
  fs::create_directories(root_ / "VELTA/EMPTY");
  // Shares the first five letters with VELTA, so a match by prefix would delete it.
  WriteFile(root_ / "VELTAV/KEEP.TXT");
  WriteFile(root_ / "AUTOEXEC.BAT");

  RunResult r = RunRemover(root_, root_);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_FALSE(fs::exists(root_ / "VELTA"));
  EXPECT_TRUE(fs::exists(root_ / "VELTAV/KEEP.TXT"));
  EXPECT_TRUE(fs::exists(root_ / "AUTOEXEC.BAT"));
}

TEST_F(Remover, EmptyTreeAndLowerCaseNameOnHost) {
  WriteFile(root_ / "velta/lib/font.dat");
  fs::create_directories(root_ / "velta/bin");
  RunResult r = RunRemover(root_, root_);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_FALSE(fs::exists(root_ / "velta"));
}

TEST_F(Remover, CurrentDriveComesFromTheWorkingDirectory) {
  // Started from C:\WORK, it still removes \VELTA of drive C, not WORK\VELTA.
  WriteFile(root_ / "VELTA/A.TXT");
  WriteFile(root_ / "WORK/VELTA/B.TXT");
  RunResult r = RunRemover(root_, root_ / "WORK");
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_FALSE(fs::exists(root_ / "VELTA"));
  EXPECT_TRUE(fs::exists(root_ / "WORK/VELTA/B.TXT"));
}

// A directory path of about 120 characters below \VELTA, "/" separated.
std::string DeepPath() {
  // Each part is numbered with the length reached so far, so no two are alike: 5 gives
  // "/DIRECTORY5" and length 16, then "/DIRECTORY16" and 28, and so on through 100 and 113 to 126,
  // where the loop ends.
  std::string deep = "VELTA";
  while (deep.size() < 120) deep += "/DIRECTORY" + std::to_string(deep.size());
  return deep;
}

std::string DosSpelling(std::string host) {
  for (char& c : host)
    if (c == '/') c = '\\';
  return host;
}

TEST_F(Remover, FailuresEndWithTheDosCodeAndSayWhatFailedWhere) {
  struct Case {
    const char* Name;
    // A plain function pointer, so the set-up lambdas can't capture; they get the root as a
    // parameter and call only free functions.
    void (*Setup)(const fs::path& root);
    int Code;
    std::string Line;
    std::string Host;  // below the drive's folder: the host path named in the line after it
  };
  const Case cases[] = {
      {"missing tree", [](const fs::path&) {}, 3, "Runtime error 3 at C:\\VELTA: path not found (remove directory)",
       "VELTA"},
      {"read-only file",
       [](const fs::path& root) {
         WriteFile(root / "VELTA/RO.TXT");
         fs::permissions(root / "VELTA/RO.TXT", fs::perms::owner_read | fs::perms::group_read);
       },
       5, "Runtime error 5 at C:\\VELTA\\RO.TXT: access denied (delete)", "VELTA/RO.TXT"},
      {"hidden file", [](const fs::path& root) { WriteFile(root / "VELTA/.HIDDEN"); }, 5,
       "Runtime error 5 at C:\\VELTA: access denied (remove directory)", "VELTA"},
      {"read-only file deep below, its path shown whole",
       [](const fs::path& root) {
         WriteFile(root / DeepPath() / "RO.TXT");
         fs::permissions(root / DeepPath() / "RO.TXT", fs::perms::owner_read);
       },
       5, "Runtime error 5 at C:\\" + DosSpelling(DeepPath()) + "\\RO.TXT: access denied (delete)", DeepPath() + "/RO.TXT"},
      {"a name with terminal control bytes, shown escaped",
       [](const fs::path& root) {
         // The name on disk holds the raw bytes 1B and 07. The expected text spells each as a
         // backslash, x and two digits, so two backslashes follow VELTA there: the separator and
         // the start of the escape.
         WriteFile(root / "VELTA/\x1B]2;X\x07.TXT");
         fs::permissions(root / "VELTA/\x1B]2;X\x07.TXT", fs::perms::owner_read);
       },
       5, "Runtime error 5 at C:\\VELTA\\\\x1B]2;X\\x07.TXT: access denied (delete)", "VELTA/\\x1B]2;X\\x07.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears what the case before left behind, read-only files included, so each case starts from
    // an empty drive.
    test_support::RemoveHostTree(root_);
    fs::create_directories(root_);
    c.Setup(root_);
    RunResult r = RunRemover(root_, root_);
    EXPECT_EQ(r.Exit, c.Code);
    // Cuts the DOS path out of the expected line. For "Runtime error 3 at C:\VELTA: path..." " at
    // " is at 15 and ": " at 27, so 8 characters are taken from 19. The colon of the drive isn't
    // followed by a space and doesn't end the path.
    const std::string dosPath = c.Line.substr(c.Line.find(" at ") + 4, c.Line.find(": ") - c.Line.find(" at ") - 4);
    // Only the root is made canonical, since the temporary directory may lie behind a link; the
    // rest may not exist or may be in escaped spelling. Full equality also rules out any further
    // error output.
    EXPECT_EQ(r.Err, c.Line + "\nHost path of " + dosPath + ": " + (fs::canonical(root_) / c.Host).string() + "\n");
  }
}

TEST_F(Remover, AnArgumentDeletesNothingAndSaysWhatWouldGo) {
  WriteFile(root_ / "VELTA/BIN/VELTA.EXE");
  // The list with one empty string counts as an argument too. No list may be empty, because
  // args[0] names the trace.
  const std::vector<std::vector<std::string>> argLists = {{"--help"}, {"-h"}, {"/?"}, {"C:\\VELTA"}, {""}, {"a", "b"}};
  for (const auto& args : argLists) {
    SCOPED_TRACE(args[0]);
    RunResult r = RunRemover(root_, root_, args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("C:\\VELTA"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("no arguments"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("Runtime error"), std::string::npos) << r.Err;
    EXPECT_TRUE(fs::exists(root_ / "VELTA/BIN/VELTA.EXE"));
  }
}

TEST_F(Remover, EarlierDeletionsStayDeletedAfterAFailure) {
  // The hidden file is never found, so everything else goes before the
  // removal of \VELTA itself fails.
  WriteFile(root_ / "VELTA/.HIDDEN");
  WriteFile(root_ / "VELTA/A.TXT");
  WriteFile(root_ / "VELTA/SUB/B.TXT");
  RunResult r = RunRemover(root_, root_);
  EXPECT_EQ(r.Exit, 5);
  EXPECT_TRUE(fs::exists(root_ / "VELTA/.HIDDEN"));
  EXPECT_FALSE(fs::exists(root_ / "VELTA/A.TXT"));
  EXPECT_FALSE(fs::exists(root_ / "VELTA/SUB"));
}

TEST_F(Remover, LinkIsRemovedNeverFollowed) {
  WriteFile(base_.Path / "outside/PRECIOUS.TXT");
  WriteFile(root_ / "VELTA/F.TXT");
  // Both links point outside the drive, so following either would reach PRECIOUS.TXT.
  fs::create_directory_symlink(base_.Path / "outside", root_ / "VELTA/LINK");
  fs::create_symlink(base_.Path / "outside/PRECIOUS.TXT", root_ / "VELTA/FILELINK");
  RunResult r = RunRemover(root_, root_);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_FALSE(fs::exists(root_ / "VELTA"));
  EXPECT_TRUE(fs::exists(base_.Path / "outside/PRECIOUS.TXT"));
}

TEST_F(Remover, DeepTreeBeyondEightyCharactersIsRemovedWhole) {
  // Paths far longer than a DOS path are followed whole, never cut short to
  // a name that might be another entry: beyond 80 characters, and beyond
  // what one host path can spell (4096 bytes).
  struct Row {
    const char* What;
    std::string Name;
    // With its separator a level adds 10 characters in the first row, 12 * 10 = 120, and 201 bytes
    // in the second, 25 * 201 = 5025, past the 4096 limit.
    int Levels;
  } rows[] = {{"120 characters", "DIRECTORY", 12}, {"over 5,000 bytes", std::string(200, 'D'), 25}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.What);
    fs::create_directories(root_ / "VELTA");
    // Builds the chain one directory handle at a time, as a single path this long would be
    // refused; VELTA must exist beforehand.
    ASSERT_TRUE(test_support::MakeDeepDirs(root_ / "VELTA", r.Name, r.Levels, "LEAF.TXT", "leaf"));
    WriteFile(root_ / "VELTA" / r.Name / "SIDE.TXT");
    WriteFile(root_ / "KEEP.TXT");
    RunResult r2 = RunRemover(root_, root_);
    EXPECT_EQ(r2.Exit, 0) << r2.Err;
    EXPECT_FALSE(fs::exists(root_ / "VELTA"));
    EXPECT_TRUE(fs::exists(root_ / "KEEP.TXT"));
    // A failed EXPECT doesn't end the loop, so a tree left standing is cleared before the next
    // row.
    fs::remove_all(root_ / "VELTA");
  }
}

}  // namespace
