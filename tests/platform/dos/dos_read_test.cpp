// Reads of a file open for reading in pieces of every size: across the
// block read ahead, across the file's end, and with another program writing
// to the file or cutting it between two reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/dos/drive_fixture.h"

namespace {

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

// Pieces of every size class a read may take (the small ones are copied
// another way than the large ones), over a file of two blocks and a bit:
// every byte arrives in order, nothing beyond the piece is written, and the
// end of file is told right after every read.
TEST(DosRead, PiecesOfEverySizeAcrossBlocksAndTheEnd) {
  DriveTree t;
  const std::size_t kSize = 2 * 32768 + 1000;
  const std::string data = Pattern(kSize);
  t.File("c/VOL.1", data);
  const std::vector<std::size_t> pieces = {1,  2,  3,  4,  5,  7,    8,    9,    15,    16,    17,   31,
                                           32, 33, 63, 64, 65, 4095, 4096, 4097, 32767, 32768, 40000};
  for (std::size_t start = 0; start < pieces.size(); ++start) {
    SCOPED_TRACE("first piece " + std::to_string(pieces[start]));
    dos::File f;
    ASSERT_EQ(Code(dos::OpenRead("C:\\VOL.1", f)), 0);
    std::string back;
    std::vector<char> buffer(40000 + 64);
    for (std::size_t k = start;; ++k) {
      const std::size_t piece = pieces[k % pieces.size()];
      std::memset(buffer.data(), '\x5a', buffer.size());
      std::size_t got = 0;
      ASSERT_EQ(Code(dos::Read(f, buffer.data(), piece, got)), 0);
      ASSERT_EQ(got, std::min(piece, kSize - back.size()));
      for (std::size_t i = got; i < got + 64 && i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\x5a') << i;
      back.append(buffer.data(), got);
      bool eof = false;
      ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
      ASSERT_EQ(eof, back.size() == kSize) << back.size();
      if (got < piece) break;
    }
    ASSERT_EQ(back.size(), kSize);
    EXPECT_TRUE(back == data);
    ASSERT_EQ(Code(dos::Close(f)), 0);
  }
}

// Another program writes into the bytes already read ahead, or cuts the
// file behind them, between two reads that the block would serve: the
// second read gives the file as it is then.
TEST(DosRead, AnotherProgramsChangeBetweenTwoReadsIsSeen) {
  DriveTree t;
  t.File("c/VOL.1", std::string(100, '.'));
  dos::File f;
  ASSERT_EQ(Code(dos::OpenRead("C:\\VOL.1", f)), 0);
  char buf[16];
  std::size_t got = 0;
  ASSERT_EQ(Code(dos::Read(f, buf, 10, got)), 0);
  ASSERT_EQ(got, 10u);

  const int other = open(t.P("c/VOL.1").c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(pwrite(other, "ABCDEFGHIJ", 10, 10), 10);
  ASSERT_EQ(Code(dos::Read(f, buf, 10, got)), 0);
  EXPECT_EQ(std::string(buf, got), "ABCDEFGHIJ");

  ASSERT_EQ(ftruncate(other, 25), 0);
  bool eof = true;
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  ASSERT_EQ(pwrite(other, "xyz", 3, 20), 3);
  ASSERT_EQ(Code(dos::Read(f, buf, 10, got)), 0);
  EXPECT_EQ(std::string(buf, got), "xyz..");
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);

  ASSERT_EQ(ftruncate(other, 0), 0);
  ASSERT_EQ(pwrite(other, std::string(40, 'n').data(), 40, 0), 40);
  ASSERT_EQ(Code(dos::Read(f, buf, 4, got)), 0);
  EXPECT_EQ(std::string(buf, got), "nnnn");
  close(other);
  ASSERT_EQ(Code(dos::Close(f)), 0);
}

// A fault set up after every earlier one was taken still hits its call,
// also where the block holds the bytes.
TEST(DosRead, AFaultAfterTheLastOneTakenStillHits) {
  DriveTree t;
  t.File("c/VOL.1", Pattern(1000));
  dos::File f;
  ASSERT_EQ(Code(dos::OpenRead("C:\\VOL.1", f)), 0);
  char buf[8];
  std::size_t got = 0;
  dos::InjectFault(dos::FaultOp::Read, 1, 0, 2);
  ASSERT_EQ(Code(dos::Read(f, buf, 8, got)), 0);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(Code(dos::Read(f, buf, 8, got)), 0);
  EXPECT_EQ(got, 8u);
  dos::InjectFault(dos::FaultOp::Read, 2, dos::errReadFault);
  ASSERT_EQ(Code(dos::Read(f, buf, 8, got)), 0);
  EXPECT_EQ(dos::Read(f, buf, 8, got), dos::errReadFault);  // nothing taken
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(Code(dos::Read(f, buf, 8, got)), 0);
  EXPECT_EQ(std::string(buf, got), Pattern(1000).substr(18, 8));
  ASSERT_EQ(Code(dos::Close(f)), 0);
}

}  // namespace
