// A real full disk: a small tmpfs mounted inside drive C. Skipped where the
// test may not mount one. And a file-size limit, which is a full disk to
// the program.
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/rt/runtime.h"
#include "platform/start.h"
#include "tests/platform/dos/drive_fixture.h"

namespace {

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree.Dir("c/SMALL");
    if (!test_support::OwnMountNamespace() || mount("tmpfs", Tree.P("c/SMALL").c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    Mounted = true;
    dos::InitDrives();
  }
  void TearDown() override {
    if (Mounted) umount2(Tree.P("c/SMALL").c_str(), MNT_DETACH);
  }
  DriveTree Tree;
  bool Mounted = false;
};

TEST_F(DiskFull, WriteComesShortWithoutError) {
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\SMALL\\BIG.DAT", f)), 0);
  std::string chunk(32768, 'x');
  std::size_t total = 0;
  std::size_t n = 0;
  bool sawShort = false;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(Code(dos::Write(f, chunk.data(), chunk.size(), n)), 0);
    total += n;
    if (n < chunk.size()) {
      sawShort = true;
      break;
    }
  }
  EXPECT_TRUE(sawShort);
  EXPECT_LT(total, 8 * chunk.size());
  // Full now: the next write gets nothing written, still no error.
  ASSERT_EQ(Code(dos::Write(f, chunk.data(), chunk.size(), n)), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(fs::file_size(Tree.P("c/SMALL/BIG.DAT")), total);

  // A text file on the full disk fails with the run time's write error.
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\SMALL\\T.TXT", text)), 0);
  std::error_code ec;
  for (int i = 0; i < 100 && !ec; ++i) ec = dos::WriteLine(text, std::string(1000, 'y'));
  std::error_code closed = dos::CloseText(text);
  EXPECT_EQ(ec ? ec : closed, rt::reDiskWrite);
  EXPECT_FALSE(text.Handle.IsOpen());

  // Freeing space makes room again.
  ASSERT_EQ(Code(dos::Delete("C:\\SMALL\\BIG.DAT")), 0);
  ASSERT_EQ(Code(dos::Create("C:\\SMALL\\AGAIN.DAT", f)), 0);
  ASSERT_EQ(Code(dos::Write(f, chunk.data(), 4096, n)), 0);
  EXPECT_EQ(n, 4096u);
  EXPECT_EQ(Code(dos::Close(f)), 0);
}

// A file-size limit (ulimit -f): the host refuses the write that would pass
// it (EFBIG) and raises SIGXFSZ in the process, whose default action ends
// it. The write comes short without an error, as on a full disk; a text
// file's fails with 101; and the program goes on. Each count on standard
// error: the writes of a binary file, its close, the text file's failure;
// then the end of the run names the host's cause.
// The program's writes under a limit of 10,000 bytes a file.
[[noreturn]] void WriteUnderFileSizeLimit() {
  static char arg0[] = "prog";
  static char* argv[] = {arg0, nullptr};
  platform::Start(1, argv);
  struct rlimit limit {};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 10000;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string chunk(8192, 'x');
  dos::File f;
  std::size_t n[3] = {};
  rt::Check(dos::Create("C:\\BIG.DAT", f));
  for (std::size_t& written : n) rt::Check(dos::Write(f, chunk.data(), chunk.size(), written));
  const int closed = dos::Close(f).value();
  dos::TextFile text;
  rt::Check(dos::CreateText("C:\\T.TXT", text));
  const std::error_code ec = dos::WriteLine(text, std::string(20000, 'y'));
  const std::error_code last = dos::CloseText(text);
  std::fprintf(stderr, "%zu %zu %zu %d %d\n", n[0], n[1], n[2], closed, (ec ? ec : last).value());
  rt::Halt(0);
}

TEST(FileSizeLimitDeath, IsAFullDisk) {
  DriveTree t;
  EXPECT_EXIT(WriteUnderFileSizeLimit(), ::testing::ExitedWithCode(0),
              "^8192 1808 0 0 101\nDrive C: \\([^)]*/c\\): a file reached the file-size limit of this process "
              "\\(ulimit -f, 10000 bytes\\): raise the limit.\n$");
  EXPECT_EQ(fs::file_size(t.P("c/BIG.DAT")), 10000u);
  EXPECT_EQ(fs::file_size(t.P("c/T.TXT")), 10000u);
}

}  // namespace
