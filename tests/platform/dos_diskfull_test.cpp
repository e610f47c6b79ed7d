// A real full disk: a small tmpfs mounted inside drive C. Skipped where the
// test may not mount one.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/platform/drive_fixture.h"

namespace {

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree.Dir("c/SMALL");
    if (mount("tmpfs", Tree.P("c/SMALL").c_str(), "tmpfs", 0, "size=64k") != 0) {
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

}  // namespace
